// Background mode, Linux form: nice value and I/O class of one thread.

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "agent/scanner/prioritaet.h"

namespace norva::scanner {

namespace {

// From the kernel's uapi ioprio.h, which older libc headers lack.
constexpr int kIoprioWhoProcess = 1;
constexpr int kIoprioKlasseIdle = 3;
constexpr int kIoprioKlasseVerschiebung = 13;
constexpr int kNiedrigsteNice = 19;

constexpr int ioprioWert(int klasse, int stufe) { return (klasse << kIoprioKlasseVerschiebung) | stufe; }

int ioprioLies(int tid) { return static_cast<int>(::syscall(SYS_ioprio_get, kIoprioWhoProcess, tid)); }

int ioprioSetze(int tid, int wert) {
  return static_cast<int>(::syscall(SYS_ioprio_set, kIoprioWhoProcess, tid, wert));
}

}  // namespace

Hintergrundmodus::Hintergrundmodus(bool an) {
  if (!an) return;
  faden_ = static_cast<int>(::gettid());
  // getpriority may rightly return -1, so only errno tells a failure.
  errno = 0;
  const int alt = ::getpriority(PRIO_PROCESS, static_cast<id_t>(faden_));
  if (errno == 0) {
    nice_ = alt;
    niceGemerkt_ = true;
  }
  ioprio_ = ioprioLies(faden_);
  (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(faden_), kNiedrigsteNice);
  (void)ioprioSetze(faden_, ioprioWert(kIoprioKlasseIdle, 0));
}

Hintergrundmodus::~Hintergrundmodus() {
  // Another thread's id might by now belong to a new thread; leave it alone.
  if (faden_ < 0 || faden_ != static_cast<int>(::gettid())) return;
  if (ioprio_ >= 0) (void)ioprioSetze(faden_, ioprio_);
  if (niceGemerkt_) (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(faden_), nice_);
}

}  // namespace norva::scanner
