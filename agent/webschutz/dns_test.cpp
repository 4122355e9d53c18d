/*
 * Tests DNSLeeren against fixture trees in a temporary folder given as u.wurzel. Except in the
 * last test, u.lauf records each call instead of running a program. Tabelle checks which program
 * runs with which arguments for each mix of runtime markers and executables, and that each call
 * gets a 15 s limit. The other two tests check that failures only reach the log and that a real
 * script runs when no runner is set.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "agent/webschutz/webschutz.h"
#include "agent/webschutz/webschutz_testbau.h"

namespace norva::webschutz {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// One recorded call to the runner.
struct Aufruf {
  std::string programm;
  std::vector<std::string> args;
  basis::Uhr::duration zeitlimit;
};

// A fixture tree standing for "/" with the given paths; names ending in
// "/" are folders, "*" marks a program (mode 0755), others are plain files.
void baue(const testbau::TempOrdner& w, const std::vector<std::string>& pfade) {
  // p is taken by value so the trailing "*" can be removed.
  for (std::string p : pfade) {
    const bool programm = !p.empty() && p.back() == '*';
    if (programm) p.pop_back();
    const std::string ziel = w.pfad() + p;
    // Checked after the "*" is stripped, so a program entry never counts as a folder.
    if (p.back() == '/') {
      std::filesystem::create_directories(ziel);
      continue;
    }
    // Parents are created here, so a case lists only the leaves.
    std::filesystem::create_directories(std::filesystem::path(ziel).parent_path());
    // The mode decides whether findeProgramm accepts the file, as the "resolvectl nicht
    // ausführbar" case shows. ASSERT_TRUE inside this void helper only leaves baue.
    ASSERT_TRUE(testbau::schreibe(ziel, "#!/bin/sh\n", programm ? 0755 : 0644)) << ziel;
  }
}

TEST(DNSLeerenTest, Tabelle) {
  struct Fall {
    const char* name;
    std::vector<std::string> baum;
    std::vector<std::string> erwartet;  // programm relative to the root, then its arguments
  } faelle[] = {
      {"nichts da", {}, {}},
      {"resolved aktiv, resolvectl fehlt", {"/run/systemd/resolve/"}, {}},
      {"resolvectl da, resolved nicht aktiv", {"/usr/bin/resolvectl*"}, {}},
      {"resolvectl nicht ausführbar", {"/run/systemd/resolve/", "/usr/bin/resolvectl"}, {}},
      {"resolved", {"/run/systemd/resolve/", "/usr/bin/resolvectl*"}, {"/usr/bin/resolvectl flush-caches"}},
      {"nscd unter /run", {"/run/nscd/socket", "/usr/sbin/nscd*"}, {"/usr/sbin/nscd -i hosts"}},
      {"nscd unter /var/run", {"/var/run/nscd/socket", "/sbin/nscd*"}, {"/sbin/nscd -i hosts"}},
      {"nscd läuft nicht", {"/usr/sbin/nscd*"}, {}},
      {"beide, sbin vor bin",
       {"/run/systemd/resolve/", "/usr/bin/resolvectl*", "/bin/resolvectl*", "/run/nscd/socket",
        "/usr/sbin/nscd*"},
       {"/usr/bin/resolvectl flush-caches", "/usr/sbin/nscd -i hosts"}},
  };
  // Each case gets a fresh root, so no case sees another case's files.
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.name);
    testbau::TempOrdner wurzel;
    baue(wurzel, f.baum);
    std::vector<Aufruf> aufrufe;
    DNSUmgebung u;
    u.wurzel = wurzel.pfad();
    u.lauf = [&](basis::Uhr::duration z, const std::string& p, const std::vector<std::string>& a) {
      aufrufe.push_back({p, a, z});
      return ausfuehren::Ergebnis{};
    };
    DNSLeeren(u);
    std::vector<std::string> gesehen;
    for (const Aufruf& a : aufrufe) {
      // Cuts the root prefix so expectations read as system paths. This relies on every program
      // path starting with wurzel.pfad().
      std::string s = a.programm.substr(wurzel.pfad().size());
      for (const std::string& arg : a.args) s += " " + arg;
      gesehen.push_back(s);
      EXPECT_EQ(a.zeitlimit, std::chrono::seconds(15));
    }
    EXPECT_THAT(gesehen, ElementsAreArray(f.erwartet));
  }
}

// n counts the runner calls. DNSLeeren calls resolvectl first and nscd second.
TEST(DNSLeerenTest, AusgangWirdNurProtokolliert) {
  testbau::TempOrdner wurzel;
  baue(wurzel, {"/run/systemd/resolve/", "/usr/bin/resolvectl*", "/run/nscd/socket", "/usr/sbin/nscd*"});
  int n = 0;
  std::vector<std::string> log;
  DNSUmgebung u;
  u.wurzel = wurzel.pfad();
  u.lauf = [&](basis::Uhr::duration, const std::string&, const std::vector<std::string>&) {
    // The first fails to run, the second ends with an error; both are only logged.
    if (n++ == 0) return ausfuehren::Ergebnis{"", 0, ausfuehren::ErrZeitlimit};
    // The trailing newline shows that the logged output is trimmed.
    return ausfuehren::Ergebnis{"nscd: keine Verbindung\n", 1, std::nullopt};
  };
  u.log = [&](const std::string& z) { log.push_back(z); };
  DNSLeeren(u);
  EXPECT_EQ(n, 2);
  ASSERT_EQ(log.size(), 2u);
  // The text after the command comes from ErrZeitlimit, formatted through %w.
  EXPECT_THAT(log[0], HasSubstr("resolvectl flush-caches: zeitlimit überschritten"));
  EXPECT_THAT(log[1], HasSubstr("nscd -i hosts: Exitcode 1: nscd: keine Verbindung"));
}

TEST(DNSLeerenTest, OhneLaeuferLaeuftDasEchteProgramm) {
  // A stand-in resolvectl in the fixture tree that leaves a mark.
  testbau::TempOrdner wurzel;
  // The script writes its arguments to this file.
  const std::string marke = wurzel / "gelaufen";
  // Only the marker folder comes from baue, because this resolvectl needs its own script content.
  baue(wurzel, {"/run/systemd/resolve/"});
  std::filesystem::create_directories(wurzel / "usr/bin");
  ASSERT_TRUE(
      testbau::schreibe(wurzel / "usr/bin/resolvectl", "#!/bin/sh\necho \"$@\" > " + marke + "\n", 0755));
  std::vector<std::string> log;
  DNSUmgebung u;
  u.wurzel = wurzel.pfad();
  u.log = [&](const std::string& z) { log.push_back(z); };
  DNSLeeren(u);
  // The marker holding "flush-caches" proves that the real program ran with the argument DNSLeeren
  // passes.
  EXPECT_EQ(testbau::lies(marke), "flush-caches\n");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_THAT(log[0], HasSubstr("DNS-Cache geleert"));
}

}  // namespace
}  // namespace norva::webschutz
