#include "agent/i18n/sprache.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "agent/basis/datei.h"

namespace norva::i18n {
namespace {

Umgebung aus(std::map<std::string, std::string> werte) {
  return [werte = std::move(werte)](const std::string& name) -> std::optional<std::string> {
    auto it = werte.find(name);
    if (it == werte.end()) return std::nullopt;
    return it->second;
  };
}

TEST(SpracheTest, Regel) {
  struct Fall {
    const char* name;
    std::map<std::string, std::string> umgebung;
    const char* system;
    const char* erwartet;
  } faelle[] = {
      {"LC_ALL=C zaehlt nicht", {{"LC_ALL", "C"}, {"LANG", "en_US.UTF-8"}}, "de_DE", "en"},
      {"KOVRA_SPRACHE DE_at", {{"KOVRA_SPRACHE", "DE_at"}, {"LANG", "en_US"}}, "", "de"},
      {"KOVRA_SPRACHE fr", {{"KOVRA_SPRACHE", "fr"}, {"LANG", "de_DE"}}, "", "en"},
      {"nichts bekannt", {}, "", "de"},
      {"POSIX und leer zaehlen nicht", {{"LC_ALL", "POSIX"}, {"LC_MESSAGES", ""}}, "", "de"},
      {"c klein zaehlt", {{"LC_ALL", "c"}}, "de", "en"},
      {"LANGUAGE zuletzt", {{"LANGUAGE", "de:en"}}, "en_GB", "de"},
      {"LC_MESSAGES vor LANG", {{"LC_MESSAGES", "en_US"}, {"LANG", "de_DE"}}, "", "en"},
      {"Systemsprache", {{"LANG", "C"}}, "de_CH.UTF-8", "de"},
      {"Systemsprache englisch", {}, "en_US.UTF-8", "en"},
      {"ein Zeichen", {{"KOVRA_SPRACHE", "d"}}, "", "en"},
  };
  for (const auto& f : faelle) EXPECT_EQ(SpracheAus(aus(f.umgebung), f.system), f.erwartet) << f.name;
}

TEST(SpracheTest, LangAusLocale) {
  struct Fall {
    const char* inhalt;
    const char* erwartet;
  } faelle[] = {
      {"LANG=de_DE.UTF-8\n", "de_DE.UTF-8"},
      {"# Datei\n  LANG=\"en_US.UTF-8\"\nLC_TIME=de_DE\n", "en_US.UTF-8"},
      {"export LANG='de_AT.UTF-8'", "de_AT.UTF-8"},
      {"LANG=fr_FR # Kommentar\n", "fr_FR"},
      {"LANG=de_DE\nLANG=en_US\n", "en_US"},
      {"LANGUAGE=de\nXLANG=de\n", ""},
      {"", ""},
  };
  for (const auto& f : faelle) EXPECT_EQ(LangAusLocale(f.inhalt), f.erwartet) << f.inhalt;
}

TEST(SpracheTest, SystemdateienInReihenfolge) {
  EXPECT_EQ(SystemSpracheAus("LANG=de_DE\n", "LANG=en_US\n"), "de_DE");
  EXPECT_EQ(SystemSpracheAus("LANG=C.UTF-8\n", "LANG=de_DE\n"), "C.UTF-8");
  EXPECT_EQ(SystemSpracheAus("LANG=C\n", "LANG=de_DE\n"), "de_DE");
  EXPECT_EQ(SystemSpracheAus("", "LANG=POSIX\n"), "");
}

TEST(SpracheTest, SystemSpracheLiestDateienUnterWurzel) {
  char muster[] = "/tmp/norva_i18n_XXXXXX";
  ASSERT_NE(mkdtemp(muster), nullptr);
  const std::string wurzel = muster;
  EXPECT_EQ(SystemSprache(wurzel), "");
  std::filesystem::create_directories(wurzel + "/etc/default");
  ASSERT_TRUE(basis::SchreibeAtomar(wurzel + "/etc/locale.conf", "LANG=de_DE.UTF-8\n").ok());
  EXPECT_EQ(SystemSprache(wurzel), "de_DE.UTF-8");
  ASSERT_TRUE(basis::SchreibeAtomar(wurzel + "/etc/default/locale", "LANG=en_GB.UTF-8\n").ok());
  EXPECT_EQ(SystemSprache(wurzel), "en_GB.UTF-8");
  std::filesystem::remove_all(wurzel);
}

TEST(SpracheTest, ProzessspracheBleibtGleich) {
  const std::string& erste = Sprache();
  EXPECT_TRUE(erste == "de" || erste == "en");
  setenv("KOVRA_SPRACHE", erste == "de" ? "en" : "de", 1);
  EXPECT_EQ(Sprache(), erste);
  EXPECT_EQ(W("ja", "yes"), erste == "de" ? "ja" : "yes");
  unsetenv("KOVRA_SPRACHE");
}

}  // namespace
}  // namespace norva::i18n
