/*
 * Tests for the hash database: building file images, the checks made when opening (header, size
 * against count, order of the sampled entries) and lookups whose reads are counted on an in-memory
 * reader that can be cut short or made to fail. The helpers build digests with a chosen big-endian
 * prefix, so each test knows exactly where entries and gaps lie. The SucheTest fixture resets the
 * read counter before each lookup, so a count covers that lookup alone. The file-based tests count
 * the process's open descriptors to check that opening, failed opening and Schliessen leave no
 * file open.
 */
#include "agent/engine/hashdb.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>

#include "agent/basis/datei.h"
#include "agent/basis/text.h"
#include "agent/engine/satz_testbau.h"

namespace norva::engine {

using formate::Leser;

namespace {

using basis::Digest;
using testhilfe::TempOrdner;

// A digest whose first bytes are `i` big-endian, the rest `fuell`.
Digest digestNr(uint32_t i, uint8_t fuell = 0x5A) {
  Digest d;
  d.fill(fuell);
  // The prefix is big-endian, so for one fill byte the order of the digests follows the order of
  // `i`; for example i = 258 gives the bytes 00 00 01 02.
  d[0] = static_cast<uint8_t>(i >> 24);
  d[1] = static_cast<uint8_t>(i >> 16);
  d[2] = static_cast<uint8_t>(i >> 8);
  d[3] = static_cast<uint8_t>(i);
  return d;
}

// Entries 1, 3, 5, … (odd numbers), so even numbers fall between them.
std::vector<Digest> ungerade(uint32_t n) {
  std::vector<Digest> v;
  // Entry number k holds the digest of 2k + 1. For example ungerade(3) gives 1, 3, 5, which leaves
  // the gaps 0, 2, 4 and 6 before, between and after the entries.
  for (uint32_t i = 0; i < n; ++i) v.push_back(digestNr(2 * i + 1));
  return v;
}

// Takes exactly four bytes of magic and appends the count little-endian. For example n = 4097 =
// 0x1001 gives 01 10 00 00. The result is the bare 8-byte header with no entries.
std::string kopf(const char* magie, uint32_t n) {
  std::string s(magie, 4);
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
  return s;
}

// The 32 raw digest bytes, as they stand in the file.
std::string roh(const Digest& d) { return std::string(reinterpret_cast<const char*>(d.data()), d.size()); }

// Counts reads, can cut the content short and can fail every read.
class PruefLeser final : public Leser {
 public:
  // `ende_` starts at the full size. kuerze lowers it later, and LiesAn loads it atomically, so
  // lookups that are already running see the new end.
  explicit PruefLeser(std::string daten) : daten_(std::move(daten)), ende_(daten_.size()) {}
  basis::Resultat<size_t> LiesAn(void* ziel, size_t n, int64_t offset) const override {
    // Every call is counted, including the ones that then fail.
    lesungen.fetch_add(1);
    if (fehlerhaft.load()) return basis::Fehler::Neu("E/A-Fehler");
    const size_t ende = ende_.load();
    // A read at or past the current end answers 0 bytes, the way an end of file does, and not an
    // error.
    if (offset < 0 || static_cast<size_t>(offset) >= ende) return size_t{0};
    // A read that crosses the end is short. For example, with the end at 40, an offset of 8 and n
    // = 64, it gives 32 bytes.
    const size_t k = std::min(n, ende - static_cast<size_t>(offset));
    std::memcpy(ziel, daten_.data() + offset, k);
    return k;
  }
  void kuerze(size_t ende) { ende_.store(ende); }
  // `mutable` because LiesAn is const and still has to count.
  mutable std::atomic<int> lesungen{0};
  std::atomic<bool> fehlerhaft{false};

 private:
  const std::string daten_;
  std::atomic<size_t> ende_;
};

// When `fehler` is null, the image must open with `anzahl` entries. Otherwise both the error
// identity and the exact text `meldung` must match.
struct OeffnenFall {
  const char* fall;
  std::string bild;
  const basis::Fehler* fehler;  // nullptr: opens
  const char* meldung;
  uint64_t anzahl;
};
// Makes gtest print the case name instead of the bytes of the image.
void PrintTo(const OeffnenFall& f, std::ostream* os) { *os << f.fall; }

std::string zweiBloeckeVerdreht() {
  // Entry 4096 (the second sample) is smaller than entry 0.
  std::vector<Digest> v = ungerade(4097);
  // After the swap, entry 0 holds digest 8193 and entry 4096, the second sample, holds digest 1,
  // so the sampled order is broken.
  std::swap(v.front(), v.back());
  std::string s = kopf("NSH1", 4097);
  for (const Digest& d : v) s += roh(d);
  return s;
}

std::string verdrehtZwischenProben() {
  // Entries 1 and 2 swapped: only entry 0 is sampled, so this opens.
  std::vector<Digest> v = ungerade(3);
  // The order is now 1, 5, 3. The break lies inside the first block, where the opening check does
  // not look.
  std::swap(v[1], v[2]);
  std::string s = kopf("NSH1", 3);
  for (const Digest& d : v) s += roh(d);
  return s;
}

class OeffnenTest : public testing::TestWithParam<OeffnenFall> {};

TEST_P(OeffnenTest, PrueftKopfUndGroesse) {
  const OeffnenFall& f = GetParam();
  auto db = NeueHashDB(f.bild);
  if (f.fehler == nullptr) {
    ASSERT_TRUE(db.ok()) << f.fall << ": " << db.fehler().Meldung();
    EXPECT_EQ((*db)->Anzahl(), f.anzahl) << f.fall;
    return;
  }
  ASSERT_FALSE(db.ok()) << f.fall;
  EXPECT_TRUE(db.fehler().Ist(*f.fehler)) << f.fall << ": " << db.fehler().Meldung();
  EXPECT_EQ(db.fehler().Meldung(), f.meldung) << f.fall;
}

// The cases are named f0, f1, … because the `fall` texts contain spaces. In "N 2^27 passt modulo
// 2^32", 32 × 2^27 = 2^32, so 8 + 32 × N wraps to 8 in 32-bit arithmetic and seems to match an
// 8-byte image. The case demands ErrHashGroesse, so the size check must not wrap. "sieben Bytes"
// and "nur Magie" are shorter than the 8-byte header, so they fail on the file end before any size
// check.
INSTANTIATE_TEST_SUITE_P(
    Bilder, OeffnenTest,
    testing::Values(
        OeffnenFall{"leer mit N 0", kopf("NSH1", 0), nullptr, "", 0},
        OeffnenFall{"ein Eintrag", kopf("NSH1", 1) + roh(digestNr(7)), nullptr, "", 1},
        OeffnenFall{"null Bytes", "", &ErrHashDateiende, "hashes.bin: unerwartetes Dateiende", 0},
        OeffnenFall{"sieben Bytes", kopf("NSH1", 0).substr(0, 7), &ErrHashDateiende,
                    "hashes.bin: unerwartetes Dateiende", 0},
        OeffnenFall{"nur Magie", "NSH1", &ErrHashDateiende, "hashes.bin: unerwartetes Dateiende", 0},
        OeffnenFall{"falsche Magie", kopf("NSH2", 0), &ErrHashFalscherKopf, "hashes.bin: falscher Kopf", 0},
        OeffnenFall{"Magie klein", kopf("nsh1", 0), &ErrHashFalscherKopf, "hashes.bin: falscher Kopf", 0},
        OeffnenFall{"N 3 mit Platz fuer 4", kopf("NSH1", 3) + std::string(32 * 4, 'x'), &ErrHashGroesse,
                    "hashes.bin: Größe passt nicht zur Anzahl", 0},
        OeffnenFall{"N 3 mit Platz fuer 2", kopf("NSH1", 3) + std::string(32 * 2, 'x'), &ErrHashGroesse,
                    "hashes.bin: Größe passt nicht zur Anzahl", 0},
        OeffnenFall{"ein Byte zu viel", kopf("NSH1", 1) + roh(digestNr(7)) + "x", &ErrHashGroesse,
                    "hashes.bin: Größe passt nicht zur Anzahl", 0},
        OeffnenFall{"halber Eintrag", kopf("NSH1", 1) + std::string(16, 'x'), &ErrHashGroesse,
                    "hashes.bin: Größe passt nicht zur Anzahl", 0},
        OeffnenFall{"N nahe 2^32 ohne Eintraege", kopf("NSH1", 0xFFFFFFFFu), &ErrHashGroesse,
                    "hashes.bin: Größe passt nicht zur Anzahl", 0},
        OeffnenFall{"N 2^27 passt modulo 2^32", kopf("NSH1", 0x08000000u), &ErrHashGroesse,
                    "hashes.bin: Größe passt nicht zur Anzahl", 0},
        OeffnenFall{"Proben nicht sortiert", zweiBloeckeVerdreht(), &ErrHashNichtSortiert,
                    "hashes.bin: nicht sortiert", 0},
        OeffnenFall{"unsortiert zwischen Proben", verdrehtZwischenProben(), nullptr, "", 3}),
    [](const testing::TestParamInfo<OeffnenFall>& i) { return "f" + std::to_string(i.index); });

TEST(HashDB, LeereDatenbankFindetNichts) {
  // With N = 0 there is no index sample at all, and every lookup must still answer false.
  auto db = NeueHashDB(kopf("NSH1", 0));
  ASSERT_TRUE(db.ok());
  EXPECT_FALSE((*db)->Enthaelt(digestNr(0, 0)));
  EXPECT_FALSE((*db)->Enthaelt(digestNr(1)));
}

// A database of 10,000 entries (three index blocks, the last one partial) on
// a reader that counts reads.
class SucheTest : public testing::Test {
 protected:
  // Samples are taken at entries 0, 4096 and 8192, so the last block holds entries 8192 to 9999,
  // which is 1,808 entries.
  static constexpr uint32_t kN = 10000;
  void SetUp() override {
    leser_ = std::make_shared<PruefLeser>(BaueHashDatei(ungerade(kN)));
    // The given size matches the image exactly: 8 + 32 × 10000 = 320,008 bytes.
    auto db = NeueHashDB(leser_, static_cast<int64_t>(8 + 32 * kN));
    ASSERT_TRUE(db.ok()) << db.fehler().Meldung();
    db_ = *db;
    // Opening reads the header and the samples, so the counter is cleared before any test looks at
    // it.
    leser_->lesungen = 0;
  }
  // Looks `d` up and returns the answer and the number of reads it took.
  std::pair<bool, int> suche(const Digest& d) {
    leser_->lesungen = 0;
    bool r = db_->Enthaelt(d);
    return {r, leser_->lesungen.load()};
  }
  std::shared_ptr<PruefLeser> leser_;
  std::shared_ptr<HashDB> db_;
};

TEST_F(SucheTest, FindetJedenEintragMitHoechstens13Lesungen) {
  int meiste = 0;
  for (uint32_t i = 0; i < kN; ++i) {
    // Each entry must be found. The maximum count over all of them bounds the worst lookup at 13
    // reads, and a maximum above 0 shows that lookups outside the samples do read.
    auto [gefunden, lesungen] = suche(digestNr(2 * i + 1));
    ASSERT_TRUE(gefunden) << "Eintrag " << i;
    meiste = std::max(meiste, lesungen);
  }
  EXPECT_LE(meiste, 13);
  EXPECT_GT(meiste, 0);
}

TEST_F(SucheTest, FehlendeWerdenNichtGefunden) {
  int meiste = 0;
  // `i <= kN` also takes the gap after the last entry, digest 20000.
  for (uint32_t i = 0; i <= kN; ++i) {
    auto [gefunden, lesungen] = suche(digestNr(2 * i));
    ASSERT_FALSE(gefunden) << "Luecke " << i;
    meiste = std::max(meiste, lesungen);
  }
  EXPECT_LE(meiste, 13);
  // Same prefix as an entry, different tail.
  EXPECT_FALSE(suche(digestNr(4097 * 2 + 1, 0x5B)).first);
  EXPECT_FALSE(suche(digestNr(4097 * 2 + 1, 0x59)).first);
}

TEST_F(SucheTest, Randfaelle) {
  // Below the first entry: answered from the index alone.
  EXPECT_EQ(suche(digestNr(0, 0x00)), std::make_pair(false, 0));
  // Index samples (entries 0, 4096, 8192) are found without reading.
  EXPECT_EQ(suche(digestNr(1)), std::make_pair(true, 0));
  // Entry 4096 is digest 8193 and entry 8192 is digest 16385. Both are answered from the in-memory
  // index with zero reads.
  EXPECT_EQ(suche(digestNr(2 * 4096 + 1)), std::make_pair(true, 0));
  EXPECT_EQ(suche(digestNr(2 * 8192 + 1)), std::make_pair(true, 0));
  // The entries beside a sample and the last entry of the file.
  EXPECT_TRUE(suche(digestNr(2 * 4095 + 1)).first);
  EXPECT_TRUE(suche(digestNr(2 * 4097 + 1)).first);
  // Entry 9999, which is digest 19999, is the last one in the partial third block.
  EXPECT_TRUE(suche(digestNr(2 * (kN - 1) + 1)).first);
  // Above the last entry.
  Digest max;
  // All bytes 0xFF is the largest possible digest, so it lies above every entry.
  max.fill(0xFF);
  EXPECT_FALSE(suche(max).first);
}

TEST_F(SucheTest, LesenHinterDemEndeIstKeinTreffer) {
  // The file shrinks after opening: lookups in the lost part answer false,
  // the rest still works.
  leser_->kuerze(8 + 32 * 5000);
  // After the shrink, only entries 0 to 4999 can be read. Entry 9000 lies in the block of sample
  // 8192, its reads give 0 bytes, and the answer is false.
  EXPECT_FALSE(suche(digestNr(2 * 9000 + 1)).first);
  // Entry 5000 is the first entry that was lost. It lies inside the block that starts at 4096.
  EXPECT_FALSE(suche(digestNr(2 * 5000 + 1)).first);
  EXPECT_TRUE(suche(digestNr(2 * 100 + 1)).first);
  // Entry 8192 is a sample, so no read is needed and it is still found.
  EXPECT_TRUE(suche(digestNr(2 * 8192 + 1)).first);  // a sample is known
  // Restoring the end makes the same lookup succeed, so a failed read leaves no state behind in
  // the database.
  leser_->kuerze(8 + 32 * kN);
  EXPECT_TRUE(suche(digestNr(2 * 9000 + 1)).first);
}

TEST_F(SucheTest, LesefehlerIstKeinTreffer) {
  // Every read now fails. Entries 10 and 4100 are not samples, so their lookups must read, and
  // both answer false.
  leser_->fehlerhaft = true;
  EXPECT_FALSE(suche(digestNr(2 * 10 + 1)).first);
  EXPECT_FALSE(suche(digestNr(2 * 4100 + 1)).first);
}

TEST(HashDB, UnsortiertZwischenProbenOeffnet) {
  // The file holds 1, 5, 3. Only entry 0 is asserted; the other two lookups only have to run
  // without failing.
  auto db = NeueHashDB(verdrehtZwischenProben());
  ASSERT_TRUE(db.ok());
  // Entries: 1, 5, 3. The sample is found; the others may be missed.
  EXPECT_TRUE((*db)->Enthaelt(digestNr(1)));
  (void)(*db)->Enthaelt(digestNr(3));
  (void)(*db)->Enthaelt(digestNr(5));
}

TEST(HashDB, UngleichVerteilteDigests) {
  // Prefixes growing with the cube of the position: the estimated place in a
  // block is far off, so lookups go on past the first read.
  std::vector<Digest> v;
  for (uint32_t i = 0; i < 10000; ++i) {
    Digest d;
    d.fill(0x11);
    // The top eight bytes hold w = i³ × 16000 big-endian. Even for i = 9999, w is about 1.6 ×
    // 10^16, which fits in 64 bits. The values rise strictly, so the file stays sorted, but they
    // crowd toward the start of each block.
    const uint64_t w = uint64_t{i} * i * i * 16000;
    for (int b = 0; b < 8; ++b) d[static_cast<size_t>(b)] = static_cast<uint8_t>(w >> (56 - 8 * b));
    v.push_back(d);
  }
  auto leser = std::make_shared<PruefLeser>(BaueHashDatei(v));
  auto db = NeueHashDB(leser, static_cast<int64_t>(8 + 32 * v.size()));
  ASSERT_TRUE(db.ok());
  int meiste = 0;
  for (const Digest& d : v) {
    leser->lesungen = 0;
    ASSERT_TRUE((*db)->Enthaelt(d));
    meiste = std::max(meiste, leser->lesungen.load());
    Digest daneben = d;
    // A last byte of 0x12 puts `daneben` just above `d` and below the next entry, whose prefix is
    // larger, so it falls in a gap.
    daneben[31] = 0x12;
    leser->lesungen = 0;
    ASSERT_FALSE((*db)->Enthaelt(daneben));
    meiste = std::max(meiste, leser->lesungen.load());
  }
  EXPECT_LE(meiste, 13);
  // A maximum above 1 shows that at least one lookup needed more than the first read.
  EXPECT_GT(meiste, 1);
}

TEST(HashDB, LeserMussDaSein) {
  // A null reader is refused.
  auto db = NeueHashDB(std::shared_ptr<const Leser>(), 8);
  EXPECT_FALSE(db.ok());
}

TEST(HashDB, GroesseDesLesersZaehlt) {
  // The size given with the reader decides, not what the reader holds.
  auto bild = BaueHashDatei(ungerade(3));
  auto leser = std::make_shared<PruefLeser>(bild);
  EXPECT_TRUE(NeueHashDB(leser, static_cast<int64_t>(bild.size())).ok());
  // A negative size fails the size check.
  EXPECT_TRUE(NeueHashDB(leser, -1).fehler().Ist(ErrHashGroesse));
  // Adding 32 bytes makes the claimed size fit 4 entries while the header says 3, which is a size
  // error.
  EXPECT_TRUE(NeueHashDB(leser, static_cast<int64_t>(bild.size()) + 32).fehler().Ist(ErrHashGroesse));
  // A count that fits the claimed size but not the content: the sampled
  // entry lies past the end.
  auto kurz = std::make_shared<PruefLeser>(kopf("NSH1", 4097) + std::string(32, 'a'));
  auto db = NeueHashDB(kurz, 8 + 32 * 4097);
  ASSERT_FALSE(db.ok());
  EXPECT_TRUE(db.fehler().Ist(ErrHashDateiende));
}

// Counts the entries under /proc/self/fd. The descriptor the iteration itself holds is included
// equally in every call, so only differences between counts are compared.
int offeneDateien() {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)e;
    ++n;
  }
  return n;
}

TEST(OeffneHashDB, DateiMitPositionslesungen) {
  TempOrdner tmp;
  const std::string pfad = tmp / "hashes.bin";
  ASSERT_TRUE(basis::SchreibeAtomar(pfad, BaueHashDatei(ungerade(9000))).ok());
  const int vorher = offeneDateien();
  auto db = OeffneHashDB(pfad);
  ASSERT_TRUE(db.ok()) << db.fehler().Meldung();
  EXPECT_EQ((*db)->Anzahl(), 9000u);
  // An open database holds exactly one more descriptor.
  EXPECT_EQ(offeneDateien(), vorher + 1);

  // Many threads at once, no shared file position.
  std::atomic<int> falsch{0};
  {
    // The jthreads join at the end of this block, so `falsch` is read only after every lookup has
    // finished.
    std::vector<std::jthread> faeden;
    for (int t = 0; t < 4; ++t) {
      faeden.emplace_back([&, t] {
        // Four threads stepping by 3 overlap (threads 0 and 3 share every i divisible by 3), so
        // the same digests are looked up at the same time. Odd numbers must be found and even
        // numbers must not.
        for (uint32_t i = static_cast<uint32_t>(t); i < 9000; i += 3) {
          if (!(*db)->Enthaelt(digestNr(2 * i + 1))) falsch.fetch_add(1);
          if ((*db)->Enthaelt(digestNr(2 * i))) falsch.fetch_add(1);
        }
      });
    }
  }
  EXPECT_EQ(falsch.load(), 0);

  (*db)->Schliessen();
  // Schliessen has released the descriptor.
  EXPECT_EQ(offeneDateien(), vorher);
  EXPECT_FALSE((*db)->Enthaelt(digestNr(2 * 100 + 1)));
  (*db)->Schliessen();
  // A second Schliessen has no effect, and Anzahl still answers after closing.
  EXPECT_EQ((*db)->Anzahl(), 9000u);
}

TEST(OeffneHashDB, FehlerSchliessenDieDatei) {
  TempOrdner tmp;
  const int vorher = offeneDateien();
  // A missing file fails with ErrNichtVorhanden.
  auto fehlt = OeffneHashDB(tmp / "fehlt.bin");
  ASSERT_FALSE(fehlt.ok());
  EXPECT_TRUE(fehlt.fehler().Ist(basis::ErrNichtVorhanden));

  struct Fall {
    std::string inhalt;
    const basis::Fehler* fehler;
  } faelle[] = {
      {std::string("NSH1\0\0\0", 7), &ErrHashDateiende},
      {kopf("NSHX", 0), &ErrHashFalscherKopf},
      {kopf("NSH1", 3) + std::string(32 * 4, 'x'), &ErrHashGroesse},
      {zweiBloeckeVerdreht(), &ErrHashNichtSortiert},
  };
  // Each case overwrites the same path. The descriptor count is compared once after all four
  // failures, so each error path must close its file.
  for (const Fall& f : faelle) {
    const std::string pfad = tmp / "hashes.bin";
    ASSERT_TRUE(basis::SchreibeAtomar(pfad, f.inhalt).ok());
    auto db = OeffneHashDB(pfad);
    ASSERT_FALSE(db.ok());
    EXPECT_TRUE(db.fehler().Ist(*f.fehler)) << db.fehler().Meldung();
  }
  EXPECT_EQ(offeneDateien(), vorher);
}

TEST(BaueHashDatei, SortiertUndOhneDoppelte) {
  const std::string klein = "00000000000000000000000000000000000000000000000000000000000000ff";
  const std::string gross = "00000000000000000000000000000000000000000000000000000000000000FF";
  const std::string erster = "0000000000000000000000000000000000000000000000000000000000000001";
  // `klein` and `gross` differ only in hex case and name the same digest, and `klein` appears
  // twice, so the image holds two entries with `erster` first.
  auto bild = BaueHashDatei(std::vector<std::string>{klein, gross, erster, klein});
  ASSERT_TRUE(bild.ok()) << bild.fehler().Meldung();
  ASSERT_EQ(bild->size(), 8u + 2 * 32);
  EXPECT_EQ(bild->substr(0, 8), kopf("NSH1", 2));
  EXPECT_EQ(basis::Hex(bild->substr(8, 32)), erster);
  // The hex written out is lower case, whatever case the input had.
  EXPECT_EQ(basis::Hex(bild->substr(40, 32)), klein);

  auto db = NeueHashDB(*bild);
  ASSERT_TRUE(db.ok());
  // Only the last byte is set, to 0xFF, which is the digest given twice in hex.
  Digest d{};
  d[31] = 0xFF;
  EXPECT_TRUE((*db)->Enthaelt(d));
}

TEST(BaueHashDatei, LeereListe) {
  auto bild = BaueHashDatei(std::vector<std::string>{});
  ASSERT_TRUE(bild.ok());
  EXPECT_EQ(*bild, kopf("NSH1", 0));
  // Both overloads give the bare header for an empty list.
  EXPECT_EQ(BaueHashDatei(std::vector<Digest>{}), kopf("NSH1", 0));
}

TEST(BaueHashDatei, UngueltigeTexte) {
  const std::string gut(64, 'a');
  // The bad texts cover wrong lengths (62, 66, 63), a non-hex digit, a leading space, a space
  // inside and the empty text. The error comes from the second element, with the text as given.
  for (const std::string& text : {std::string(62, 'a'), std::string(66, 'a'), std::string(63, 'a'),
                                  std::string(63, 'a') + "g", " " + std::string(63, 'a'),
                                  std::string(32, 'a') + " " + std::string(31, 'a'), std::string("")}) {
    auto bild = BaueHashDatei(std::vector<std::string>{gut, text});
    ASSERT_FALSE(bild.ok()) << text;
    EXPECT_EQ(bild.fehler().Meldung(), "ungültiger Hash " + text);
  }
}

TEST(BaueHashDatei, VieleEintraegeRundherum) {
  std::vector<Digest> v = ungerade(20000);
  // The input is in reverse order. BaueHashDatei sorts it, giving five samples (0, 4096, 8192,
  // 12288, 16384) and a last block of 3,616 entries.
  std::reverse(v.begin(), v.end());
  auto db = NeueHashDB(BaueHashDatei(v));
  ASSERT_TRUE(db.ok());
  EXPECT_EQ((*db)->Anzahl(), 20000u);
  for (const Digest& d : v) ASSERT_TRUE((*db)->Enthaelt(d));
}

}  // namespace
}  // namespace norva::engine
