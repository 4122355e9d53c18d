// The daemon's TCP exchange on Linux, and the check who owns its listener.
//
// The owner comes from the kernel's socket tables (/proc/net/tcp and tcp6):
// the uid column of a socket is the account that created it. It is read
// when the daemon is found and again after every connect, before a single
// byte is sent; a listener of any account but root and "clamav" on the
// port makes the connection count as failed.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "agent/basis/datei.h"
#include "agent/engine/clamav.h"
#include "agent/system/tcp.h"

namespace norva::engine {
namespace {

using basis::Fehler;
using basis::Uhr;

// Upper bound on a daemon answer in bytes. lies checks it after appending each piece, so an answer
// of exactly 4096 bytes still passes and 4097 is refused.
constexpr size_t kAntwortHoechstens = 4096;
// Payload bytes in one INSTREAM chunk. On the wire each chunk is these bytes plus a 4-byte length
// prefix.
constexpr size_t kStueck = 65536;
// Longest single poll wait. It lets warte notice a cancelled context within about 100 ms even when
// the deadline is far off.
constexpr auto kScheibe = std::chrono::milliseconds(100);

// A given list replaces the default entirely. Otherwise uid 0 is trusted, plus the uid of a
// "clamav" account if the password database has one, so on a host without that account only root
// counts.
std::vector<uint32_t> vertrauteKonten(const std::optional<std::vector<uint32_t>>& vorgabe) {
  if (vorgabe) return *vorgabe;
  std::vector<uint32_t> v{0};
  std::array<char, 4096> puffer{};
  passwd pw{};
  passwd* treffer = nullptr;
  // getpwnam_r returns 0 with a null result when the name is absent, so only a found entry adds a
  // uid.
  if (::getpwnam_r("clamav", &pw, puffer.data(), puffer.size(), &treffer) == 0 && treffer) {
    v.push_back(static_cast<uint32_t>(treffer->pw_uid));
  }
  return v;
}

// Reads the kernel's tcp tables fresh on each call, so the owner is judged at this moment and not
// when the daemon was first found.
bool eigentuemerVertraut(uint16_t port, std::optional<uint16_t> eigenerPort,
                         const std::optional<std::vector<uint32_t>>& vorgabe) {
  return system::LauscherVertraut(system::LiesTcpTabellen(), port, eigenerPort, vertrauteKonten(vorgabe));
}

// Waits for `ereignis` on `fd` until `frist` or the end of `ctx`.
basis::Status warte(const basis::Kontext& ctx, int fd, short ereignis, Uhr::time_point frist) {
  // Waits in slices of at most kScheibe and rechecks the context and the deadline before each one.
  // For example, a deadline 250 ms away gives polls of 100, 100 and 50 ms.
  for (;;) {
    if (auto f = ctx.Fehler()) return *f;
    auto jetzt = Uhr::now();
    if (jetzt >= frist) return ErrZeitlimit;
    auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(frist - jetzt);
    // A remainder under 1 ms is rounded up to 1, so the last slice still waits briefly instead of
    // returning at once.
    int ms = static_cast<int>(std::min<std::chrono::milliseconds>(rest, kScheibe).count());
    pollfd p{fd, ereignis, 0};
    int r = ::poll(&p, 1, ms < 1 ? 1 : ms);
    // Any returned event counts as ready, error and hang-up included. The caller's next send, recv
    // or getsockopt then reports the real error.
    if (r > 0) return basis::Status::Ok();
    // A timeout (r == 0) or EINTR loops back to check the context and the deadline again.
    if (r < 0 && errno != EINTR) return basis::SystemFehler("clamd: poll", errno);
  }
}

// A connected socket to 127.0.0.1:port whose daemon is trusted.
basis::Resultat<basis::Fd> verbinde(const basis::Kontext& ctx, uint16_t port,
                                    std::chrono::milliseconds dauer,
                                    const std::optional<std::vector<uint32_t>>& vertraut) {
  // The socket is non-blocking, so connect, send and recv never block past the deadline and always
  // go through warte.
  basis::Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.ok()) return basis::SystemFehler("clamd: socket", errno);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    // On a non-blocking socket a pending connect reports EINPROGRESS. The socket becoming writable
    // marks completion, and SO_ERROR holds the outcome.
    if (errno != EINPROGRESS) return basis::SystemFehler("clamd: verbinden", errno);
    basis::Status s = warte(ctx, fd.get(), POLLOUT, Uhr::now() + dauer);
    if (!s.ok()) return Fehler::Mit("clamd: verbinden", s.fehler());
    int fehler = 0;
    socklen_t len = sizeof fehler;
    // If getsockopt itself fails, its errno is taken as the connect error.
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &fehler, &len) != 0) fehler = errno;
    if (fehler != 0) return basis::SystemFehler("clamd: verbinden", fehler);
  }
  sockaddr_in eigen{};
  socklen_t len = sizeof eigen;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&eigen), &len) != 0) {
    return basis::SystemFehler("clamd: getsockname", errno);
  }
  // The owner check comes after the connection exists and before any byte is sent. That catches a
  // listener that took the port after the daemon was found.
  if (!eigentuemerVertraut(port, ntohs(eigen.sin_port), vertraut)) return ErrClamdNichtVertraut;
  return fd;
}

basis::Status sende(const basis::Kontext& ctx, int fd, std::string_view daten,
                    Uhr::time_point frist) {
  while (!daten.empty()) {
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE that would end the
    // process. A partial send drops only the bytes already written.
    ssize_t n = ::send(fd, daten.data(), daten.size(), MSG_NOSIGNAL);
    if (n > 0) {
      daten.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      basis::Status s = warte(ctx, fd, POLLOUT, frist);
      if (!s.ok()) return Fehler::Mit("clamd: senden", s.fehler());
      continue;
    }
    // A send that returns 0 for non-empty data is reported as EPIPE.
    return basis::SystemFehler("clamd: senden", n < 0 ? errno : EPIPE);
  }
  return basis::Status::Ok();
}

std::string laenge(uint32_t n) {
  // Big-endian 4-byte length that prefixes an INSTREAM chunk. For example, 18928 becomes the bytes
  // 00 00 49 F0.
  uint32_t be = htonl(n);
  return std::string(reinterpret_cast<const char*>(&be), 4);
}

// Reads up to the first 00 byte or the end of the connection, at most 4 KiB.
basis::Resultat<std::string> lies(const basis::Kontext& ctx, int fd, Uhr::time_point frist) {
  std::string antwort;
  std::array<char, 1024> puffer{};
  for (;;) {
    ssize_t n = ::recv(fd, puffer.data(), puffer.size(), 0);
    if (n > 0) {
      std::string_view stueck(puffer.data(), static_cast<size_t>(n));
      // Only the text before the first 00 byte is kept. The rest of that piece and anything after
      // it are dropped.
      size_t null = stueck.find('\0');
      antwort.append(stueck.substr(0, null));
      if (antwort.size() > kAntwortHoechstens) return ErrClamdAntwortZuLang;
      if (null != std::string_view::npos) break;
      continue;
    }
    if (n == 0) break;
    if (errno == EINTR) continue;
    // On a timeout or cancellation the part already received is returned as the answer. It is an
    // error only when nothing arrived.
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      basis::Status s = warte(ctx, fd, POLLIN, frist);
      if (s.ok()) continue;
      if (antwort.empty()) return Fehler::Mit("clamd: lesen", s.fehler());
      break;
    }
    if (antwort.empty()) return basis::SystemFehler("clamd: lesen", errno);
    break;
  }
  while (!antwort.empty() && (antwort.back() == '\0' || antwort.back() == '\n')) antwort.pop_back();
  return antwort;
}

}  // namespace

bool ClamdErreichbar(uint16_t port, std::chrono::milliseconds frist,
                     const std::optional<std::vector<uint32_t>>& vertraut) {
  // Only connects and checks the owner; no byte is sent. It uses the background context, so only
  // the deadline can stop it.
  return verbinde(basis::Kontext::Hintergrund(), port, frist, vertraut).ok();
}

basis::Resultat<std::string> ClamdAustausch(const basis::Kontext& ctx, const ClamAVEinstellungen& e,
                                            std::string_view wort, const Inhaltsleser* inhalt) {
  auto fd = verbinde(ctx, e.port, e.verbindeFrist, e.vertraut);
  if (!fd.ok()) return fd.fehler();
  // The exchange deadline starts after the connect, so time spent connecting does not reduce the
  // time for sending and reading.
  const Uhr::time_point frist = Uhr::now() + e.austauschFrist;

  // The leading 'z' selects the 00-terminated command form. For example, "PING" is sent as "zPING"
  // followed by 00.
  std::string kopf = "z";
  kopf.append(wort);
  kopf.push_back('\0');
  if (auto s = sende(ctx, fd->get(), kopf, frist); !s.ok()) return s.fehler();
  if (inhalt) {
    // The first 4 bytes are kept free for the length prefix, so each chunk goes out in one send
    // together with its data.
    std::string stueck(kStueck + 4, '\0');
    for (;;) {
      auto n = (*inhalt)(stueck.data() + 4, kStueck);
      if (!n.ok()) return Fehler::Mit("clamd: Inhalt lesen", n.fehler());
      // The reader's count is clamped to kStueck. A reader that returns 0 sends the zero-length
      // chunk that ends the stream, and the loop stops after it.
      size_t len = std::min(*n, kStueck);
      std::string l = laenge(static_cast<uint32_t>(len));
      std::memcpy(stueck.data(), l.data(), 4);
      if (auto s = sende(ctx, fd->get(), std::string_view(stueck.data(), len + 4), frist); !s.ok()) {
        return s.fehler();
      }
      if (len == 0) break;
    }
  }
  return lies(ctx, fd->get(), frist);
}

basis::Resultat<std::string> ClamdPruefeDatei(const basis::Kontext& ctx, const ClamAVEinstellungen& e,
                                              const std::string& pfad) {
  // Non-blocking, so that a FIFO put in the file's place cannot hold the
  // check; only regular files are sent.
  basis::Fd fd(::open(pfad.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  // An open, stat or type failure returns before the daemon is contacted.
  if (!fd.ok()) return basis::SystemFehler("clamav: öffnen " + pfad, errno);
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return basis::SystemFehler("clamav: stat " + pfad, errno);
  if (!S_ISREG(st.st_mode)) return Fehler::Neu("clamav: keine reguläre Datei: " + pfad);
  // The lambda holds the plain descriptor number. This works because fd stays open until
  // ClamdAustausch has returned.
  int ziel = fd.get();
  Inhaltsleser leser = [ziel](char* p, size_t n) -> basis::Resultat<size_t> {
    for (;;) {
      ssize_t r = ::read(ziel, p, n);
      if (r >= 0) return static_cast<size_t>(r);
      // Reads interrupted by a signal are retried; any other read error ends the exchange through
      // ClamdAustausch.
      if (errno != EINTR) return basis::SystemFehler("lesen", errno);
    }
  };
  return ClamdAustausch(ctx, e, "INSTREAM", &leser);
}

}  // namespace norva::engine
