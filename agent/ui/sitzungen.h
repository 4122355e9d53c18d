// One-time sign-in codes and browser sessions, in memory only.
//
// A code opens exactly one session; a session lasts 12 hours from its
// creation and is not extended by use. Expired entries are purged at every
// insert, and each map keeps at most `kMaxEintraege` (the oldest goes), so a
// caller that asks for codes in a loop cannot grow the process. All methods
// are thread-safe; the lock covers only the map work.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace norva::ui {

inline constexpr size_t kMaxEintraege = 256;
inline constexpr std::chrono::hours kSitzungsDauer{12};

class Sitzungen {
 public:
  using Zeit = std::chrono::system_clock::time_point;
  // `uhr` empty: the system clock.
  explicit Sitzungen(std::function<Zeit()> uhr);

  // A new code valid for `dauer`; empty only if the random source failed.
  std::string NeuerCode(std::chrono::seconds dauer);

  struct Neu {
    std::string id;
    std::string csrf;
  };
  // Uses up `code` whatever the outcome; a new session when it was known
  // and not expired.
  std::optional<Neu> Einloesen(const std::string& code);

  // The CSRF token of the live session `id`; an expired one is removed.
  std::optional<std::string> Csrf(const std::string& id);

 private:
  struct Sitzung {
    std::string csrf;
    Zeit bis;
    uint64_t folge;  // insertion order, to find the oldest
  };
  struct Code {
    Zeit bis;
    uint64_t folge;
  };
  Zeit jetzt() const;

  std::function<Zeit()> uhr_;
  std::mutex mu_;
  std::map<std::string, Sitzung> sitzungen_;
  std::map<std::string, Code> codes_;
  uint64_t folge_ = 0;
};

// 24 random bytes as URL-safe Base64 without padding (32 characters);
// empty if the random source failed.
std::string Zufall();

}  // namespace norva::ui
