/*
 * Checks the process log against real files in a temporary folder: the line format in a fixed time
 * zone, rotation once the file is over the limit, no writing through a link or into anything that
 * is no regular file, and the path from RichteLogEin through Logge into agent.log. Each test
 * builds its own TestDaten, so files from one case never reach another.
 */
#include "agent/dienst/log.h"

#include <sys/stat.h>

#include <functional>

#include <gtest/gtest.h>

#include "agent/dienst/dienst_testbau.h"

namespace norva::dienst {
namespace {

TEST(LogTest, ZeileMitOrtszeit) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  // With TZ set to UTC just above, localtime_r in LogZeile yields the same clock time as this Z
  // timestamp on any host.
  const auto t = basis::ParseRfc3339("2025-03-14T08:26:53Z").value();
  EXPECT_EQ(LogZeile(t, "Norva Security beendet"), "2025/03/14 08:26:53 Norva Security beendet");
  ::unsetenv("TZ");
  ::tzset();
}

TEST(LogTest, DateiWirdUeberDerGrenzeGedreht) {
  TestDaten t;
  const std::string pfad = t.wurzel() + "/agent.log";
  // One byte over kLogGrenze: the first Write opens the file, finds n_ already over the limit and
  // rotates before writing, replacing the old agent.log.1.
  SchreibeGanz(pfad, std::string(static_cast<size_t>(kLogGrenze) + 1, 'x'));
  SchreibeGanz(pfad + ".1", "alt\n");
  LogDatei d(pfad);
  d.Write("eins\n");
  EXPECT_EQ(LiesGanz(pfad), "eins\n");
  EXPECT_EQ(std::filesystem::file_size(pfad + ".1"), static_cast<uintmax_t>(kLogGrenze) + 1);
  // An open file is checked before each line and may end one line over.
  d.Write(std::string(static_cast<size_t>(kLogGrenze) - 5, 'y'));
  // n_ now stands at exactly kLogGrenze, which is not over it, so this line is still appended
  // (kLogGrenze + 5 bytes) and only the next Write rotates.
  d.Write("drei\n");
  d.Write("vier\n");
  EXPECT_EQ(LiesGanz(pfad), "vier\n");
  EXPECT_EQ(std::filesystem::file_size(pfad + ".1"), static_cast<uintmax_t>(kLogGrenze) + 5);
  struct stat st {};
  ASSERT_EQ(::stat(pfad.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(LogTest, EinLinkAlsLogDateiWirdNichtBeschrieben) {
  TestDaten t;
  const std::string ziel = t.wurzel() + "/fremd";
  SchreibeGanz(ziel, "");
  // With O_NOFOLLOW the open fails on the link, so f_ stays closed and each Write drops its line.
  ASSERT_EQ(::symlink(ziel.c_str(), (t.wurzel() + "/agent.log").c_str()), 0);
  LogDatei d(t.wurzel() + "/agent.log");
  d.Write("zeile\n");  // dropped, never fails
  EXPECT_EQ(LiesGanz(ziel), "");
}

// Whatever stands in the log's place that is no regular file drops the
// lines; nothing blocks and nothing fails.
TEST(LogTest, KeineDateiAnDerStelleDesLogs) {
  struct Fall {
    const char* name;
    std::function<void(const std::string&)> lege;
  };
  const Fall faelle[] = {
      {"Ordner", [](const std::string& p) { ::mkdir(p.c_str(), 0700); }},
      {"FIFO ohne Leser", [](const std::string& p) { ::mkfifo(p.c_str(), 0600); }},
      {"Ordner fehlt", [](const std::string&) {}},
  };
  for (const Fall& f : faelle) {
    SCOPED_TRACE(f.name);
    TestDaten t;
    std::string pfad = t.wurzel() + "/agent.log";
    // LogDatei creates no folders (only RichteLogEin does), so here the open fails and both lines
    // are dropped.
    if (std::string(f.name) == "Ordner fehlt") pfad = t.wurzel() + "/fehlt/agent.log";
    f.lege(pfad);
    LogDatei d(pfad);
    d.Write("zeile\n");
    d.Write("noch eine\n");
    // The FIFO case returns at once because of O_NONBLOCK: with no reader, opening it for writing
    // fails instead of waiting.
    EXPECT_FALSE(std::filesystem::is_regular_file(pfad));
  }
}

// Exactly at the limit the file stays; one byte over, it turns.
TEST(LogTest, GenauAnDerGrenzeBleibtDieDatei) {
  TestDaten t;
  const std::string pfad = t.wurzel() + "/agent.log";
  SchreibeGanz(pfad, std::string(static_cast<size_t>(kLogGrenze), 'x'));
  LogDatei d(pfad);
  // The check is n_ > kLogGrenze, so a file of exactly kLogGrenze bytes takes the line without
  // turning.
  d.Write("z\n");
  EXPECT_FALSE(std::filesystem::exists(pfad + ".1"));
  EXPECT_EQ(std::filesystem::file_size(pfad), static_cast<uintmax_t>(kLogGrenze) + 2);
}

TEST(LogTest, EingerichtetSchreibtInDieDatei) {
  TestDaten t;
  RichteLogEin(t.daten(), false);
  Logge("erste Zeile\n");
  LogZuruecksetzen();
  const std::string inhalt = LiesGanz(t.in("agent.log"));
  // 20 bytes are the header "YYYY/MM/DD HH:MM:SS " and 12 are "erste Zeile" with the one line end
  // Logge keeps.
  ASSERT_EQ(inhalt.size(), 20u + 12u) << inhalt;
  EXPECT_EQ(inhalt.substr(20), "erste Zeile\n");
}

}  // namespace
}  // namespace norva::dienst
