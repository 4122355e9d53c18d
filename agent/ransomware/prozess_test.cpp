/*
 * Tests FindeProzess on fixture trees shaped like /proc in a temporary folder, with exe, cwd and
 * fd entries as symlinks and comm as a file, and once on the real /proc. The table covers no
 * match, a deleted program, the most distinct matches winning, a tie, the fallback to comm when
 * exe is missing, and skipping the excluded PID 99.
 */
#include "agent/ransomware/prozess.h"

#include <unistd.h>

#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "agent/ransomware/ransomware_testbau.h"

namespace norva::ransomware {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A process directory in a fixture tree: its program, working folder and
// open files as links, as the system shows them.
void prozess(const std::string& proc, int pid, const std::string& exe, const std::string& cwd,
             const std::vector<std::string>& offen) {
  const std::string d = proc + "/" + std::to_string(pid);
  fs::create_directories(d + "/fd");
  // An empty exe leaves no exe link, so the name has to come from comm.
  if (!exe.empty()) fs::create_symlink(exe, d + "/exe");
  // comm holds "komm" plus the PID and a newline; the newline is stripped when it is read.
  testbau::Schreibe(d + "/comm", "komm" + std::to_string(pid) + "\n");
  fs::create_symlink(cwd, d + "/cwd");
  int n = 0;
  for (const std::string& o : offen) fs::create_symlink(o, d + "/fd/" + std::to_string(n++));
}

struct Fall {
  const char* name;
  std::function<void(const std::string& proc)> baue;
  std::optional<Prozess> erwartet;
};

TEST(Prozess, Faelle) {
  const std::vector<std::string> pfade = {"/home/a/Dokumente/x.docx", "/home/a/Dokumente/y.docx"};
  const Fall faelle[] = {
      {"keiner", [](const std::string& p) { prozess(p, 10, "/usr/bin/bash", "/", {"/dev/null"}); }, std::nullopt},
      {"haelt eine Datei",
       [](const std::string& p) {
         prozess(p, 10, "/usr/bin/bash", "/", {"/dev/null"});
         prozess(p, 42, "/opt/boese/krypto (deleted)", "/", {"/home/a/Dokumente/x.docx"});
       },
       Prozess{"krypto", 42}},
      {"mehr gewinnt",
       [](const std::string& p) {
         prozess(p, 10, "/usr/bin/editor", "/", {"/home/a/Dokumente/x.docx"});
         // Process 11 works in the folder and holds y.docx twice, which counts as 2 distinct
         // targets against 1 for process 10.
         prozess(p, 11, "/usr/bin/krypto", "/home/a/Dokumente", {"/home/a/Dokumente/y.docx", "/home/a/Dokumente/y.docx"});
       },
       Prozess{"krypto", 11}},
      {"gleichstand",
       [](const std::string& p) {
         // Each process matches one distinct target (the folder as cwd, or x.docx), so the tie
         // names none.
         prozess(p, 10, "/usr/bin/a", "/home/a/Dokumente", {});
         prozess(p, 11, "/usr/bin/b", "/", {"/home/a/Dokumente/x.docx"});
       },
       std::nullopt},
      {"ohne programm der name",
       [](const std::string& p) { prozess(p, 12, "", "/", {"/home/a/Dokumente"}); }, Prozess{"komm12", 12}},
      {"der agent selbst zaehlt nicht",
       [](const std::string& p) { prozess(p, 99, "/usr/bin/norva-security", "/home/a/Dokumente", {}); },
       std::nullopt},
  };
  for (const Fall& f : faelle) {
    const std::string proc = testbau::TempOrdner();
    // A non-numeric "self" entry, which the scan must skip.
    fs::create_directories(proc + "/self");
    f.baue(proc);
    // PID 99 is left out in every case, which is what the last case relies on.
    auto p = FindeProzess(proc, pfade, 99, 2s);
    EXPECT_EQ(p.has_value(), f.erwartet.has_value()) << f.name;
    if (p && f.erwartet) {
      EXPECT_EQ(p->Name, f.erwartet->Name) << f.name;
      EXPECT_EQ(p->PID, f.erwartet->PID) << f.name;
    }
    fs::remove_all(proc);
  }
}

// The running system: this process holds a file open and is found by its
// own program name when it is not the one left out.
TEST(Prozess, EchtesProc) {
  const std::string d = testbau::TempOrdner();
  const std::string f = d + "/offen.bin";
  testbau::Schreibe(f, "x");
  FILE* h = ::fopen(f.c_str(), "rb");
  ASSERT_NE(h, nullptr);
  // Passing 0 excludes no process, since 0 is never read as a PID. The open FILE puts an fd link
  // to f into this process's entry.
  auto p = FindeProzess("/proc", {f}, 0, 2s);
  ::fclose(h);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->PID, ::getpid());
  EXPECT_EQ(p->Name, "norva_ransomware_test");
  // With its own PID excluded, this process no longer names itself, so the search comes back
  // empty.
  EXPECT_FALSE(FindeProzess("/proc", {f}, ::getpid(), 2s));
  fs::remove_all(d);
}

}  // namespace
}  // namespace norva::ransomware
