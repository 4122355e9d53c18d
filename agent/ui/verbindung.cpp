/*
 * Adapts a socket to the HTTP library's stream interface. Strom reads through its own buffer
 * against a per-request deadline, filters the header block as it passes and records each header
 * line in the Verbindung, and writes under its own timeout. Pool runs the library's tasks on a
 * bounded set of threads; when every slot is taken it runs the task on the caller's thread and
 * sets a thread-local flag that Abweisen reports meanwhile.
 */
#include "agent/ui/verbindung.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "agent/basis/text.h"

namespace norva::ui {

namespace {

// Set only while enqueue runs a job inline; thread-local, so jobs on other threads never see it.
thread_local bool tlAbweisen = false;

// Milliseconds until `frist` for poll, at least 0, at most a minute so that
// a far deadline does not overflow.
int restMs(Stetig::time_point frist) {
  auto jetzt = Stetig::now();
  if (frist <= jetzt) return 0;
  // Rounding up means 0.4 ms left polls for 1 ms rather than 0, which would spin.
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(frist - jetzt).count();
  return static_cast<int>(std::min<long long>(ms, 60'000));
}

bool warteAuf(int fd, short ereignis, Stetig::time_point frist) {
  for (;;) {
    pollfd p{fd, ereignis, 0};
    int r = ::poll(&p, 1, restMs(frist));
    // Any event counts, errors and hang-ups included; the following recv or send then reports
    // them.
    if (r > 0) return true;
    if (r < 0 && errno == EINTR) continue;
    // An early zero from the one-minute cap loops until the real deadline.
    if (r == 0 && Stetig::now() < frist) continue;
    return false;
  }
}

void adresse(int fd, bool lokal, std::string& ip, int& port) {
  sockaddr_storage a{};
  socklen_t n = sizeof(a);
  int r = lokal ? ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n)
                : ::getpeername(fd, reinterpret_cast<sockaddr*>(&a), &n);
  // On failure `ip` and `port` keep what the caller passed; for another address family `ip`
  // becomes empty and `port` stays.
  if (r != 0) return;
  char text[INET6_ADDRSTRLEN] = {};
  if (a.ss_family == AF_INET) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&a);
    ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof(text));
    port = ntohs(v4->sin_port);
  } else if (a.ss_family == AF_INET6) {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&a);
    ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof(text));
    port = ntohs(v6->sin6_port);
  }
  ip = text;
}

}  // namespace

const std::string* Verbindung::Kopf(std::string_view name) const {
  for (const auto& [n, w] : koepfe) {
    // First match in arrival order, ignoring case; the pointer is into `koepfe` and dies when
    // BeginneKopf clears it.
    if (basis::GleichOhneGross(n, name)) return &w;
  }
  return nullptr;
}

size_t Verbindung::Anzahl(std::string_view name) const {
  size_t n = 0;
  // Counts duplicates: two Host lines give 2.
  for (const auto& k : koepfe) n += basis::GleichOhneGross(k.first, name) ? 1 : 0;
  return n;
}

// Runs before each request's header block so the limits and collected lines restart; bytes still
// buffered from the previous request stay.
void Strom::BeginneKopf(Stetig::time_point frist) {
  v_.frist = frist;
  v_.koepfe.clear();
  kopfBytes_ = zeilenLaenge_ = zeilen_ = 0;
  zeile_.clear();
}

// Keeps a header line as sent, split the way the library splits it: name
// up to the colon, value without blanks and tabs at either end.
void Strom::zeileFertig() {
  bool vollstaendig = zeilenLaenge_ <= kMaxKopfZeile;
  // Kept only if it is not the request line, was not cut short, ends in CRLF and has a non-empty
  // name before the colon.
  if (zeilen_ > 0 && vollstaendig && zeile_.size() >= 2 && zeile_.compare(zeile_.size() - 2, 2, "\r\n") == 0) {
    std::string_view z(zeile_.data(), zeile_.size() - 2);
    size_t dp = z.find(':');
    if (dp != std::string_view::npos && dp > 0) {
      std::string_view wert = z.substr(dp + 1);
      while (!wert.empty() && (wert.front() == ' ' || wert.front() == '\t')) wert.remove_prefix(1);
      while (!wert.empty() && (wert.back() == ' ' || wert.back() == '\t')) wert.remove_suffix(1);
      v_.koepfe.emplace_back(std::string(z.substr(0, dp)), std::string(wert));
    }
  }
  ++zeilen_;
  zeilenLaenge_ = 0;
  zeile_.clear();
}

bool Strom::is_readable() const {
  // Buffered bytes count as readable without touching the socket.
  if (HatGepuffert()) return true;
  pollfd p{v_.fd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

bool Strom::is_writable() const { return warteAuf(v_.fd, POLLOUT, Stetig::now() + schreibFrist_); }

bool Strom::fuelle() {
  if (!warteAuf(v_.fd, POLLIN, v_.frist)) return false;
  for (;;) {
    ssize_t n = ::recv(v_.fd, puffer_, sizeof(puffer_), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    // Refills only when empty, so the new chunk starts at position 0.
    pos_ = 0;
    laenge_ = static_cast<size_t>(n);
    return true;
  }
}

ssize_t Strom::read(char* ptr, size_t size) {
  if (size == 0) return 0;
  for (;;) {
    if (!HatGepuffert()) {
      // -1 once the deadline has passed; a failed refill, including a deadline reached while
      // waiting, gives 0.
      if (Stetig::now() >= v_.frist) return -1;
      if (!fuelle()) return 0;
    }
    if (v_.phase != Phase::Kopf) {
      size_t n = std::min(size, laenge_ - pos_);
      std::memcpy(ptr, puffer_ + pos_, n);
      pos_ += n;
      return static_cast<ssize_t>(n);
    }
    // Header phase: drop the tail of an overlong line (after the request
    // line, which the library limits itself) together with its CR, so that
    // the library skips the line instead of refusing the request.
    size_t geliefert = 0;
    while (geliefert < size && HatGepuffert()) {
      char c = puffer_[pos_++];
      if (++kopfBytes_ > kMaxKopf) return -1;
      // With a limit of 8, "X-Lang: abcdefghij\r\n" passes "X-Lang: " and then only "\n".
      bool weg = zeilen_ > 0 && zeilenLaenge_ >= kMaxKopfZeile && c != '\n';
      ++zeilenLaenge_;
      if (zeilenLaenge_ <= kMaxKopfZeile || c == '\n') zeile_ += c;
      if (!weg) ptr[geliefert++] = c;
      if (c == '\n') zeileFertig();
    }
    // If every buffered byte was dropped, loop to refill, since returning 0 would mean end of
    // stream.
    if (geliefert > 0) return static_cast<ssize_t>(geliefert);
  }
}

ssize_t Strom::write(const char* ptr, size_t size) {
  size_t ganz = 0;
  auto frist = Stetig::now() + schreibFrist_;
  while (ganz < size) {
    // MSG_DONTWAIT plus a poll on EAGAIN holds the whole write, not each send, to one
    // schreibFrist_.
    ssize_t n = ::send(v_.fd, ptr + ganz, size - ganz, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      ganz += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!warteAuf(v_.fd, POLLOUT, frist)) return -1;
    } else {
      return -1;
    }
  }
  return static_cast<ssize_t>(ganz);
}

void Strom::get_remote_ip_and_port(std::string& ip, int& port) const { adresse(v_.fd, false, ip, port); }
void Strom::get_local_ip_and_port(std::string& ip, int& port) const { adresse(v_.fd, true, ip, port); }

Pool::~Pool() { shutdown(); }

bool Pool::Abweisen() { return tlAbweisen; }

void Pool::enqueue(std::function<void()> fn) {
  {
    std::lock_guard l(mu_);
    // Beyond `max_` jobs queued or running, or after shutdown, the job runs inline below.
    if (belegt_ < max_ && !ende_) {
      ++belegt_;
      auftraege_.push_back(std::move(fn));
      // A waiting thread counts until it has taken a job, so compare the
      // queue with the waiting threads, not the waiting threads with 0.
      if (static_cast<int>(auftraege_.size()) > frei_ && static_cast<int>(threads_.size()) < max_) {
        threads_.emplace_back([this] { arbeite(); });
      }
      cv_.notify_one();
      return;
    }
  }
  tlAbweisen = true;
  fn();
  tlAbweisen = false;
}

void Pool::arbeite() {
  std::unique_lock l(mu_);
  for (;;) {
    ++frei_;
    cv_.wait(l, [&] { return !auftraege_.empty() || ende_; });
    --frei_;
    // Empty after waking can only mean `ende_`; jobs still queued are drained first because the
    // predicate holds while any remain.
    if (auftraege_.empty()) return;
    auto fn = std::move(auftraege_.front());
    auftraege_.pop_front();
    l.unlock();
    fn();
    l.lock();
    // The slot is freed only after the job ends, so `belegt_` counts queued and running jobs.
    --belegt_;
  }
}

void Pool::shutdown() {
  {
    std::lock_guard l(mu_);
    // A repeat call returns once the threads have been joined.
    if (ende_ && threads_.empty()) return;
    ende_ = true;
  }
  // `vorEnde_` runs outside the lock, before the workers are woken to leave.
  if (vorEnde_) vorEnde_();
  cv_.notify_all();
  for (auto& t : threads_) t.join();
  threads_.clear();
}

}  // namespace norva::ui
