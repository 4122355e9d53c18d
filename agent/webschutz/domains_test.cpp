/*
 * Tests the domain rules and the list reader. GueltigeDomain is checked against a table of names,
 * and the never-blocked list is checked for its order and for matching on the last one or two
 * labels. Sperrbar is checked as the two combined. LeseDomains is checked on files written into a
 * temporary folder: line splitting, comments, lowercasing, duplicates, the entry limit, the bound
 * on line length, and refusing missing files, folders and FIFOs.
 */
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "agent/webschutz/webschutz.h"
#include "agent/webschutz/webschutz_testbau.h"

namespace norva::webschutz {
namespace {

using testbau::TempOrdner;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace std::string_literals;

TEST(GueltigeDomainTest, Tabelle) {
  // 63 bytes is the longest label allowed, so label63 + "a" is one byte too many.
  const std::string label63(63, 'a');
  // The domain is a std::string so that entries written with the s suffix keep an embedded NUL,
  // which a plain literal would end at.
  struct Fall {
    std::string domain;
    bool erwartet;
  } faelle[] = {
      {"example.com", true},
      {"a.bc", true},  // the shortest: 4 bytes
      {"a.b", false},  // 3 bytes
      {"xn--bcher-kva.example", true},
      {"mal_ware.example.org", true},
      {"0-1.example", true},
      {"1.2.3.999", true},  // all digits, but no address
      {"01.2.3.4", true},   // a leading zero is no address either
      {"1.2.3", true},      // three parts: no address
      {"1.2.3.4", false},
      {"255.255.255.255", false},
      {"0.0.0.0", false},
      {"::ffff:1.2.3.4", false},
      {"fe80::1.example", false},
      {"", false},
      {"localhost", false},  // no dot
      {".example.com", false},
      {"example.com.", false},
      {"a..example", false},
      {"-abc.example", false},
      {"abc-.example", false},
      {"abc.-example", false},
      {"Example.com", false},
      {"EXAMPLE.COM", false},
      {"exa mple.com", false},
      {"exa\tmple.com", false},
      {"exa*mple.com", false},
      {"bücher.example", false},
      {"exa\0mple.com"s, false},
      {label63 + ".example", true},
      {label63 + "a.example", false},
      // 253 bytes in labels of 63: valid; one byte more is not.
      {label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b'), true},
      {label63 + "." + label63 + "." + label63 + "." + std::string(62, 'b'), false},
  };
  for (const Fall& f : faelle) {
    EXPECT_EQ(GueltigeDomain(f.domain), f.erwartet) << f.domain;
  }
}

TEST(NieGesperrtTest, ListeInIhrerOrdnung) {
  // The build's default server setting; its registered domain is derived.
  EXPECT_EQ(kStandardServerURL, "https://verwaltung.norva-security.invalid");
  // The last two labels of the host "verwaltung.norva-security.invalid".
  EXPECT_EQ(ServerDomain(), "norva-security.invalid");
  // Checks all 14 entries in order, the server domain second.
  EXPECT_THAT(NieGesperrt(),
              ElementsAre("localhost", "norva-security.invalid", "microsoft.com", "windows.com",
                          "windowsupdate.com", "apple.com", "icloud.com", "google.com", "googleapis.com",
                          "debian.org", "ubuntu.com", "fedoraproject.org", "github.com", "cloudflare.com"));
}

// Matching compares whole labels. "evilgithub.com" ends in "github.com" as text, but its last two
// labels are "evilgithub.com". In "github.com.evil.example" they are "evil.example".
TEST(NieGesperrtTest, NamenUndIhreSubdomains) {
  struct Fall {
    const char* domain;
    bool erwartet;
  } faelle[] = {
      {"localhost", true},
      {"foo.localhost", true},
      {"norva-security.invalid", true},
      {"verwaltung.norva-security.invalid", true},
      {"norva-security.de", false},
      {"download.windowsupdate.com", true},
      {"a.b.c.googleapis.com", true},
      {"github.com", true},
      {"evilgithub.com", false},  // not a subdomain
      {"github.com.evil.example", false},
      {"xgoogle.com", false},
      {"google.co", false},
      {"example.org", false},
  };
  for (const Fall& f : faelle) {
    EXPECT_EQ(NieSperren(f.domain), f.erwartet) << f.domain;
  }
}

// A name must be valid and not never-blocked. So "github.com.boese.example" is blockable, while a
// string holding a line break and a space is refused as invalid.
TEST(SperrbarTest, GueltigUndNichtNieGesperrt) {
  struct Fall {
    const char* domain;
    bool erwartet;
  } faelle[] = {
      {"boese.example", true},
      {"xn--bcher-kva.example", true},
      {"x.github.com", false},
      {"github.com", false},
      {"foo.localhost", false},
      {"Boese.example", false},
      {"1.2.3.4", false},
      {"a.example\n1.2.3.4 bank.example", false},
      {"github.com.boese.example", true},
  };
  for (const Fall& f : faelle) {
    EXPECT_EQ(Sperrbar(f.domain), f.erwartet) << f.domain;
  }
}

// Each lese call writes domains.txt again in the same temporary folder and reads it with the given
// limit.
class LeseDomainsTest : public ::testing::Test {
 protected:
  basis::Resultat<std::vector<std::string>> lese(std::string_view inhalt, size_t hoechstens = 20000) {
    const std::string pfad = ordner_ / "domains.txt";
    // EXPECT rather than ASSERT, so LeseDomains still runs when the write fails.
    EXPECT_TRUE(testbau::schreibe(pfad, inhalt));
    return LeseDomains(pfad, hoechstens);
  }

  TempOrdner ordner_;
};

// Entries come back lowercased, deduplicated and in file order. Each line is trimmed, skipped if
// it starts with "#", and cut at the first space or tab. CR, LF and CR LF all end a line.
TEST_F(LeseDomainsTest, Tabelle) {
  struct Fall {
    const char* name;
    std::string inhalt;
    std::vector<std::string> erwartet;
  } faelle[] = {
      {"leer", "", {}},
      {"eine Zeile ohne Zeilenende", "boese.example", {"boese.example"}},
      {"dreimal derselbe Name",
       "Boese.Example\nboese.example\nboese.example  # schon wieder\n",
       {"boese.example"}},
      {"Kommentare, Leerzeilen, Weißraum",
       "# Liste\n\n   \n  #eingerückt\n\t erste.example\t\n zweite.example extra text\n",
       {"erste.example", "zweite.example"}},
      {"nur bis zum ersten Leerzeichen oder Tab",
       "a.example\tb.example\nc.example d.example\n",
       {"a.example", "c.example"}},
      {"übersprungen",
       "cdn.microsoft.com\nlocalhost\nfoo.localhost\n192.168.1.1\n-boese.example\na.b\n"
       "verwaltung.norva-security.invalid\nbücher.example\n",
       {}},
      {"Punycode angenommen", "xn--bcher-kva.example\n", {"xn--bcher-kva.example"}},
      {"CR LF", "a.example\r\nb.example\r\n", {"a.example", "b.example"}},
      {"nur CR", "a.example\rb.example\rc.example", {"a.example", "b.example", "c.example"}},
      {"NUL-Bytes", "a.example\nb\0.example\n\0\nc.example\n"s, {"a.example", "c.example"}},
      {"Reihenfolge der Datei", "z.example\na.example\nm.example\n", {"z.example", "a.example", "m.example"}},
  };
  for (const Fall& f : faelle) {
    auto r = lese(f.inhalt);
    ASSERT_TRUE(r) << f.name << ": " << r.fehler().Meldung();
    EXPECT_EQ(*r, f.erwartet) << f.name;
  }
}

// Reading stops at the limit, so the first 20000 names in file order are kept.
TEST_F(LeseDomainsTest, DreissigtausendGebenDieErstenZwanzigtausend) {
  std::string inhalt;
  for (int i = 0; i < 30000; ++i) inhalt += "d" + std::to_string(i) + ".example\n";
  auto r = lese(inhalt, 20000);
  ASSERT_TRUE(r) << r.fehler().Meldung();
  ASSERT_EQ(r->size(), 20000u);
  EXPECT_EQ(r->front(), "d0.example");
  EXPECT_EQ(r->back(), "d19999.example");
}

// A limit of 0 makes the collector full before any line is read.
TEST_F(LeseDomainsTest, HoechstensNullGibtKeine) {
  auto r = lese("a.example\n", 0);
  ASSERT_TRUE(r);
  EXPECT_THAT(*r, IsEmpty());
}

TEST_F(LeseDomainsTest, ZeileBisEinMiBGehtLaengereIstDerFehler) {
  // The line is a comment, so exactly 1 MiB is read and skipped.
  std::string genau = "#" + std::string(kHoechsteZeile - 1, 'x') + "\na.example\n";
  auto r = lese(genau);
  ASSERT_TRUE(r) << r.fehler().Meldung();
  EXPECT_THAT(*r, ElementsAre("a.example"));

  // One byte over the limit fails the whole read, even though a.example was already taken.
  std::string laenger = "a.example\n#" + std::string(kHoechsteZeile, 'x') + "\nb.example\n";
  r = lese(laenger);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.fehler().Ist(ErrZeileZuLang)) << r.fehler().Meldung();

  // No line end at all: the same error, not the whole file in memory.
  r = lese(std::string(3 * kHoechsteZeile, 'y'));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.fehler().Ist(ErrZeileZuLang));
}

TEST_F(LeseDomainsTest, LangeZeileNachDemLetztenGenommenenZaehltNicht) {
  // With a limit of 2, reading returns right after b.example, before the long tail is reached.
  auto r = lese("a.example\nb.example\n" + std::string(2 * kHoechsteZeile, 'x'), 2);
  ASSERT_TRUE(r) << r.fehler().Meldung();
  EXPECT_THAT(*r, ElementsAre("a.example", "b.example"));
}

TEST_F(LeseDomainsTest, FehlendeDateiOrdnerUndFifo) {
  auto r = LeseDomains(ordner_ / "fehlt.txt", 10);
  ASSERT_FALSE(r);
  // A missing file is reported as ErrNichtVorhanden, which lets Schreibe tell a missing hosts file
  // from other errors.
  EXPECT_TRUE(r.fehler().Ist(basis::ErrNichtVorhanden)) << r.fehler().Meldung();

  r = LeseDomains(ordner_.pfad(), 10);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.fehler().Ist(ErrKeineRegulaereDatei)) << r.fehler().Meldung();

  // A FIFO without a writer: opening it must not wait for one.
  const std::string fifo = ordner_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Runs in its own thread so that an open blocking on the FIFO shows up as a timeout instead of
  // hanging the test.
  auto laeuft = std::async(std::launch::async, [&] { return LeseDomains(fifo, 10); });
  if (laeuft.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    // Free the blocked reader so the test can end and report.
    basis::Fd schreiber(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    FAIL() << "LeseDomains wartet auf einen Schreiber des FIFO";
  }
  // With O_NONBLOCK the open returns at once, and fstat then sees a FIFO.
  r = laeuft.get();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.fehler().Ist(ErrKeineRegulaereDatei)) << r.fehler().Meldung();
}

}  // namespace
}  // namespace norva::webschutz
