// De-duplication of findings: a finding key ("path|sha256") counts as new
// unless it was handled less than `fenster` ago. The map is emptied once it
// holds more than `hoechstens` keys, so its memory stays bounded; a repeat
// of an earlier finding is then handled again. Not thread-safe: the agent
// holds its lock around each call.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <string>

#include "agent/basis/zeit.h"

namespace norva::dienst {

class Entdoppler {
 public:
  Entdoppler(std::chrono::nanoseconds fenster, size_t hoechstens) : fenster_(fenster), max_(hoechstens) {}

  // True (and the key is noted with `jetzt`) when the key was not handled
  // within the window; false for a repeat.
  bool Neu(const std::string& schluessel, basis::Zeitpunkt jetzt) {
    auto it = m_.find(schluessel);
    if (it != m_.end() && jetzt - it->second < fenster_) return false;
    Merke(schluessel, jetzt);
    return true;
  }
  // Notes a key as handled now (a restored file is not handled again).
  void Merke(const std::string& schluessel, basis::Zeitpunkt jetzt) {
    m_[schluessel] = jetzt;
    if (m_.size() > max_) m_.clear();
  }
  size_t Groesse() const { return m_.size(); }

 private:
  std::chrono::nanoseconds fenster_;
  size_t max_;
  std::map<std::string, basis::Zeitpunkt> m_;
};

}  // namespace norva::dienst
