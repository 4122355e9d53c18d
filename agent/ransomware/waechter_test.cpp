/*
 * Drives the watcher through Umgebung on a temporary folder. A parameterised table covers decoy
 * changes and write patterns, each with its expected reasons and the first suspicion's count and
 * paths. Further tests cover queue behaviour, stopping and removal, decoy ownership, removal from
 * the saved list, foreign objects at the decoy's place, and non-regular files among changed files.
 * Window and pause time is advanced by hand. Delays and re-creation use the real clock, so waits
 * poll with WarteBis.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>

#include "agent/ransomware/liste.h"
#include "agent/ransomware/ransomware.h"
#include "agent/ransomware/ransomware_testbau.h"
#include "agent/ransomware/urteil.h"

namespace norva::ransomware {
namespace {

using namespace std::chrono_literals;
using testbau::Lies;
using testbau::Schreibe;
using testbau::Umgebung;
using testbau::WarteBis;
using testbau::Zufall;

// Distinct i gives distinct files, and each one counts separately in the window.
std::string datei(const Umgebung& u, int i) { return u.dok + "/brief" + std::to_string(i) + ".docx"; }

// One row of the table: the action, the reasons expected in order, and the count and number of
// paths of the first suspicion.
struct Fall {
  const char* name;
  std::function<void(Umgebung&)> tun;
  std::vector<std::string> gruende;  // reasons reported, in order
  int64_t anzahl = 0;                // count of the first suspicion
  size_t pfade = 0;                  // paths of the first suspicion
};

class WaechterFaelle : public testing::TestWithParam<Fall> {};

// Each case watches one folder and first makes sure the decoy is intact. Prozess must stay empty,
// because Schnell empties proc.
TEST_P(WaechterFaelle, Meldet) {
  const Fall& f = GetParam();
  Umgebung u;
  u.w->Start({u.dok});
  ASSERT_EQ(Lies(u.koeder), KoederInhalt());
  f.tun(u);
  const auto v = u.Verdachte();
  std::vector<std::string> gruende;
  for (const Verdacht& x : v) gruende.push_back(x.Grund);
  EXPECT_EQ(gruende, f.gruende);
  if (!v.empty()) {
    EXPECT_EQ(v[0].Anzahl, f.anzahl);
    EXPECT_EQ(v[0].Pfade.size(), f.pfade);
    EXPECT_GE(v[0].ZeitraumS, 1);
    EXPECT_FALSE(v[0].Prozess);
  }
  // The final check relies on the worker having rewritten any damaged decoy before Stop.
  u.w->Stop(false);
  // Every case leaves the decoy intact.
  EXPECT_EQ(Lies(u.koeder), KoederInhalt());
}

INSTANTIATE_TEST_SUITE_P(
    Faelle, WaechterFaelle,
    testing::Values(
        Fall{"KoederUmbenannt",
             [](Umgebung& u) {
               ::rename(u.koeder.c_str(), (u.dok + "/weg.locked").c_str());
               // Reported as renamed: the suspicion comes at once, and the decoy returns after the
               // 200 ms re-creation delay.
               u.w->Aenderung(u.koeder, false, true, false);
               EXPECT_TRUE(WarteBis([&] { return !u.Verdachte().empty(); }));
               EXPECT_EQ(u.Verdachte()[0].Pfade, std::vector<std::string>{u.koeder});
               // Put back after the delay, without a second suspicion.
               EXPECT_TRUE(WarteBis([&] { return Lies(u.koeder) == KoederInhalt(); }));
             },
             {"koeder"}, 1, 1},
        Fall{"KoederUeberschrieben",
             [](Umgebung& u) {
               // 15000 random bytes: the hash differs, so there is a suspicion and a rewrite.
               Schreibe(u.koeder, Zufall(15000, 1));
               u.KoederGeaendert();
             },
             {"koeder"}, 1, 1},
        Fall{"KoederMitEigenemInhalt",
             [](Umgebung& u) {
               // The same bytes written again: the hash matches, so there is no suspicion.
               Schreibe(u.koeder, KoederInhalt());
               u.KoederGeaendert();
             },
             {}},
        Fall{"KoederVerlaengert",
             [](Umgebung& u) {
               // One byte longer: the size+1 read catches the length mismatch.
               Schreibe(u.koeder, KoederInhalt() + "x");
               u.KoederGeaendert();
             },
             {"koeder"}, 1, 1},
        Fall{"KoederGeloescht",
             [](Umgebung& u) {
               // Three deletions inside one delay set the re-creation time only once, and none is
               // a suspicion. The later write check then finds the fresh decoy intact.
               for (int i = 0; i < 3; ++i) {
                 ::unlink(u.koeder.c_str());
                 u.w->Aenderung(u.koeder, false, false, true);
               }
               EXPECT_TRUE(WarteBis([&] { return Lies(u.koeder) == KoederInhalt(); }));
               u.KoederGeaendert();
             },
             {}},
        Fall{"FuenfundzwanzigDateien",
             [](Umgebung& u) {
               // The 25th file is judged 24 test seconds after the first, so 25 distinct paths are
               // in the window. That raises one suspicion with Anzahl 25 and 20 paths. The clock
               // then stands 101 s after that suspicion, inside the 300 s pause, so 35 more files
               // raise nothing.
               for (int i = 0; i < 25; ++i) {
                 u.Datei(datei(u, i), Zufall(1024, i));
                 u.Vor(1s);
               }
               // Within the pause nothing more.
               u.Vor(100s);
               for (int i = 25; i < 60; ++i) u.Datei(datei(u, i), Zufall(1024, i));
             },
             {"massenaenderung"}, 25, 20},
        Fall{"NachDerPauseWieder",
             [](Umgebung& u) {
               // All 25 files are judged at the same test time. 301 s later is no longer under
               // kPause, so the second batch raises again.
               for (int i = 0; i < 25; ++i) u.Datei(datei(u, i), Zufall(1024, i));
               u.Vor(301s);
               for (int i = 25; i < 50; ++i) u.Datei(datei(u, i), Zufall(1024, i));
             },
             {"massenaenderung", "massenaenderung"}, 25, 20},
        Fall{"VierundzwanzigDateien",
             [](Umgebung& u) {
               // One file below the threshold of 25.
               for (int i = 0; i < 24; ++i) u.Datei(datei(u, i), Zufall(1024, i));
             },
             {}},
        Fall{"FuenfundzwanzigUeberVierzigSekunden",
             [](Umgebung& u) {
               // Steps of 40000/24 = 1666 ms, so the 25th file comes about 40 s after the first
               // and older entries have left the window.
               for (int i = 0; i < 25; ++i) {
                 u.Datei(datei(u, i), Zufall(1024, i));
                 u.Vor(std::chrono::milliseconds(40000 / 24));
               }
             },
             {}},
        Fall{"EineDateiHundertmal",
             [](Umgebung& u) {
               // One file written 100 times fills 100 window entries but counts as one distinct
               // path. The 23 others bring it to 24, and the 25th raises.
               for (int i = 0; i < 100; ++i) u.Datei(datei(u, 0), Zufall(1024, 1000 + i));
               // With 23 more it is 24 distinct files.
               for (int i = 1; i < 24; ++i) u.Datei(datei(u, i), Zufall(1024, i));
               EXPECT_TRUE(u.Verdachte().empty());
               u.Datei(datei(u, 24), Zufall(1024, 24));
             },
             {"massenaenderung"}, 25, 20},
        Fall{"BekannteFormateUndKurzeDateien",
             [](Umgebung& u) {
               // A ZIP header, "ftyp" at offset 4, and 511-byte files: all are judged, none is
               // counted.
               for (int i = 0; i < 30; ++i) {
                 u.Datei(datei(u, i) + ".zip", "PK\x03\x04" + Zufall(1020, i));
                 u.Datei(datei(u, i) + ".mp4", Zufall(4, i) + "ftyp" + Zufall(1016, i));
                 u.Datei(datei(u, i) + ".kurz", Zufall(511, i));
               }
             },
             {}},
        Fall{"DateienAusserhalb",
             [](Umgebung& u) {
               // Files outside the folder and under the sibling "Dokumentex" are never queued, so
               // Beurteilt counts only the 30 files in the subfolder.
               std::filesystem::create_directories(u.wurzel + "/anderswo");
               std::filesystem::create_directories(u.dok + "/unter");
               for (int i = 0; i < 30; ++i) {
                 const std::string p = u.wurzel + "/anderswo/f" + std::to_string(i);
                 Schreibe(p, Zufall(1024, i));
                 u.w->Aenderung(p, true, false, false);
                 // A sibling whose name only begins like the folder.
                 const std::string q = u.dok + "x/f" + std::to_string(i);
                 u.w->Aenderung(q, true, false, false);
               }
               // The subfolder counts as inside: 30 there raise one.
               for (int i = 0; i < 30; ++i) u.Datei(u.dok + "/unter/g" + std::to_string(i), Zufall(1024, i));
               EXPECT_EQ(u.w->Stand().Beurteilt, 30u);
             },
             {"massenaenderung"}, 25, 20},
        Fall{"DateiMitKoedernamenInUnterordner",
             [](Umgebung& u) {
               std::filesystem::create_directories(u.dok + "/unter");
               // Files named like the decoy in subfolders are ignored by name. The one short text
               // file afterwards is the only thing judged.
               for (int i = 0; i < 30; ++i) {
                 const std::string p = u.dok + "/unter" + std::to_string(i);
                 std::filesystem::create_directories(p);
                 const std::string k = p + "/" + std::string(kKoederName);
                 Schreibe(k, Zufall(1024, i));
                 u.w->Aenderung(k, true, false, false);
               }
               u.Datei(datei(u, 0), "text");
               EXPECT_EQ(u.w->Stand().Beurteilt, 1u);
             },
             {}}),
    [](const testing::TestParamInfo<Fall>& i) { return i.param.name; });

// A path waiting in the queue is not queued again, and the delay counts
// from the moment of queueing.
TEST(Waechter, WartenderPfadEinmal) {
  // A real delay of 300 ms. The 100 reports made while the first one waits collapse into one
  // entry, and sleeping another 400 ms shows that no second judgement follows.
  Optionen o = Umgebung::Schnell();
  o.verzoegerungDatei = 300ms;
  Umgebung u(o);
  u.w->Start({u.dok});
  const std::string p = datei(u, 0);
  Schreibe(p, Zufall(1024, 0));
  for (int i = 0; i < 100; ++i) u.w->Aenderung(p, true, false, false);
  ASSERT_TRUE(WarteBis([&] { return u.w->Stand().Beurteilt == 1; }));
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(u.w->Stand().Beurteilt, 1u);
}

// A full queue drops further changes and counts them.
TEST(Waechter, VolleQueueVerwirft) {
  Optionen o = Umgebung::Schnell();
  // With a 10 s delay nothing leaves the queue. 2048 + 10 distinct paths leave exactly 10 dropped.
  o.verzoegerungDatei = 10s;
  Umgebung u(o);
  u.w->Start({u.dok});
  for (size_t i = 0; i < kQueueGroesse + 10; ++i) u.w->Aenderung(datei(u, static_cast<int>(i)), true, false, false);
  EXPECT_EQ(u.w->Stand().Verworfen, 10u);
  u.w->Stop(false);  // does not wait for the delays
}

TEST(Waechter, StoppedIgnoresChanges) {
  Umgebung u;
  // Reported before Start and after Stop: both are ignored, although the decoy path is still in
  // koeder_ after Stop.
  u.w->Aenderung(datei(u, 0), true, false, false);
  u.w->Start({u.dok});
  u.w->Stop(false);
  u.w->Aenderung(u.koeder, false, true, false);
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(u.Verdachte().empty());
}

struct StopFall {
  const char* name;
  bool entfernen;
};

class WaechterStop : public testing::TestWithParam<StopFall> {};

// With two folders the list holds both decoy paths in map order, so the one under Bilder comes
// first. Only Stop(true) removes the decoys and the list.
TEST_P(WaechterStop, KoederUndListe) {
  Umgebung u;
  const std::string zweiter = u.wurzel + "/Bilder";
  std::filesystem::create_directories(zweiter);
  u.w->Start({u.dok, zweiter});
  const std::string k2 = zweiter + "/" + std::string(kKoederName);
  ASSERT_TRUE(std::filesystem::exists(k2));
  auto liste = LiesListe(Lies(u.state));
  ASSERT_TRUE(liste);
  EXPECT_EQ(*liste, (std::vector<std::string>{k2, u.dok + "/" + std::string(kKoederName)}));
  u.w->Stop(GetParam().entfernen);
  EXPECT_EQ(std::filesystem::exists(u.koeder), !GetParam().entfernen);
  EXPECT_EQ(std::filesystem::exists(k2), !GetParam().entfernen);
  EXPECT_EQ(std::filesystem::exists(u.state), !GetParam().entfernen);
}

INSTANTIATE_TEST_SUITE_P(Stop, WaechterStop,
                         testing::Values(StopFall{"Behalten", false}, StopFall{"Entfernen", true}),
                         [](const testing::TestParamInfo<StopFall>& i) { return i.param.name; });

// A decoy belongs to the folder's owner with mode 0644; a restart keeps an
// intact decoy and rewrites a changed one without a suspicion.
TEST(Waechter, KoederGehoertDemOrdnerbesitzer) {
  Umgebung u;
  // Changing ownership to other ids needs root. The decoy must take the folder's owner and mode
  // 0644.
  ASSERT_EQ(::chown(u.dok.c_str(), 12345, 23456), 0);
  u.w->Start({u.dok});
  struct stat st {};
  ASSERT_EQ(::lstat(u.koeder.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 12345u);
  EXPECT_EQ(st.st_gid, 23456u);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  const ino_t ino = st.st_ino;
  u.w->Stop(false);
  // A restart keeps the intact decoy with the same inode. A changed one is rewritten at the next
  // Start without any suspicion.
  u.w->Start({u.dok});
  ASSERT_EQ(::lstat(u.koeder.c_str(), &st), 0);
  EXPECT_EQ(st.st_ino, ino);
  u.w->Stop(false);
  Schreibe(u.koeder, "anders");
  u.w->Start({u.dok});
  EXPECT_EQ(Lies(u.koeder), KoederInhalt());
  EXPECT_TRUE(u.Verdachte().empty());
}

// Removal takes the list from disk (a fresh watcher after a restart),
// deletes only entries named like the decoy, keeps names of any bytes, and
// ignores a broken list.
TEST(Waechter, EntfernenNachListe) {
  Umgebung u;
  // A folder name with invalid UTF-8 bytes, a newline and a quote must survive the list unchanged.
  const std::string roh = u.wurzel + "/Dok\xff\xfe\n\"x";
  std::filesystem::create_directories(roh);
  u.w->Start({u.dok, roh});
  u.w->Stop(false);
  const std::string fremd = u.wurzel + "/wichtig.txt";
  Schreibe(fremd, "bleibt");
  auto liste = LiesListe(Lies(u.state));
  ASSERT_TRUE(liste);
  ASSERT_EQ(liste->size(), 2u);
  // Map order compares bytes as unsigned, so "\xff" sorts after "u" and this folder's decoy comes
  // second.
  EXPECT_EQ((*liste)[1], roh + "/" + std::string(kKoederName));
  // A path not named like the decoy is added by hand; removal must leave it alone.
  liste->push_back(fremd);
  Schreibe(u.state, ListeText(*liste));

  // The free function builds a fresh watcher that knows nothing in memory, so only the list on
  // disk guides the removal.
  KoederEntfernen(u.state);
  EXPECT_FALSE(std::filesystem::exists(u.koeder));
  EXPECT_FALSE(std::filesystem::exists(roh + "/" + std::string(kKoederName)));
  EXPECT_EQ(Lies(fremd), "bleibt");
  EXPECT_FALSE(std::filesystem::exists(u.state));

  // A list that cannot be parsed deletes nothing from it, but the list file itself is still
  // removed.
  Schreibe(u.state, "[\"kaputt");
  KoederEntfernen(u.state);
  EXPECT_FALSE(std::filesystem::exists(u.state));
}

// Users may put anything at the decoy's place. Whatever it is, the root-owned
// file it points at stays as it was, the worker never hangs, the change is a
// suspicion and a fresh decoy takes the place.
struct FremdFall {
  const char* name;
  // Puts the thing at `koeder`; `ziel` is a root-owned file. False: the
  // system does not allow it here (skipped).
  std::function<bool(const std::string& koeder, const std::string& ziel)> lege;
  bool ersetzt;  // whether a decoy can take the place again (not over a folder)
};

class WaechterFremd : public testing::TestWithParam<FremdFall> {};

TEST_P(WaechterFremd, RootDateiUnveraendert) {
  const FremdFall& f = GetParam();
  Umgebung u;
  const std::string ziel = u.wurzel + "/system.conf";
  // The target is expected to be owned by root. The test later checks uid 0, mode, inode and
  // content against it.
  const std::string zielInhalt = "root=geheim\n" + std::string(20000, 'r');
  Schreibe(ziel, zielInhalt);
  ASSERT_EQ(::chmod(ziel.c_str(), 0640), 0);
  struct stat vorher {};
  ASSERT_EQ(::stat(ziel.c_str(), &vorher), 0);

  u.w->Start({u.dok});
  // The decoy is removed first, so lege can put a foreign object at its place.
  ASSERT_EQ(::unlink(u.koeder.c_str()), 0);
  if (!f.lege(u.koeder, ziel)) GTEST_SKIP() << "not possible here";
  // Changed, deleted, restarted.
  u.KoederGeaendert();
  ASSERT_TRUE(WarteBis([&] { return !u.Verdachte().empty(); }));
  EXPECT_EQ(u.Verdachte()[0].Grund, "koeder");
  u.w->Aenderung(u.koeder, false, false, true);
  std::this_thread::sleep_for(300ms);
  u.w->Stop(false);
  u.w->Start({u.dok});
  u.KoederGeaendert();
  u.w->Stop(true);

  EXPECT_EQ(Lies(ziel), zielInhalt);
  struct stat nachher {};
  ASSERT_EQ(::stat(ziel.c_str(), &nachher), 0);
  EXPECT_EQ(nachher.st_uid, 0u);
  EXPECT_EQ(nachher.st_gid, vorher.st_gid);
  EXPECT_EQ(nachher.st_mode, vorher.st_mode);
  EXPECT_EQ(nachher.st_ino, vorher.st_ino);
  // A folder at the decoy's place cannot be replaced, so the last check is skipped.
  if (!f.ersetzt) return;
  // Removal took the decoy; before that it was a fresh file.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(u.koeder)));
}

INSTANTIATE_TEST_SUITE_P(
    Faelle, WaechterFremd,
    testing::Values(
        FremdFall{"SymbolischerLink", [](const std::string& k, const std::string& z) { return ::symlink(z.c_str(), k.c_str()) == 0; },
                  true},
        FremdFall{"HarterLink", [](const std::string& k, const std::string& z) { return ::link(z.c_str(), k.c_str()) == 0; },
                  true},
        FremdFall{"Fifo", [](const std::string& k, const std::string&) { return ::mkfifo(k.c_str(), 0666) == 0; }, true},
        FremdFall{"Geraet",
                  [](const std::string& k, const std::string&) {
                    return ::mknod(k.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
                  },
                  true},
        FremdFall{"Ordner", [](const std::string& k, const std::string&) { return ::mkdir(k.c_str(), 0755) == 0; }, false}),
    [](const testing::TestParamInfo<FremdFall>& i) { return i.param.name; });

// A FIFO, a link and a device among the changed files are passed over
// without waiting; a huge file is read only at its start.
TEST(Waechter, FremdeDateienBlockierenNicht) {
  Umgebung u;
  u.w->Start({u.dok});
  // A FIFO, a link to an endless device and a sparse file: each must be judged within the WarteBis
  // limit without blocking the worker, and none raises a suspicion.
  ASSERT_EQ(::mkfifo((u.dok + "/rohr").c_str(), 0666), 0);
  ASSERT_EQ(::symlink("/dev/zero", (u.dok + "/null").c_str()), 0);
  {
    std::ofstream f(u.dok + "/gross", std::ios::binary);
    // Seeking past 2^32 and writing one byte makes a sparse file of more than 4 GiB, of which only
    // the first 64 KiB may be read.
    f.seekp((int64_t{1} << 32));
    f << 'x';
  }
  for (const char* n : {"/rohr", "/null", "/gross"}) {
    const uint64_t vorher = u.w->Stand().Beurteilt;
    u.w->Aenderung(u.dok + n, true, false, false);
    EXPECT_TRUE(WarteBis([&] { return u.w->Stand().Beurteilt > vorher; })) << n;
  }
  EXPECT_TRUE(u.Verdachte().empty());
}

}  // namespace
}  // namespace norva::ransomware
