// Writing the hosts file on real file systems that fight back: a full disk,
// and a hosts file bind-mounted over /etc/hosts as in containers. Each runs
// in a child with a private mount namespace, so no mount reaches the
// machine and its own /etc/hosts is never opened for writing.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "agent/ausfuehren/ausfuehren.h"
#include "agent/basis/text.h"
#include "agent/webschutz/webschutz.h"
#include "agent/webschutz/webschutz_testbau.h"

namespace norva::webschutz {
namespace {

using testbau::Einhaengung;
using testbau::existiert;
using testbau::ImEigenenNamensraum;
using testbau::Kindlauf;
using testbau::kUeberspringen;
using testbau::lies;
using testbau::TempOrdner;

#define WERTE_KINDLAUF_AUS(lauf)                                      \
  do {                                                                \
    const Kindlauf k = (lauf);                                        \
    if (k.art == Kindlauf::kUebersprungen) GTEST_SKIP() << k.meldung; \
    EXPECT_EQ(k.art, Kindlauf::kOk) << k.meldung;                     \
  } while (0)

// About 20 KiB of ordinary entries, with an old block before the last line
// so that a new block changes bytes inside the old content.
std::string alteHosts() {
  std::string s = "127.0.0.1 localhost\n";
  for (int i = 0; i < 800; ++i) {
    s += "10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250) + " h" + std::to_string(i) +
         ".lan\n";
  }
  return s + Block({"alt.example"}, "\n") + "10.9.9.9 letzte.lan\n";
}

std::vector<std::string> vieleDomains(int n) {
  std::vector<std::string> d;
  for (int i = 0; i < n; ++i) d.push_back("d" + std::to_string(i) + ".gesperrt.example");
  return d;
}

std::string pruefe(bool bedingung, const std::string& was) { return bedingung ? "" : was; }

TEST(SchreibeEchtTest, VolleTmpfsLaesstDieHostsDateiUnveraendert) {
  TempOrdner ordner;
  const std::string ort = ordner / "klein";
  ASSERT_EQ(::mkdir(ort.c_str(), 0755), 0);
  WERTE_KINDLAUF_AUS(ImEigenenNamensraum([&]() -> std::string {
    Einhaengung fs("tmpfs", ort, "tmpfs", 0, "size=64k,mode=0755");
    if (!fs.ok()) return std::string(kUeberspringen) + fs.fehler();
    const std::string hosts = ort + "/hosts";
    const std::string alt = alteHosts();
    if (!testbau::schreibe(hosts, alt)) return "Vorlage nicht geschrieben";
    // About 85 KiB of block: the temporary file cannot fit.
    auto r = Schreibe(hosts, "", vieleDomains(3000));
    if (r.geaendert) return "als geändert gemeldet";
    if (!r.fehler) return "kein Fehler gemeldet";
    if (r.fehler->Meldung().find("kovra-neu") == std::string::npos) return "Fehler: " + r.fehler->Meldung();
    if (lies(hosts) != alt) return "hosts-Datei verändert";
    return pruefe(!existiert(hosts + ".kovra-neu"), "Temp-Datei liegen geblieben");
  }));
}

// The real calls; once the temporary file is removed after the failed
// rename, the disk is filled up, so the direct write meets a full disk.
class FuelltNachDemLoeschen : public SystemDateiaufrufe {
 public:
  explicit FuelltNachDemLoeschen(std::string fueller) : fueller_(std::move(fueller)) {}
  basis::Status Loesche(const std::string& pfad) override {
    basis::Status s = SystemDateiaufrufe::Loesche(pfad);
    basis::Fd fd(::open(fueller_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    const std::string block(4096, 'f');
    while (fd.ok() && ::write(fd.get(), block.data(), block.size()) > 0) {
    }
    gefuellt_ = fd.ok() && errno == ENOSPC;
    return s;
  }
  bool gefuellt() const { return gefuellt_; }

 private:
  std::string fueller_;
  bool gefuellt_ = false;
};

TEST(SchreibeEchtTest, VolleTmpfsBeimDirektenSchreibenStelltDieAltenBytesWiederHer) {
  TempOrdner ordner;
  const std::string ort = ordner / "klein";
  ASSERT_EQ(::mkdir(ort.c_str(), 0755), 0);
  WERTE_KINDLAUF_AUS(ImEigenenNamensraum([&]() -> std::string {
    Einhaengung fs("tmpfs", ort, "tmpfs", 0, "size=256k,mode=0755");
    if (!fs.ok()) return std::string(kUeberspringen) + fs.fehler();
    const std::string hosts = ort + "/hosts";
    const std::string alt = alteHosts();
    if (!testbau::schreibe(hosts, alt)) return "Vorlage nicht geschrieben";
    // Bound onto itself, the file cannot be renamed over (EBUSY).
    Einhaengung gebunden(hosts, hosts, nullptr, MS_BIND, nullptr);
    if (!gebunden.ok()) return std::string(kUeberspringen) + gebunden.fehler();
    FuelltNachDemLoeschen io(ort + "/fueller");
    auto r = Schreibe(hosts, "", vieleDomains(3000), io);
    if (!io.gefuellt()) return "Platte nicht gefüllt";
    if (r.geaendert) return "als geändert gemeldet";
    if (!r.fehler) return "kein Fehler gemeldet";
    if (lies(hosts) != alt) return "alte Bytes nicht wiederhergestellt";
    return pruefe(!existiert(hosts + ".kovra-neu"), "Temp-Datei liegen geblieben");
  }));
}

TEST(SchreibeEchtTest, GebundeneEtcHostsWirdDirektGeschriebenUndAufgeloest) {
  TempOrdner ordner;
  const std::string vorlage = ordner / "hosts";
  const std::string alt = "127.0.0.1 localhost\n::1 localhost ip6-localhost\n";
  ASSERT_TRUE(testbau::schreibe(vorlage, alt));
  struct stat vorher {};
  ASSERT_EQ(::stat(vorlage.c_str(), &vorher), 0);

  WERTE_KINDLAUF_AUS(ImEigenenNamensraum([&]() -> std::string {
    const std::string getent = "/usr/bin/getent";
    if (!existiert(getent)) return std::string(kUeberspringen) + "kein getent";
    // The program loader's cache, taken along into the empty /etc below.
    const auto cache = lies("/etc/ld.so.cache");
    // A tmpfs over /etc of this namespace only: the temporary file of the
    // write lands there, never in the machine's /etc.
    Einhaengung etc("tmpfs", "/etc", "tmpfs", 0, "size=16m,mode=0755");
    if (!etc.ok()) return std::string(kUeberspringen) + etc.fehler();
    if (cache && !testbau::schreibe("/etc/ld.so.cache", *cache)) return "ld.so.cache";
    if (!testbau::schreibe("/etc/nsswitch.conf", "hosts: files\n")) return "nsswitch.conf";
    if (!testbau::schreibe("/etc/hosts", "")) return "/etc/hosts anlegen";
    Einhaengung gebunden(vorlage, "/etc/hosts", nullptr, MS_BIND, nullptr);
    if (!gebunden.ok()) return std::string(kUeberspringen) + gebunden.fehler();
    // Write only through the bound test file, never anything else.
    struct stat st {};
    if (::stat("/etc/hosts", &st) != 0 || st.st_dev != vorher.st_dev || st.st_ino != vorher.st_ino) {
      return "/etc/hosts ist nicht die Testdatei";
    }

    auto r = Schreibe("/etc/hosts", "", {"gesperrt.example.org"});
    if (!r.geaendert || r.fehler) return "Schreiben: " + (r.fehler ? r.fehler->Meldung() : "nicht geändert");
    if (existiert("/etc/hosts.kovra-neu")) return "Temp-Datei liegen geblieben";
    if (lies("/etc/hosts") != alt + Block({"gesperrt.example.org"}, "\n")) return "Inhalt falsch";

    auto e = ausfuehren::Text(std::chrono::seconds(10), getent, {"hosts", "gesperrt.example.org"});
    if (e.Fehler || e.Exitcode != 0 || !basis::BeginntMit(e.Ausgabe, "0.0.0.0") ||
        e.Ausgabe.find("gesperrt.example.org") == std::string::npos) {
      return "getent: Exitcode " + std::to_string(e.Exitcode) + ": " + e.Ausgabe;
    }

    r = Schreibe("/etc/hosts", "", {});
    if (!r.geaendert || r.fehler) return "Entfernen: " + (r.fehler ? r.fehler->Meldung() : "nicht geändert");
    e = ausfuehren::Text(std::chrono::seconds(10), getent, {"hosts", "gesperrt.example.org"});
    return pruefe(!e.Fehler && e.Exitcode == 2, "getent nach dem Entfernen: " + e.Ausgabe);
  }));

  // The test file was written in place, and holds its old content again.
  EXPECT_EQ(lies(vorlage), alt);
  struct stat nachher {};
  ASSERT_EQ(::stat(vorlage.c_str(), &nachher), 0);
  EXPECT_EQ(nachher.st_ino, vorher.st_ino);
}

}  // namespace
}  // namespace norva::webschutz
