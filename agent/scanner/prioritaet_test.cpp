#include "agent/scanner/prioritaet.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <latch>
#include <thread>

namespace norva::scanner {
namespace {

constexpr int kKlasseBestEffort = 2;
constexpr int kKlasseIdle = 3;
constexpr int ioprio(int klasse, int stufe) { return (klasse << 13) | stufe; }

struct Werte {
  int nice;
  int ioprio;
  bool operator==(const Werte&) const = default;
};

Werte eigene() {
  const auto tid = static_cast<id_t>(::gettid());
  return {::getpriority(PRIO_PROCESS, tid), static_cast<int>(::syscall(SYS_ioprio_get, 1, tid))};
}

// Gives the calling thread values other than the defaults, so that a
// restore to them can be told from a reset.
void setzeEigene(Werte w) {
  const auto tid = static_cast<id_t>(::gettid());
  ASSERT_EQ(::setpriority(PRIO_PROCESS, tid, w.nice), 0);
  ASSERT_EQ(::syscall(SYS_ioprio_set, 1, tid, w.ioprio), 0);
}

const Werte kVorher{5, ioprio(kKlasseBestEffort, 2)};
const Werte kHintergrund{19, ioprio(kKlasseIdle, 0)};

TEST(Hintergrundmodus, NurDerEigeneFadenUndZurueck) {
  const Werte hauptVorher = eigene();
  Werte waehrend{};
  Werte danach{};
  Werte hauptWaehrend{};
  std::latch gesetzt(1);
  std::latch geprueft(1);
  std::thread t([&] {
    setzeEigene(kVorher);
    {
      Hintergrundmodus h;
      waehrend = eigene();
      gesetzt.count_down();
      geprueft.wait();
    }
    danach = eigene();
  });
  gesetzt.wait();
  hauptWaehrend = eigene();
  geprueft.count_down();
  t.join();

  EXPECT_EQ(waehrend, kHintergrund);
  EXPECT_EQ(hauptWaehrend, hauptVorher);
  EXPECT_EQ(danach.ioprio, kVorher.ioprio);
  if (::geteuid() == 0) {
    EXPECT_EQ(danach.nice, kVorher.nice);
  } else {
    // Without CAP_SYS_NICE a thread may not lower its nice value again.
    EXPECT_TRUE(danach.nice == kVorher.nice || danach.nice == kHintergrund.nice) << danach.nice;
  }
}

// A thread that never set its own values reads the kernel's defaults
// (I/O class "none"); those must be accepted back.
TEST(Hintergrundmodus, VorgabewerteKommenZurueck) {
  Werte vorher{};
  Werte danach{};
  std::thread t([&] {
    vorher = eigene();
    { Hintergrundmodus h; }
    danach = eigene();
  });
  t.join();
  EXPECT_EQ(danach.ioprio, vorher.ioprio);
  if (::geteuid() == 0) {
    EXPECT_EQ(danach.nice, vorher.nice);
  }
}

TEST(Hintergrundmodus, AusGeschaltetAendertNichts) {
  Werte waehrend{};
  std::thread t([&] {
    setzeEigene(kVorher);
    Hintergrundmodus h(false);
    waehrend = eigene();
  });
  t.join();
  EXPECT_EQ(waehrend, kVorher);
}

// A thread started from one in background mode inherits it, so the job's
// threads are best started before the job's own thread switches.
TEST(Hintergrundmodus, NeueFaedenErbenIhn) {
  Werte kind{};
  std::thread t([&] {
    Hintergrundmodus h;
    std::thread k([&] { kind = eigene(); });
    k.join();
  });
  t.join();
  EXPECT_EQ(kind, kHintergrund);
}

}  // namespace
}  // namespace norva::scanner
