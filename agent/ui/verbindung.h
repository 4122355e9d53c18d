// Connections of the interface server: the socket stream with total time
// limits, the record the stopper and the watcher look at, and the thread
// pool that refuses a connection beyond its limit at once.
//
// cpp-httplib counts its read timeout per read, so a client that sends one
// byte a second would hold a thread forever; `Strom` instead measures each
// phase (headers, body) against one deadline. It is used only by the
// connection's own thread; `Verbindung::phase` and `anfrage` are also read
// by the watcher thread of `Lauf`, under the owner's mutex.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <mutex>
#include <thread>
#include <vector>

#include <httplib.h>

#include "agent/basis/kontext.h"

namespace norva::ui {

using Stetig = std::chrono::steady_clock;

// Longest header line passed on; a longer one is dropped whole, as if the
// client had not sent it (the library refuses the request otherwise).
inline constexpr size_t kMaxKopfZeile = 8000;
// All header lines of one request together; beyond it the connection ends.
inline constexpr size_t kMaxKopf = 64 * 1024;

enum class Phase {
  Warten,       // kept alive, waiting for the next request
  Kopf,         // reading the request line and headers
  Bearbeitung,  // handling: no limit (a long poll, a signature update)
  Koerper,      // reading the body
};

struct Verbindung {
  explicit Verbindung(int fd) : fd(fd) {}
  const int fd;
  Phase phase = Phase::Warten;          // guarded by the owner's mutex
  const basis::Kontext* anfrage = nullptr;  // ends when the client goes; guarded likewise
  // Only the connection's thread touches the rest.
  Stetig::time_point frist = Stetig::time_point::max();
  bool schliessen = false;    // close after this answer (body left unread)
  bool hostErlaubt = false;   // the current request passed the host check
  // The current request's header lines as sent: the library drops headers
  // with an empty value and percent-decodes the others, but an empty Origin
  // must count and a Host or token must match byte for byte.
  std::vector<std::pair<std::string, std::string>> koepfe;

  // The first value of header `name` (any case), if sent.
  const std::string* Kopf(std::string_view name) const;
  size_t Anzahl(std::string_view name) const;
};

class Strom final : public httplib::Stream {
 public:
  Strom(Verbindung& v, std::chrono::milliseconds schreibFrist) : v_(v), schreibFrist_(schreibFrist) {}

  // Starts the header phase of the next request.
  void BeginneKopf(Stetig::time_point frist);
  // Bytes already read from the socket but not yet handed on.
  bool HatGepuffert() const { return pos_ < laenge_; }

  bool is_readable() const override;
  bool is_writable() const override;
  ssize_t read(char* ptr, size_t size) override;
  ssize_t write(const char* ptr, size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  socket_t socket() const override { return v_.fd; }

 private:
  bool fuelle();

  Verbindung& v_;
  std::chrono::milliseconds schreibFrist_;
  char puffer_[4096];
  size_t pos_ = 0, laenge_ = 0;
  void zeileFertig();

  // Header phase: bytes so far, the current line's length, lines done,
  // the current line (while it is not too long).
  size_t kopfBytes_ = 0, zeilenLaenge_ = 0, zeilen_ = 0;
  std::string zeile_;
};

// The connection threads. A connection beyond `max` (running or queued)
// runs at once on the accepting thread with `Abweisen()` true, so that it
// is closed without a thread of its own. Threads start as needed and live
// until `shutdown`, which joins them; `vorEnde` runs first.
class Pool final : public httplib::TaskQueue {
 public:
  Pool(int max, std::function<void()> vorEnde) : max_(max), vorEnde_(std::move(vorEnde)) {}
  ~Pool() override;
  void enqueue(std::function<void()> fn) override;
  void shutdown() override;
  static bool Abweisen();

 private:
  void arbeite();

  const int max_;
  std::function<void()> vorEnde_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> auftraege_;
  std::vector<std::thread> threads_;
  int belegt_ = 0;  // queued and running
  int frei_ = 0;    // threads waiting for work
  bool ende_ = false;
};

}  // namespace norva::ui
