#include "agent/engine/formate/gzip.h"

#include <gtest/gtest.h>

#include "agent/engine/formate/archiv_testbau.h"

namespace norva::engine::formate {
namespace {

using namespace testhilfe;

// Reads the whole stream in small steps; "<fehler:...>" marks an error.
std::string liesAlles(const std::string& gz, size_t schritt = 1000) {
  SpeicherLeser l(gz);
  auto s = GzipStrom::Oeffne(l, static_cast<int64_t>(gz.size()));
  if (!s.ok()) return "<ungueltig>";
  std::string d;
  std::string p(schritt, '\0');
  for (;;) {
    auto k = (*s)->Lies(p.data(), p.size());
    if (!k.ok()) return d + "<fehler>";
    if (*k == 0) return d;
    d.append(p.data(), *k);
  }
}

// A gzip member with every optional header field.
std::string mitKopffeldern(const std::string& daten) {
  std::string g = Gzip(daten);
  std::string kopf = g.substr(0, 10);
  kopf[3] = 0x1e;  // FHCRC | FEXTRA | FNAME | FCOMMENT
  kopf += std::string(
      "\x04\x00"
      "abcd",
      6);
  kopf += std::string("name.txt\0", 9);
  kopf += std::string("Kommentar\0", 10);
  const uint32_t crc = Crc(kopf);
  kopf.push_back(static_cast<char>(crc & 0xff));
  kopf.push_back(static_cast<char>((crc >> 8) & 0xff));
  return kopf + g.substr(10);
}

TEST(Gzip, Lesen) {
  const std::string gross = Zufall(300000) + std::string(500000, 'a');
  struct Fall {
    const char* was;
    std::string gz;
    std::string erwartet;
  };
  const std::vector<Fall> faelle = {
      {"einfach", Gzip("hallo welt"), "hallo welt"},
      {"leer", Gzip(""), ""},
      {"gross", Gzip(gross), gross},
      {"alle Kopffelder", mitKopffeldern("mit Feldern"), "mit Feldern"},
      {"zwei Mitglieder", Gzip("eins ") + Gzip("zwei"), "eins zwei"},
      {"Müll danach beendet", Gzip("daten") + "MÜLL", "daten"},
      {"Nullen danach", Gzip("daten") + std::string(100, '\0'), "daten"},
      {"abgeschnitten", Gzip(gross).substr(0, 1000), "<fehler>"},
      {"ohne Schluss", Gzip("daten").substr(0, Gzip("daten").size() - 8), "daten<fehler>"},
      {"Länge im Schluss zu klein", [] {
         std::string g = Gzip("daten");
         g[g.size() - 4] = 3;
         return g;
       }(), "daten<fehler>"},
      {"Länge im Schluss zu groß", [] {
         std::string g = Gzip("daten");
         g[g.size() - 4] = 9;
         return g;
       }(), "daten<fehler>"},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.was);
    std::string aus = liesAlles(f.gz);
    EXPECT_EQ(liesAlles(f.gz, 7), aus);  // output held back inside zlib comes out in small steps too
    if (f.erwartet == "<fehler>") {
      EXPECT_NE(aus.find("<fehler>"), std::string::npos);
    } else {
      EXPECT_EQ(aus, f.erwartet);
    }
  }
}

TEST(Gzip, FalscheSchlusspruefsummeIstFehlerNachDenBytes) {
  std::string gz = Gzip("daten");
  gz[gz.size() - 8] ^= 1;  // CRC-32 in the trailer
  EXPECT_EQ(liesAlles(gz), "daten<fehler>");
}

TEST(Gzip, Kopf) {
  const std::string g = Gzip("x");
  struct Fall {
    const char* was;
    std::string kopf;
    bool gueltig;
  };
  std::string mitName = g.substr(0, 10);
  mitName[3] = 0x08;
  mitName += std::string("n.txt\0", 6);
  std::string reserviert = g;
  reserviert[3] = static_cast<char>(0x20);
  std::string methode = g;
  methode[2] = 7;
  std::string extraZuLang = g.substr(0, 10);
  extraZuLang[3] = 0x04;
  extraZuLang += std::string("\xff\xff", 2) + "abc";
  std::string nameOhneEnde = g.substr(0, 10);
  nameOhneEnde[3] = 0x08;
  nameOhneEnde += "kein Ende";
  const std::vector<Fall> faelle = {
      {"gültig", g, true},
      {"mit Name", mitName, true},
      {"reserviertes Bit", reserviert, false},
      {"falsche Methode", methode, false},
      {"Extrafeld zu lang", extraZuLang, false},
      {"Name ohne Ende", nameOhneEnde, false},
      {"kurz", g.substr(0, 9), false},
      {"leer", "", false},
      {"kein gzip", "PK\x03\x04 und so weiter", false},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.was);
    SpeicherLeser l(f.kopf);
    EXPECT_EQ(GzipKopfLaenge(l, static_cast<int64_t>(f.kopf.size()), 0).has_value(), f.gueltig);
  }
  SpeicherLeser l(mitName);
  EXPECT_EQ(GzipKopfLaenge(l, static_cast<int64_t>(mitName.size()), 0), 16);
}

// Counts the bytes handed out, to bound the work of a read.
class ZaehlLeser final : public Leser {
 public:
  explicit ZaehlLeser(std::string_view d) : l_(d) {}
  basis::Resultat<size_t> LiesAn(void* ziel, size_t n, int64_t offset) const override {
    auto k = l_.LiesAn(ziel, n, offset);
    if (k.ok()) gelesen += static_cast<int64_t>(*k);
    return k;
  }
  mutable int64_t gelesen = 0;

 private:
  SpeicherLeser l_;
};

// Streams the whole content; "<fehler>" marks an error.
std::string liesGezaehlt(const ZaehlLeser& l, int64_t groesse) {
  auto s = GzipStrom::Oeffne(l, groesse);
  if (!s.ok()) return "<ungueltig>";
  std::string d;
  std::string p(1 << 16, '\0');
  for (;;) {
    auto k = (*s)->Lies(p.data(), p.size());
    if (!k.ok()) return d + "<fehler>";
    if (*k == 0) return d;
    d.append(p.data(), *k);
  }
}

TEST(Gzip, VieleLeereMitgliederKostenEinenDurchgang) {
  // A last member claiming over 8 MiB keeps the stream off the one-call path.
  const std::string gross(9u << 20, 'a');
  std::string gz;
  for (int i = 0; i < 20000; ++i) gz += Gzip("");
  gz += Gzip(gross);
  ZaehlLeser l(gz);
  EXPECT_EQ(liesGezaehlt(l, static_cast<int64_t>(gz.size())), gross);
  // Each member's header used to be parsed through a fresh 4 KiB read.
  EXPECT_LT(l.gelesen, 2 * static_cast<int64_t>(gz.size()) + 65536);
}

TEST(Gzip, KopfUeberDerPuffergrenze) {
  // The stream loads 64 KiB at a time; the second member's header is put
  // across that boundary at every offset from 16 bytes before to 1 after.
  const std::string gross(9u << 20, 'b');
  const std::string zweiter = mitKopffeldern("zwei");
  for (int64_t vor = -1; vor <= 16; ++vor) {
    SCOPED_TRACE(vor);
    // The first member's FEXTRA field pads it to end `vor` bytes before 65536.
    std::string erster = Gzip("eins");
    const int64_t extra = 65536 - vor - static_cast<int64_t>(erster.size()) - 2;
    std::string kopf = erster.substr(0, 10);
    kopf[3] = 0x04;
    kopf.push_back(static_cast<char>(extra & 0xff));
    kopf.push_back(static_cast<char>((extra >> 8) & 0xff));
    kopf += std::string(static_cast<size_t>(extra), 'x');
    erster = kopf + erster.substr(10);
    ASSERT_EQ(static_cast<int64_t>(erster.size()), 65536 - vor);
    const std::string gz = erster + zweiter + Gzip(gross);
    ZaehlLeser l(gz);
    EXPECT_EQ(liesGezaehlt(l, static_cast<int64_t>(gz.size())), "einszwei" + gross);
  }
}

TEST(Gzip, GroessenHinweisAusDemSchluss) {
  const std::string gz = Gzip(std::string(12345, 'h'));
  SpeicherLeser l(gz);
  auto s = GzipStrom::Oeffne(l, static_cast<int64_t>(gz.size()));
  ASSERT_TRUE(s.ok());
  EXPECT_EQ((*s)->GroessenHinweis(), 12345u);
}

TEST(Gzip, BeschraenktesLesenEinerBombe) {
  // A bomb is only unpacked as far as the caller reads.
  const std::string gz = Gzip(std::string(40 << 20, '\0'));
  SpeicherLeser l(gz);
  auto s = GzipStrom::Oeffne(l, static_cast<int64_t>(gz.size()));
  ASSERT_TRUE(s.ok());
  archivBudget b;
  MitgliedDaten m = liesMitgliedGenau(**s, b, (*s)->GroessenHinweis());
  EXPECT_EQ(m.status, Gelesen::ZuGross);
  EXPECT_TRUE(m.daten.empty());
  EXPECT_EQ(b.restBytes, 268435456);
}

}  // namespace
}  // namespace norva::engine::formate
