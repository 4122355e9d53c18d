// The agent's local HTTP server on the loopback address.
//
// It serves the browser application behind a session that a one-time code
// opens, a JSON API for that application under "/api/" (session cookie and
// CSRF token) and a JSON API under "/lokal/" for the command line and the
// session helper (bearer tokens: the local one, readable by every local
// user, and the admin one). Every action goes to the agent through `Kern`.
//
// Ownership and threads: the `Server` keeps the sessions and one-time codes
// in memory; they survive a failed `Lauf`, so the agent retries with the
// same object. `Lauf` runs in the caller's thread, owns every connection
// thread and joins them all before it returns. `NeuerCode` and `Adresse` may
// be called from any thread, also while `Lauf` runs. `Kern` must outlive the
// server, and its operations are called from many request threads at once.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "agent/basis/fehler.h"
#include "agent/basis/kontext.h"
#include "agent/ui/kern.h"

namespace norva::ui {

// The program's fixed port.
inline constexpr int kPort = 47811;

// Settings. The program uses the defaults; tests shorten the limits so that
// they need not wait for them.
struct Optionen {
  // TCP port on 127.0.0.1; the Host and Origin checks follow it.
  int Port = kPort;
  // The wall clock for session and code expiry; empty means the system clock.
  std::function<std::chrono::system_clock::time_point()> Uhr;
  // Connection threads, and so open connections: one more is closed at once.
  int MaxVerbindungen = 128;
  // Long polls waiting at once: one more gets 503 "ausgelastet".
  int MaxLangePolls = 64;
  // From the first byte of a request to the end of its headers, in total.
  std::chrono::milliseconds KopfFrist{10'000};
  // From the start of a request body to its end, in total.
  std::chrono::milliseconds KoerperFrist{10'000};
  // How long a kept-alive connection may wait for its next request.
  std::chrono::milliseconds Leerlauf{60'000};
  // How long a long poll on "/lokal/meldungen" waits for news.
  std::chrono::milliseconds LangePoll{25'000};
  // After the context ends: how long running requests may still finish
  // before their connections are shut down.
  std::chrono::milliseconds StoppFrist{2'000};
};

class Server {
 public:
  // A server for `kern` with the run's local and admin tokens and empty
  // session and code maps. Nothing listens before `Lauf`.
  static std::unique_ptr<Server> Neu(Kern& kern, std::string lokal, std::string admin, Optionen o = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // "127.0.0.1:" and the port.
  const std::string& Adresse() const;

  // Serves until `ctx` ends (then Ok, after every connection thread has
  // returned, at most about `StoppFrist` later) or listening or serving
  // fails (then that error; a taken port fails at once).
  basis::Status Lauf(const basis::Kontext& ctx);

  // A new one-time sign-in code valid for `lebensdauer`.
  std::string NeuerCode(std::chrono::seconds lebensdauer);

  struct Innen;  // request handling, in server.cpp

 private:
  Server(Kern& kern, std::string lokal, std::string admin, Optionen o);
  std::unique_ptr<Innen> d_;
};

}  // namespace norva::ui
