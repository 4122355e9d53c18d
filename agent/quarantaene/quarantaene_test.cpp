/*
 * Tests Quarantaene end to end against real temp folders. The fixture opens a vault two levels
 * below t_ and makes a "haus" folder; nimm writes a file there and takes it in with its true
 * SHA-256. The tests cover the round trip with owner and mode, the data file format and damage to
 * it, links met on intake and restore, " (n)" numbering, recreated folders, descriptions with
 * foreign values, non-UTF-8 paths, listing, deletion, chattr-protected files, and a child killed
 * at random points. Many cases chown to kNutzer, which needs root.
 */
#include "agent/quarantaene/quarantaene.h"

#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "agent/basis/json.h"
#include "agent/basis/krypto.h"
#include "agent/basis/text.h"
#include "agent/quarantaene/ort.h"
#include "agent/quarantaene/quarantaene_testbau.h"
#include "agent/quarantaene/strom.h"

namespace norva::quarantaene {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using testbau::da;
using testbau::inhalt;
using testbau::kNutzer;
using testbau::lies;
using testbau::schreibe;
using testbau::TempOrdner;
using testbau::verknuepfe;

// Exactly 32 bytes, the length Neu requires.
const std::string kSchluessel(32, 'q');

engine::Erkennung erkennung() {
  engine::Erkennung e;
  e.Name = "Test.Datei";
  e.Engine = "hash";
  e.Schwere = "hoch";
  e.Sicherheit = "sicher";
  return e;
}

// The names in a folder, sorted.
std::vector<std::string> namen(const std::string& ordner) {
  std::vector<std::string> r;
  std::error_code ec;
  // The error_code turns an unreadable or missing folder into an empty list; the sort makes the
  // result comparable with literal vectors.
  for (const auto& e : std::filesystem::directory_iterator(ordner, ec)) r.push_back(e.path().filename().string());
  std::sort(r.begin(), r.end());
  return r;
}

// Owner, group and mode including the set-id and sticky bits; the defaulted == compares all three.
struct Besitz {
  uid_t uid;
  gid_t gid;
  mode_t modus;
  bool operator==(const Besitz&) const = default;
};

Besitz besitz(const std::string& pfad) {
  struct stat st {};
  // lstat, so a link reports itself rather than its target; a missing path gives {0, 0, 0}.
  if (::lstat(pfad.c_str(), &st) != 0) return {0, 0, 0};
  return {st.st_uid, st.st_gid, st.st_mode & 07777};
}

class QuarantaeneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(t_.pfad().empty());
    // The vault lies two levels down, so Neu must create the missing "daten" parent.
    tresor_ = t_ / "daten/quarantaene";
    auto q = Quarantaene::Neu(tresor_, kSchluessel);
    ASSERT_TRUE(q) << q.fehler().Meldung();
    q_ = std::move(*q);
    ASSERT_EQ(::mkdir((t_ / "haus").c_str(), 0755), 0);
  }

  // Writes `rel` below t_ (making its folders) and takes it in.
  basis::Resultat<Eintrag> nimm(const std::string& rel, const std::string& text, mode_t modus = 0644) {
    std::filesystem::create_directories(std::filesystem::path(t_ / rel).parent_path());
    EXPECT_TRUE(schreibe(t_ / rel, text, modus));
    // The correct digest is passed, so the content check in intake runs and passes.
    return q_->Aufnehmen(t_ / rel, erkennung(), basis::Sha256Hex(text));
  }

  std::string daten(const std::string& id) const { return tresor_ + "/" + id + ".daten"; }
  std::string meta(const std::string& id) const { return tresor_ + "/" + id + ".json"; }

  // Rewrites a stored description, so a test can present the vault with values it did not write
  // itself.
  void aendereBeschreibung(const std::string& id, const std::function<void(basis::Json&)>& f) {
    auto j = basis::ParseJson(lies(meta(id)));
    ASSERT_TRUE(j);
    f(*j);
    ASSERT_TRUE(schreibe(meta(id), basis::JsonText(*j), 0600));
  }

  TempOrdner t_;
  std::string tresor_;
  std::unique_ptr<Quarantaene> q_;
};

TEST_F(QuarantaeneTest, AufnehmenVerschluesseltBeschreibtUndLoescht) {
  // The file has a user owner, a different group and mode 0750, so the restore below can be
  // checked for all three.
  ASSERT_TRUE(schreibe(t_ / "haus/f.exe", "MZ böse", 0750));
  ASSERT_EQ(::chown((t_ / "haus/f.exe").c_str(), kNutzer, kNutzer + 1), 0);
  // An empty digest skips the content check.
  auto e = q_->Aufnehmen(t_ / "haus/f.exe", erkennung(), "");
  ASSERT_TRUE(e) << e.fehler().Meldung();
  EXPECT_FALSE(da(t_ / "haus/f.exe"));
  EXPECT_EQ(e->ID.size(), 36u);
  EXPECT_EQ(e->Pfad, t_ / "haus/f.exe");
  EXPECT_EQ(e->SHA256, basis::Sha256Hex("MZ böse"));
  // "MZ böse" is 8 bytes because "ö" takes two bytes in UTF-8.
  EXPECT_EQ(e->Groesse, 8);
  EXPECT_EQ(e->Modus, 0750u);
  EXPECT_EQ(e->UID, kNutzer);
  EXPECT_EQ(e->GID, kNutzer + 1);
  // After intake the vault holds exactly the entry's data file and description; no ".neu" is left.
  EXPECT_EQ(namen(tresor_), (std::vector<std::string>{e->ID + ".daten", e->ID + ".json"}));
  EXPECT_EQ(besitz(tresor_).modus, 0700u);
  EXPECT_EQ(besitz(daten(e->ID)).modus, 0600u);
  EXPECT_EQ(besitz(meta(e->ID)).modus, 0600u);
  // The plaintext marker must not appear in the data file.
  EXPECT_THAT(lies(daten(e->ID)), Not(HasSubstr("MZ")));
  auto j = basis::ParseJson(lies(meta(e->ID)));
  ASSERT_TRUE(j);
  EXPECT_EQ((*j)["erkennung"]["name"], "Test.Datei");

  auto r = q_->Wiederherstellen(e->ID);
  ASSERT_TRUE(r) << r.fehler().Meldung();
  EXPECT_EQ(r->Pfad, t_ / "haus/f.exe");
  EXPECT_EQ(lies(t_ / "haus/f.exe"), "MZ böse");
  EXPECT_EQ(besitz(t_ / "haus/f.exe"), (Besitz{kNutzer, kNutzer + 1, 0750}));
  // A successful restore removes both of the entry's files.
  EXPECT_TRUE(namen(tresor_).empty());
}

TEST_F(QuarantaeneTest, SchluesselMuss32ByteHaben) {
  // 31 bytes are refused with a fixed message before anything is created.
  auto q = Quarantaene::Neu(t_ / "anders", std::string(31, 'k'));
  ASSERT_FALSE(q);
  EXPECT_EQ(q.fehler().Meldung(), "quarantäne: Schlüssel muss 32 Byte haben");
}

// The format cases, each through a restore: what the data file holds and
// how a damaged one fails. A failed restore leaves nothing at the target
// and keeps the entry.
TEST_F(QuarantaeneTest, FormatUndBeschaedigteTresordateien) {
  const size_t kB = kBlock;
  // Chunk offsets in a data file: 12-byte head, then 4 + L per chunk.
  const size_t voll = 4 + kB + kTag;
  struct Fall {
    const char* name;
    size_t groesse;
    size_t dateigroesse;  // expected size of the data file (0: not checked)
    std::function<void(std::string&)> veraendere;
    std::string schluessel;  // empty: the vault's own
    std::string id;          // empty: the entry's own
    std::string fehler;      // empty: restores
  };
  auto keine = [](std::string&) {};
  // Truncation at a chunk boundary or inside a chunk reads as incomplete, while swapped chunks, a
  // flipped bit and a foreign key fail authentication. A changed byte in the magic, or a file
  // shorter than the head, reads as damaged, and a huge length field is refused before it is read.
  // A nullptr for veraendere deletes the data file. The id cases never reach the data file.
  const Fall faelle[] = {
      {"leer", 0, 32, keine, "", "", ""},
      {"1 MiB", kB, kKopf + voll, keine, "", "", ""},
      {"1 MiB + 1", kB + 1, kKopf + voll + 4 + 1 + kTag, keine, "", "", ""},
      {"letztes Stück abgeschnitten", kB + 1, 0, [&](std::string& d) { d.resize(kKopf + voll); }, "", "",
       "quarantäne: Datei unvollständig"},
      {"mitten im Stück abgeschnitten", kB + 1, 0, [&](std::string& d) { d.resize(kKopf + 100); }, "", "",
       "quarantäne: Datei unvollständig"},
      {"Stücke vertauscht", 2 * kB + 5, 0,
       [&](std::string& d) {
         std::string a = d.substr(kKopf, voll), b = d.substr(kKopf + voll, voll);
         d.replace(kKopf, voll, b);
         d.replace(kKopf + voll, voll, a);
       },
       "", "", "quarantäne: Entschlüsselung fehlgeschlagen"},
      {"ein Bit gekippt", 5000, 0, [](std::string& d) { d[kKopf + 4 + 2000] ^= 0x08; }, "", "",
       "quarantäne: Entschlüsselung fehlgeschlagen"},
      {"anderer Schlüssel", 5000, 0, keine, std::string(32, 'x'), "", "quarantäne: Entschlüsselung fehlgeschlagen"},
      {"falsche Magie", 10, 0, [](std::string& d) { d[3] = '2'; }, "", "", "quarantäne: Datei beschädigt"},
      {"kürzer als der Kopf", 10, 0, [](std::string& d) { d.resize(11); }, "", "", "quarantäne: Datei beschädigt"},
      {"Länge zu groß", 10, 0, [](std::string& d) { d[kKopf] = '\x7f'; }, "", "", "quarantäne: Stück zu groß"},
      {"Datendatei fehlt", 10, 0, nullptr, "", "", "öffnen"},
      {"Id mit drei Buchstaben", 10, 0, keine, "", "abc", "unbekannte Quarantäne-ID"},
      {"Id mit Großbuchstaben", 10, 0, keine, "", "0F8FAD5B-D9CB-469F-A165-70867728950E",
       "unbekannte Quarantäne-ID"},
      {"Id ohne Eintrag", 10, 0, keine, "", "0f8fad5b-d9cb-469f-a165-70867728950e", "unbekannte Quarantäne-ID"},
      {"Id, die aus dem Tresor zeigt", 10, 0, keine, "", "../../../../../../../../../../../etc",
       "unbekannte Quarantäne-ID"},
  };
  // Each case gets its own file name and its own content seed, so leftovers of one case cannot
  // satisfy another.
  int nr = 0;
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    const std::string rel = "haus/f" + std::to_string(nr++) + ".bin";
    const std::string text = inhalt(f.groesse, static_cast<unsigned>(nr));
    auto e = nimm(rel, text);
    ASSERT_TRUE(e) << e.fehler().Meldung();
    if (f.dateigroesse != 0) {
      EXPECT_EQ(lies(daten(e->ID)).size(), f.dateigroesse);
    }
    if (f.veraendere) {
      std::string d = lies(daten(e->ID));
      f.veraendere(d);
      ASSERT_TRUE(schreibe(daten(e->ID), d, 0600));
    } else {
      ASSERT_EQ(::unlink(daten(e->ID).c_str()), 0);
    }
    // A second instance on the same folder with another key; its Neu also runs the cleanup over
    // the vault.
    std::unique_ptr<Quarantaene> anders;
    Quarantaene* q = q_.get();
    if (!f.schluessel.empty()) {
      anders = std::move(Quarantaene::Neu(tresor_, f.schluessel).wert());
      q = anders.get();
    }
    auto r = q->Wiederherstellen(f.id.empty() ? e->ID : f.id);
    if (f.fehler.empty()) {
      ASSERT_TRUE(r) << r.fehler().Meldung();
      EXPECT_EQ(lies(t_ / rel), text);
      continue;
    }
    ASSERT_FALSE(r);
    // Only the prefix is checked, because the rest of the message carries the path and the system
    // error.
    if (f.fehler == "öffnen") {
      EXPECT_THAT(r.fehler().Meldung(), StartsWith("öffnen"));
    } else {
      EXPECT_EQ(r.fehler().Meldung(), f.fehler);
    }
    // A failed restore leaves neither the target nor the ".kovra-neu" transient, and the
    // description stays.
    EXPECT_FALSE(da(t_ / rel));
    EXPECT_FALSE(da(t_ / (rel + ".kovra-neu")));
    EXPECT_TRUE(da(meta(e->ID)));
  }
}

TEST_F(QuarantaeneTest, PruefsummeStimmtNicht) {
  auto e = nimm("haus/f.txt", "inhalt");
  ASSERT_TRUE(e);
  aendereBeschreibung(e->ID, [](basis::Json& j) { j["sha256"] = basis::Sha256Hex("anders"); });
  auto r = q_->Wiederherstellen(e->ID);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.fehler().Meldung(), "quarantäne: Prüfsumme stimmt nicht");
  // The transient file written before the digest check was removed, so "haus" is empty again.
  EXPECT_TRUE(namen(t_ / "haus").empty());
}

// Restoring as root into folders users control. The file was taken in from
// haus/a/f.txt (owned by the user, mode 0640); `danach` changes the tree
// before the restore. "aussen" must stay empty whatever happens.
TEST_F(QuarantaeneTest, WiederherstellenUndVerknuepfungen) {
  struct Fall {
    const char* name;
    std::function<void(const TempOrdner&)> danach;
    const char* geschrieben;  // below t; nullptr: refused with ErrVerknuepfung
  };
  auto ersetzeDurchLink = [](const char* ziel, uid_t besitzer) {
    // After intake "haus/a" is empty; it is replaced by a link to `ziel` owned by `besitzer`.
    return [=](const TempOrdner& t) {
      std::filesystem::remove_all(t / "haus/a");
      ASSERT_TRUE(verknuepfe(t / ziel, t / "haus/a", besitzer));
    };
  };
  // A user's link in place of "haus/a" is refused, as is a root link in a folder the user owns
  // (haus chowned). A root link in a root folder is followed into "echt". A target name that is a
  // user's link, an existing file or a leftover transient is never written through or replaced;
  // numbering moves on to " (1)" or " (2)".
  const Fall faelle[] = {
      {"nichts geändert", [](const TempOrdner&) {}, "haus/a/f.txt"},
      {"Elternordner wurde Link des Nutzers", ersetzeDurchLink("aussen", kNutzer), nullptr},
      {"Link von root in root-Ordner", ersetzeDurchLink("echt", 0), "echt/f.txt"},
      {"Link von root im Ordner des Nutzers",
       [&](const TempOrdner& t) {
         ersetzeDurchLink("aussen", 0)(t);
         ASSERT_EQ(::chown((t / "haus").c_str(), kNutzer, kNutzer), 0);
       },
       nullptr},
      {"Ziel ist Link des Nutzers",
       [](const TempOrdner& t) { ASSERT_TRUE(verknuepfe(t / "aussen/x", t / "haus/a/f.txt", kNutzer)); },
       "haus/a/f (1).txt"},
      {"Ziel inzwischen angelegt", [](const TempOrdner& t) { ASSERT_TRUE(schreibe(t / "haus/a/f.txt", "neu")); },
       "haus/a/f (1).txt"},
      {"Ziel und (1) belegt",
       [](const TempOrdner& t) {
         ASSERT_TRUE(schreibe(t / "haus/a/f.txt", "neu"));
         ASSERT_TRUE(schreibe(t / "haus/a/f (1).txt", "neu"));
       },
       "haus/a/f (2).txt"},
      {"Übergangsdatei eines Abbruchs liegt da",
       [](const TempOrdner& t) { ASSERT_TRUE(schreibe(t / "haus/a/f.txt.kovra-neu", "halb")); },
       "haus/a/f (1).txt"},
      {"Übergangsname ist Link des Nutzers",
       [](const TempOrdner& t) { ASSERT_TRUE(verknuepfe(t / "aussen/y", t / "haus/a/f.txt.kovra-neu", kNutzer)); },
       "haus/a/f (1).txt"},
  };
  // Owner, group and mode of the file as taken in; every restore that succeeds must reproduce
  // them.
  const Besitz original{kNutzer, kNutzer + 1, 0640};
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    TempOrdner t;
    ASSERT_EQ(::mkdir((t / "haus").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((t / "haus/a").c_str(), 0755), 0);
    // "aussen" is world-writable and is the target of the hostile links; it is checked to be empty
    // in every case.
    ASSERT_EQ(::mkdir((t / "aussen").c_str(), 0777), 0);
    ASSERT_EQ(::mkdir((t / "echt").c_str(), 0755), 0);
    ASSERT_TRUE(schreibe(t / "haus/a/f.txt", "geheim", 0640));
    ASSERT_EQ(::chown((t / "haus/a/f.txt").c_str(), kNutzer, kNutzer + 1), 0);
    auto q = Quarantaene::Neu(t / "tresor", kSchluessel);
    ASSERT_TRUE(q);
    auto e = (*q)->Aufnehmen(t / "haus/a/f.txt", erkennung(), "");
    ASSERT_TRUE(e) << e.fehler().Meldung();
    f.danach(t);

    auto r = (*q)->Wiederherstellen(e->ID);
    EXPECT_TRUE(namen(t / "aussen").empty());
    if (f.geschrieben == nullptr) {
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.fehler().Ist(ErrVerknuepfung)) << r.fehler().Meldung();
      // A refused restore keeps the entry.
      EXPECT_EQ((*q)->Liste().size(), 1u);
      continue;
    }
    ASSERT_TRUE(r) << r.fehler().Meldung();
    EXPECT_EQ(lies(t / f.geschrieben), "geheim");
    EXPECT_EQ(besitz(t / f.geschrieben), original);
    EXPECT_TRUE((*q)->Liste().empty());
  }
}

// Someone creates the target while the restore writes beside it: the
// final rename does not replace it and takes the next " (n)" instead.
TEST_F(QuarantaeneTest, ZielEntstehtWaehrendDesWiederherstellens) {
  const std::string text = inhalt(4 * kBlock, 3);
  auto e = nimm("haus/f.txt", text);
  ASSERT_TRUE(e);
  basis::Fd beobachter(::inotify_init1(IN_CLOEXEC));
  ASSERT_TRUE(beobachter.ok());
  // Watches "haus" for new names; the thread below reacts to the restore's transient file
  // appearing.
  ASSERT_GE(::inotify_add_watch(beobachter.get(), (t_ / "haus").c_str(), IN_CREATE), 0);
  std::atomic<bool> fertig{false};
  std::thread dazwischen([&] {
    // The buffer is aligned for inotify_event because the records are read in place.
    alignas(inotify_event) char puffer[4096];
    while (!fertig) {
      pollfd pf{beobachter.get(), POLLIN, 0};
      // The 20 ms poll timeout lets the loop notice `fertig` when no event comes.
      if (::poll(&pf, 1, 20) <= 0) continue;
      const ssize_t n = ::read(beobachter.get(), puffer, sizeof puffer);
      if (n <= 0) return;
      for (ssize_t p = 0; p < n;) {
        const auto* ev = reinterpret_cast<const inotify_event*>(puffer + p);
        // When the transient file appears, the real name is created at once, so the final rename
        // without replace must choose "f (1).txt".
        if (ev->len > 0 && std::string(ev->name) == "f.txt.kovra-neu") {
          (void)schreibe(t_ / "haus/f.txt", "zuerst da");
          return;
        }
        // Records vary in length: a fixed header followed by ev->len bytes of name.
        p += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      }
    }
  });
  auto r = q_->Wiederherstellen(e->ID);
  // Set only after the restore, so the thread also stops when the event never came.
  fertig = true;
  dazwischen.join();
  ASSERT_TRUE(r) << r.fehler().Meldung();
  EXPECT_EQ(r->Pfad, t_ / "haus/f (1).txt");
  EXPECT_EQ(lies(t_ / "haus/f.txt"), "zuerst da");
  EXPECT_EQ(basis::Sha256Hex(lies(r->Pfad)), basis::Sha256Hex(text));
  EXPECT_EQ(namen(t_ / "haus"), (std::vector<std::string>{"f (1).txt", "f.txt"}));
}

// Taking in refuses anything but the file the engine checked, and then
// deletes nothing and keeps nothing.
TEST_F(QuarantaeneTest, AufnehmenUndVerknuepfungen) {
  struct Fall {
    const char* name;
    std::function<void(const TempOrdner&)> vorher;
    const char* pfad;  // below t
    std::string sha256;
    const basis::Fehler* fehler;
  };
  const std::string richtig = basis::Sha256Hex("geheim");
  // A user's link as the parent folder is refused while walking. A link, a pipe or a folder at the
  // file's place is not a regular file, a missing file gives ErrNichtVorhanden, and a wrong digest
  // gives ErrInhaltGeaendert.
  const Fall faelle[] = {
      {"Elternordner ist Link des Nutzers",
       [](const TempOrdner& t) { ASSERT_TRUE(verknuepfe(t / "haus/a", t / "haus/l", kNutzer)); }, "haus/l/f.txt",
       richtig, &ErrVerknuepfung},
      {"Datei ist Link",
       [](const TempOrdner& t) { ASSERT_TRUE(verknuepfe(t / "haus/a/f.txt", t / "haus/l", 0)); }, "haus/l",
       richtig, &ErrKeineRegulaereDatei},
      {"Pipe", [](const TempOrdner& t) { ASSERT_EQ(::mkfifo((t / "haus/p").c_str(), 0666), 0); }, "haus/p", "",
       &ErrKeineRegulaereDatei},
      {"Ordner", [](const TempOrdner&) {}, "haus/a", "", &ErrKeineRegulaereDatei},
      {"fehlt", [](const TempOrdner&) {}, "haus/a/g.txt", "", &basis::ErrNichtVorhanden},
      {"Inhalt geändert", [](const TempOrdner&) {}, "haus/a/f.txt", basis::Sha256Hex("anders"),
       &ErrInhaltGeaendert},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.name);
    TempOrdner t;
    ASSERT_EQ(::mkdir((t / "haus").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((t / "haus/a").c_str(), 0755), 0);
    ASSERT_TRUE(schreibe(t / "haus/a/f.txt", "geheim"));
    f.vorher(t);
    auto q = Quarantaene::Neu(t / "tresor", kSchluessel);
    ASSERT_TRUE(q);
    auto e = (*q)->Aufnehmen(t / f.pfad, erkennung(), f.sha256);
    ASSERT_FALSE(e);
    EXPECT_TRUE(e.fehler().Ist(*f.fehler)) << e.fehler().Meldung();
    // Every refusal leaves the original in place and the vault empty.
    EXPECT_EQ(lies(t / "haus/a/f.txt"), "geheim");
    EXPECT_TRUE(namen(t / "tresor").empty());
  }
}

TEST_F(QuarantaeneTest, NummernMitUndOhneEndung) {
  for (const char* name : {"a.exe", "liesmich"}) {
    SCOPED_TRACE(name);
    const std::string rel = std::string("haus/") + name;
    // Each time the name is taken again before the restore.
    for (int n = 1; n <= 3; ++n) {
      auto e = nimm(rel, "x");
      ASSERT_TRUE(e);
      ASSERT_TRUE(schreibe(t_ / rel, "belegt"));
      auto r = q_->Wiederherstellen(e->ID);
      ASSERT_TRUE(r) << r.fehler().Meldung();
      EXPECT_EQ(r->Pfad, t_ / ("haus/" + Kandidat(name, n)));
    }
  }
  EXPECT_EQ(namen(t_ / "haus"), (std::vector<std::string>{"a (1).exe", "a (2).exe", "a (3).exe", "a.exe",
                                                          "liesmich", "liesmich (1)", "liesmich (2)",
                                                          "liesmich (3)"}));
}

TEST_F(QuarantaeneTest, GeloeschterOrdnerEntstehtNeu) {
  // "haus" belongs to the user, so the folders recreated below it must take the user's ids.
  ASSERT_EQ(::chown((t_ / "haus").c_str(), kNutzer, kNutzer), 0);
  auto e = nimm("haus/x/y/f.txt", "inhalt");
  ASSERT_TRUE(e);
  std::filesystem::remove_all(t_ / "haus/x");
  auto r = q_->Wiederherstellen(e->ID);
  ASSERT_TRUE(r) << r.fehler().Meldung();
  EXPECT_EQ(lies(t_ / "haus/x/y/f.txt"), "inhalt");
  // The recreated folders get haus's owner and group and mode 0755, not root's.
  EXPECT_EQ(besitz(t_ / "haus/x"), (Besitz{kNutzer, kNutzer, 0755}));
  EXPECT_EQ(besitz(t_ / "haus/x/y"), (Besitz{kNutzer, kNutzer, 0755}));
}

TEST_F(QuarantaeneTest, NurLesbarKommtNurLesbarZurueck) {
  // The mode is applied after the content is written, so a 0444 file is restored read-only without
  // blocking its own write.
  auto e = nimm("haus/f.txt", "inhalt", 0444);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->Modus, 0444u);
  ASSERT_TRUE(q_->Wiederherstellen(e->ID));
  EXPECT_EQ(besitz(t_ / "haus/f.txt").modus, 0444u);
}

// A description is not trusted to set more than permission bits, nor to
// point anywhere but at an absolute path.
TEST_F(QuarantaeneTest, BeschreibungMitFremdenWerten) {
  auto e = nimm("haus/f.txt", "inhalt");
  ASSERT_TRUE(e);
  // Set-uid in the description is dropped; only the 0777 bits reach the file.
  aendereBeschreibung(e->ID, [](basis::Json& j) { j["modus"] = 04755; });
  ASSERT_TRUE(q_->Wiederherstellen(e->ID));
  EXPECT_EQ(besitz(t_ / "haus/f.txt").modus, 0755u);

  // A relative path and one holding a NUL byte (the string is built with length 9 to keep it) are
  // refused; Loeschen then clears each entry.
  for (const std::string& pfad : {std::string("haus/g.txt"), std::string("/tmp/x\0/g", 9)}) {
    auto g = nimm("haus/g.txt", "inhalt");
    ASSERT_TRUE(g);
    aendereBeschreibung(g->ID, [&](basis::Json& j) { j["pfad"] = pfad; });
    auto r = q_->Wiederherstellen(g->ID);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.fehler().Ist(ErrPfadNichtAbsolut)) << r.fehler().Meldung();
    ASSERT_TRUE(q_->Loeschen(g->ID));
  }

  auto h = nimm("haus/h.txt", "inhalt");
  ASSERT_TRUE(h);
  // With a broken description the restore fails and the data file is kept.
  ASSERT_TRUE(schreibe(meta(h->ID), "{kaputt", 0600));
  EXPECT_FALSE(q_->Wiederherstellen(h->ID));
  EXPECT_TRUE(da(daten(h->ID)));
}

TEST_F(QuarantaeneTest, PfadOhneUtf8KommtAnDieselbenBytesZurueck) {
  // "\xff\xfe" is not valid UTF-8.
  const std::string rel = "haus/b\xff\xfe.exe";
  auto e = nimm(rel, "inhalt");
  ASSERT_TRUE(e) << e.fehler().Meldung();
  auto j = basis::ParseJson(lies(meta(e->ID)));
  ASSERT_TRUE(j);
  // The readable "pfad" has each invalid byte replaced by U+FFFD, while "pfad_roh" holds the raw
  // bytes in Base64.
  EXPECT_EQ((*j)["pfad"], t_ / "haus/b\xef\xbf\xbd\xef\xbf\xbd.exe");
  EXPECT_EQ(*basis::AusBase64((*j)["pfad_roh"].get<std::string>()), t_ / rel);
  auto r = q_->Wiederherstellen(e->ID);
  ASSERT_TRUE(r) << r.fehler().Meldung();
  // Ziel() returns the raw bytes, so the file comes back under its exact name and only one name
  // exists in "haus".
  EXPECT_EQ(r->Ziel(), t_ / rel);
  EXPECT_EQ(lies(t_ / rel), "inhalt");
  EXPECT_EQ(namen(t_ / "haus").size(), 1u);
}

TEST_F(QuarantaeneTest, RelativerPfadWirdAbsolutVermerkt) {
  ASSERT_TRUE(schreibe(t_ / "haus/f.txt", "inhalt"));
  const auto alt = std::filesystem::current_path();
  // The relative path is resolved against this working folder; the old one is restored before any
  // assertion can end the test.
  std::filesystem::current_path(t_.pfad());
  auto e = q_->Aufnehmen("haus/f.txt", erkennung(), "");
  std::filesystem::current_path(alt);
  ASSERT_TRUE(e) << e.fehler().Meldung();
  EXPECT_EQ(e->Pfad, t_ / "haus/f.txt");
}

TEST_F(QuarantaeneTest, ListeNeuesteZuerstOhneStreuner) {
  auto a = nimm("haus/a.txt", "a");
  auto b = nimm("haus/b.txt", "b");
  ASSERT_TRUE(a && b);
  // A JSON file without an id, a broken JSON file and a non-JSON file must all be left out of the
  // listing.
  ASSERT_TRUE(schreibe(tresor_ + "/streuner.json", R"({"pfad": "/x"})", 0600));
  ASSERT_TRUE(schreibe(tresor_ + "/kaputt.json", "{", 0600));
  ASSERT_TRUE(schreibe(tresor_ + "/anderes.txt", "x", 0600));
  auto liste = q_->Liste();
  ASSERT_EQ(liste.size(), 2u);
  // b was taken in after a, so it comes first.
  EXPECT_EQ(liste[0].ID, b->ID);
  EXPECT_EQ(liste[1].ID, a->ID);
}

TEST_F(QuarantaeneTest, Loeschen) {
  auto a = nimm("haus/a.txt", "a");
  auto b = nimm("haus/b.txt", "b");
  ASSERT_TRUE(a && b);
  auto r = q_->Loeschen(a->ID);
  ASSERT_TRUE(r) << r.fehler().Meldung();
  EXPECT_EQ(r->Pfad, t_ / "haus/a.txt");
  ASSERT_EQ(::unlink(daten(b->ID).c_str()), 0);
  // A data file already gone is no error for Loeschen.
  EXPECT_TRUE(q_->Loeschen(b->ID)) << "data file already gone";
  EXPECT_TRUE(namen(tresor_).empty());
  EXPECT_FALSE(da(t_ / "haus/a.txt"));
  // Once deleted, the id is unknown; a malformed id is unknown too.
  EXPECT_TRUE(q_->Loeschen(a->ID).fehler().Ist(ErrUnbekannteID));
  EXPECT_TRUE(q_->Loeschen("abc").fehler().Ist(ErrUnbekannteID));
}

TEST_F(QuarantaeneTest, UnveraenderlicheDateiWirdTrotzdemAufgenommen) {
  ASSERT_TRUE(schreibe(t_ / "haus/f.txt", "inhalt"));
  // Intake must get past the immutable flag on the file itself.
  if (!TempOrdner::setzeFlags(t_ / "haus/f.txt", FS_IMMUTABLE_FL, 0)) GTEST_SKIP() << "no chattr flags here";
  auto e = q_->Aufnehmen(t_ / "haus/f.txt", erkennung(), "");
  ASSERT_TRUE(e) << e.fehler().Meldung();
  EXPECT_FALSE(da(t_ / "haus/f.txt"));
}

TEST_F(QuarantaeneTest, NichtLoeschbareDateiIstGesperrtUndHinterlaesstNichts) {
  ASSERT_TRUE(schreibe(t_ / "haus/f.txt", "inhalt"));
  // With the folder immutable the name cannot be removed, so intake must fail as locked and
  // discard what it wrote.
  if (!TempOrdner::setzeFlags(t_ / "haus", FS_IMMUTABLE_FL, 0)) GTEST_SKIP() << "no chattr flags here";
  auto e = q_->Aufnehmen(t_ / "haus/f.txt", erkennung(), "");
  ASSERT_FALSE(e);
  EXPECT_TRUE(e.fehler().Ist(ErrDateiGesperrt));
  EXPECT_THAT(e.fehler().Meldung(), StartsWith("datei_gesperrt: "));
  EXPECT_EQ(lies(t_ / "haus/f.txt"), "inhalt");
  EXPECT_TRUE(namen(tresor_).empty());
  EXPECT_TRUE(q_->Liste().empty());
}

// kill -9 at random points of intakes and restores: afterwards every file
// is in its place or complete in the vault, and every description decodes.
TEST(QuarantaeneAbsturzTest, NachKill9IstJedeDateiDaOderImTresor) {
  const std::vector<size_t> groessen = {0, 3000, 200000, kBlock + 1};
  // A fixed seed makes the kill times repeat from run to run.
  std::mt19937 zufall(20261215);
  for (int runde = 0; runde < 20; ++runde) {
    SCOPED_TRACE(runde);
    TempOrdner t;
    const std::string tresor = t / "tresor";
    std::map<std::string, std::string> soll;  // path -> content
    ASSERT_EQ(::mkdir((t / "haus").c_str(), 0755), 0);
    for (size_t i = 0; i < groessen.size(); ++i) {
      const std::string p = t / ("haus/d" + std::to_string(i) + ".bin");
      soll[p] = inhalt(groessen[i], static_cast<unsigned>(i));
      ASSERT_TRUE(schreibe(p, soll[p]));
    }
    const pid_t kind = ::fork();
    ASSERT_GE(kind, 0);
    // The child loops forever over intake and restore of the four files, sized 0, 3000, 200000 and
    // kBlock + 1, until the parent kills it after a random 0 to 49999 µs.
    if (kind == 0) {
      auto q = Quarantaene::Neu(tresor, kSchluessel);
      // _exit skips the exit handlers and buffer flushes the child inherited from the test
      // process.
      if (!q) ::_exit(2);
      for (;;) {
        for (const auto& [p, _] : soll) {
          auto e = (*q)->Aufnehmen(p, erkennung(), "");
          if (e) (void)(*q)->Wiederherstellen(e->ID);
        }
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(zufall() % 50000));
    ::kill(kind, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(kind, &status, 0), kind);
    // The child must have been killed, not have ended by itself, for the round to test anything.
    ASSERT_TRUE(WIFSIGNALED(status)) << "child ended early with " << status;

    // Every description left behind must parse and carry an id.
    for (const auto& name : namen(tresor)) {
      if (!basis::EndetMit(name, ".json")) continue;
      auto j = basis::ParseJson(lies(tresor + "/" + name));
      ASSERT_TRUE(j) << name;
      auto e = Eintrag::AusJson(*j);
      ASSERT_TRUE(e && !e->ID.empty()) << name;
    }
    // A restore killed while writing leaves its transient file, so the
    // entry's restore may go to a " (n)" sibling.
    auto q = Quarantaene::Neu(tresor, kSchluessel);
    ASSERT_TRUE(q);
    std::map<std::string, std::string> gefunden;  // path -> where its content is
    for (const auto& [p, _] : soll) gefunden[p] = p;
    for (const auto& e : (*q)->Liste()) {
      auto r = (*q)->Wiederherstellen(e.ID);
      ASSERT_TRUE(r) << r.fehler().Meldung();
      ASSERT_TRUE(soll.count(e.Pfad)) << e.Pfad;
      EXPECT_EQ(basis::Sha256Hex(lies(r->Pfad)), basis::Sha256Hex(soll[e.Pfad])) << r->Pfad;
      gefunden[e.Pfad] = r->Pfad;
    }
    for (const auto& [p, text] : soll) {
      EXPECT_EQ(basis::Sha256Hex(lies(gefunden[p])), basis::Sha256Hex(text)) << gefunden[p];
    }
  }
}

}  // namespace
}  // namespace norva::quarantaene
