/*
 * Tests `Lauf`, `Text` and `Starte` by running real programs, mostly through `/bin/sh -c`, and
 * checking their output, exit codes, errors, descriptors and process groups. Leftover and zombie
 * processes are found by reading `/proc`. Each test is independent, but the zombie count covers
 * every child of the test process.
 */
#include "agent/ausfuehren/ausfuehren.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace norva::ausfuehren {
namespace {

using namespace std::chrono_literals;
using basis::Kontext;
using basis::Uhr;

// Runs `skript` through `/bin/sh -c`, by default with a 20 s limit, no input and the background
// context.
Ergebnis sh(const std::string& skript, Uhr::duration limit = 20s, std::string_view eingabe = "",
            const Kontext& ctx = Kontext::Hintergrund()) {
  return Lauf(ctx, limit, eingabe, "/bin/sh", {"-c", skript});
}

// True while `pid` exists and is not a zombie.
bool lebt(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string inhalt((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // The command name in parentheses may itself contain ')', so the last one is taken; the state
  // letter follows it after one space. A missing file gives empty content and so false.
  auto p = inhalt.rfind(')');
  return p != std::string::npos && p + 2 < inhalt.size() && inhalt[p + 2] != 'Z';
}

// Zombie children of this process.
int zombies() {
  int n = 0;
  DIR* d = opendir("/proc");
  if (d == nullptr) return 0;
  while (dirent* e = readdir(d)) {
    // Only entries whose names start with a digit 1 to 9 are processes.
    if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
    std::ifstream f(std::string("/proc/") + e->d_name + "/stat");
    std::string inhalt((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    auto p = inhalt.rfind(')');
    if (p == std::string::npos) continue;
    // After ')' and a space come the state letter and the parent's pid.
    std::istringstream rest(inhalt.substr(p + 2));
    char zustand = 0;
    pid_t eltern = 0;
    rest >> zustand >> eltern;
    if (zustand == 'Z' && eltern == getpid()) ++n;
  }
  closedir(d);
  return n;
}

TEST(LaufTest, AusgabeUndExitcode) {
  // The cases check stdout and stderr interleaved in write order, exit codes up to 255, -1 for a
  // signal, and empty standard input from /dev/null.
  struct Fall {
    const char* skript;
    const char* ausgabe;
    int exitcode;
  } faelle[] = {
      {"echo a; echo b >&2; echo c; printf d >&2", "a\nb\nc\nd", 0},
      {"echo fehler >&2; exit 3", "fehler\n", 3},
      {"exit 255", "", 255},
      {"kill -TERM $$", "", -1},
      {"cat; echo ende", "ende\n", 0},  // no input: standard input is empty
  };
  for (const auto& f : faelle) {
    Ergebnis e = sh(f.skript);
    // The streamed message is evaluated only when the check fails, that is, when an error is
    // present.
    EXPECT_FALSE(e.Fehler.has_value()) << f.skript << ": " << e.Fehler->Meldung();
    EXPECT_EQ(e.Ausgabe, f.ausgabe) << f.skript;
    EXPECT_EQ(e.Exitcode, f.exitcode) << f.skript;
  }
}

TEST(LaufTest, KeineShellArgumenteUnveraendert) {
  // `printf` has no slash, so it is found through PATH; `$HOME` and `; echo x` arrive as written,
  // which shows no shell expands them.
  Ergebnis e = Lauf(Kontext::Hintergrund(), 20s, "", "printf", {"%s|", "$HOME", "a b", "; echo x"});
  ASSERT_FALSE(e.Fehler.has_value());
  EXPECT_EQ(e.Ausgabe, "$HOME|a b|; echo x|");
}

TEST(LaufTest, ProgrammFehlt) {
  // Covers a missing absolute path, a name not found in PATH, and the empty name, which `spawne`
  // rejects before starting anything.
  for (const char* programm : {"/nicht/vorhanden/prog", "norva-gibt-es-nicht-xyz", ""}) {
    Ergebnis e = Lauf(Kontext::Hintergrund(), 20s, "", programm, {});
    ASSERT_TRUE(e.Fehler.has_value()) << programm;
    EXPECT_EQ(e.Exitcode, 0);
    EXPECT_EQ(e.Ausgabe, "");
  }
  EXPECT_TRUE(Lauf(Kontext::Hintergrund(), 20s, "", "/nicht/da", {}).Fehler->Ist(basis::ErrNichtVorhanden));
}

TEST(LaufTest, ZeitlimitToetetDieGanzeGruppe) {
  auto start = Uhr::now();
  // The background sleep keeps the output pipe open; it must die with the group.
  Ergebnis e = sh("sleep 60 & echo $!; sleep 60", 500ms);
  EXPECT_LT(Uhr::now() - start, 30s);
  ASSERT_TRUE(e.Fehler.has_value());
  EXPECT_TRUE(e.Fehler->Ist(ErrZeitlimit));
  EXPECT_EQ(e.Fehler->Meldung(), "zeitlimit überschritten");
  EXPECT_EQ(e.Exitcode, 0);
  // The output is the background sleep's pid; `stoi` stops at the newline.
  pid_t enkel = std::stoi(e.Ausgabe);
  // Waits up to 100 × 50 ms = 5 s for the kill of the group to take effect.
  for (int i = 0; i < 100 && lebt(enkel); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(lebt(enkel));
}

TEST(LaufTest, ZeitlimitNullStartetNicht) {
  // A zero limit has already passed when `Lauf` checks its context, so nothing is started.
  Ergebnis e = sh("echo nie", 0s);
  ASSERT_TRUE(e.Fehler.has_value());
  EXPECT_TRUE(e.Fehler->Ist(ErrZeitlimit));
  EXPECT_EQ(e.Ausgabe, "");
}

TEST(LaufTest, AbbruchDurchAufrufer) {
  // A child context is ended from another thread after 200 ms, long before the 60 s limit.
  auto ctx = Kontext::Hintergrund().Kind();
  std::thread abbrecher([&] {
    std::this_thread::sleep_for(200ms);
    ctx.Abbrechen();
  });
  auto start = Uhr::now();
  Ergebnis e = sh("echo los; sleep 60", 60s, "", ctx);
  abbrecher.join();
  EXPECT_LT(Uhr::now() - start, 30s);
  // An end by the caller is no error; the killed shell reports -1.
  EXPECT_FALSE(e.Fehler.has_value());
  EXPECT_EQ(e.Exitcode, -1);
  EXPECT_EQ(e.Ausgabe, "los\n");

  // Already ended: nothing is started.
  Ergebnis f = sh("echo nie", 60s, "", ctx);
  ASSERT_TRUE(f.Fehler.has_value());
  EXPECT_TRUE(f.Fehler->Ist(basis::ErrAbgebrochen));
  EXPECT_EQ(f.Ausgabe, "");
}

TEST(LaufTest, GrosseEingabeOhneVerklemmung) {
  std::string eingabe;
  // At least 4 MiB of input, more than a pipe holds, so `Lauf` must read output while it writes
  // input or both sides would block.
  for (int i = 0; eingabe.size() < (4u << 20); ++i) eingabe += "Zeile " + std::to_string(i) + "\n";
  Ergebnis e = Lauf(Kontext::Hintergrund(), 60s, eingabe, "cat", {});
  ASSERT_FALSE(e.Fehler.has_value()) << e.Fehler->Meldung();
  EXPECT_EQ(e.Exitcode, 0);
  EXPECT_TRUE(e.Ausgabe == eingabe) << e.Ausgabe.size() << " of " << eingabe.size();
}

TEST(LaufTest, KindLiestEingabeNichtZuEnde) {
  // The child stops reading: the write fails with EPIPE instead of a SIGPIPE.
  Ergebnis e = sh("head -c 5; exit 4", 60s, std::string(4u << 20, 'x'));
  ASSERT_FALSE(e.Fehler.has_value());
  EXPECT_EQ(e.Ausgabe, "xxxxx");
  // The script's own exit code is still reported after the failed write.
  EXPECT_EQ(e.Exitcode, 4);
}

TEST(LaufTest, KindBekommtNurDieStandardDeskriptoren) {
  int offen = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  ASSERT_GE(offen, 0);
  // ls looks at the shell's descriptors from outside.
  Ergebnis e = sh("ls /proc/$$/fd");
  ::close(offen);
  ASSERT_FALSE(e.Fehler.has_value());
  EXPECT_EQ(e.Ausgabe, "0\n1\n2\n");
}

TEST(LaufTest, EigeneProzessgruppe) {
  // Prints the shell's group id, via `ps` or field 5 of its stat file, then the shell's pid.
  Ergebnis e = sh("ps -o pgid= -p $$ 2>/dev/null || cut -d' ' -f5 /proc/$$/stat; echo $$");
  ASSERT_FALSE(e.Fehler.has_value());
  std::istringstream s(e.Ausgabe);
  pid_t gruppe = 0, pid = 0;
  s >> gruppe >> pid;
  // The shell leads its own group, which differs from the test's group.
  EXPECT_EQ(gruppe, pid);
  EXPECT_NE(gruppe, getpgrp());
}

TEST(LaufTest, ZurueckgelassenerProzessHaeltRohrHoechstensZweiSekunden) {
  auto start = Uhr::now();
  // The background sleep inherits the output pipe and holds it open after the shell has exited.
  Ergebnis e = sh("sleep 30 & echo $!", 60s);
  auto dauer = Uhr::now() - start;
  ASSERT_FALSE(e.Fehler.has_value());
  EXPECT_EQ(e.Exitcode, 0);
  // The leftover sleep is killed by hand; `Lauf` leaves it running after the grace period.
  pid_t rest = std::stoi(e.Ausgabe);
  ::kill(rest, SIGKILL);
  // The 2 s pipe grace period must have been waited out; 1900 ms allows for clock slack.
  EXPECT_GE(dauer, 1900ms);
  EXPECT_LT(dauer, 20s);
}

TEST(TextAufrufTest, EntferntWeissraum) {
  // Output with leading blank lines, inner spaces and trailing newlines.
  Ergebnis e = Text(20s, "/bin/sh", {"-c", "printf '  \\n hallo welt \\n\\n'"});
  ASSERT_FALSE(e.Fehler.has_value());
  EXPECT_EQ(e.Ausgabe, "hallo welt");
}

TEST(StarteTest, KeineZombies) {
  ASSERT_TRUE(Starte("/bin/sh", {"-c", "exit 0"}).ok());
  ASSERT_TRUE(Starte("true", {}).ok());
  // A missing program fails at once, without a child to reap.
  EXPECT_FALSE(Starte("/nicht/vorhanden", {}).ok());
  // The reaper collects both children.
  int z = 0;
  // Polls up to 200 × 25 ms = 5 s for the reaper to collect both children.
  for (int i = 0; i < 200; ++i) {
    std::this_thread::sleep_for(25ms);
    z = zombies();
    if (z == 0) break;
  }
  EXPECT_EQ(z, 0);
}

}  // namespace
}  // namespace norva::ausfuehren
