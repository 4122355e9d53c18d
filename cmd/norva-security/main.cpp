// Entry of norva-security: sets up signal handling and dispatches the
// command word.
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <iostream>
#include <thread>

#include "agent/basis/datei.h"
#include "cmd/norva-security/befehle.h"

namespace {

// Turns SIGINT and SIGTERM into the cancellation of a context. The signals
// are blocked before any other thread starts and read from a signalfd by one
// owned thread; after the first one the default action is restored, so a
// second Ctrl+C ends the process at once.
class SignalAbbruch {
 public:
  explicit SignalAbbruch(norva::basis::Kontext ctx) : ctx_(std::move(ctx)) {
    sigemptyset(&maske_);
    sigaddset(&maske_, SIGINT);
    sigaddset(&maske_, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &maske_, &alt_);
    sfd_ = norva::basis::Fd(::signalfd(-1, &maske_, SFD_CLOEXEC));
    halt_ = norva::basis::Fd(::eventfd(0, EFD_CLOEXEC));
    if (sfd_.ok() && halt_.ok()) faden_ = std::thread([this] { lauf(); });
  }
  ~SignalAbbruch() {
    if (faden_.joinable()) {
      uint64_t eins = 1;
      (void)!::write(halt_.get(), &eins, sizeof eins);
      faden_.join();
    }
    pthread_sigmask(SIG_SETMASK, &alt_, nullptr);
  }
  SignalAbbruch(const SignalAbbruch&) = delete;
  SignalAbbruch& operator=(const SignalAbbruch&) = delete;

 private:
  void lauf() {
    pollfd fds[2] = {{sfd_.get(), POLLIN, 0}, {halt_.get(), POLLIN, 0}};
    for (;;) {
      if (::poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents) return;
      if (fds[0].revents) {
        signalfd_siginfo info{};
        if (::read(sfd_.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
          ctx_.Abbrechen();
          pthread_sigmask(SIG_UNBLOCK, &maske_, nullptr);
          sigset_t alle;
          sigemptyset(&alle);
          sigaddset(&alle, SIGINT);
          sigaddset(&alle, SIGTERM);
          // Later signals take their default action in whichever thread.
          sigprocmask(SIG_UNBLOCK, &alle, nullptr);
          return;
        }
      }
    }
  }

  norva::basis::Kontext ctx_;
  sigset_t maske_{}, alt_{};
  norva::basis::Fd sfd_, halt_;
  std::thread faden_;
};

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  norva::basis::Kontext wurzel = norva::basis::Kontext::Hintergrund().Kind();
  int code;
  {
    SignalAbbruch signale(wurzel);
    std::vector<std::string> args(argv, argv + argc);
    norva::cmd::Umgebung u{std::cout, std::cerr, wurzel};
    code = norva::cmd::Ausfuehren(args, u);
    std::cout.flush();
  }
  return code;
}
