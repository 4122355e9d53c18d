/*
 * Issues random tokens and keeps codes and sessions in two maps under one mutex `mu_`. The shared
 * counter `folge_` stamps every insert into either map, which is what `aufraeumen` uses to find
 * the oldest entry.
 */
#include "agent/ui/sitzungen.h"

#include "agent/basis/krypto.h"

namespace norva::ui {

std::string Zufall() {
  auto b = basis::Zufall(24);
  // A failed random source yields the empty string, which every caller treats as failure rather
  // than as a token.
  if (!b.ok()) return "";
  return basis::Base64Url(*b);
}

namespace {

// Drops the expired entries and, when the map is full, the oldest ones.
template <typename M, typename T>
void aufraeumen(M& m, T jetzt) {
  std::erase_if(m, [&](const auto& e) { return e.second.bis <= jetzt; });
  // `>=` makes room for the insert that follows, so the map never exceeds kMaxEintraege; the scan
  // is linear because the map is ordered by key, not by age.
  while (m.size() >= kMaxEintraege) {
    auto aeltester = m.begin();
    for (auto it = m.begin(); it != m.end(); ++it) {
      if (it->second.folge < aeltester->second.folge) aeltester = it;
    }
    m.erase(aeltester);
  }
}

}  // namespace

Sitzungen::Sitzungen(std::function<Zeit()> uhr) : uhr_(std::move(uhr)) {}

Sitzungen::Zeit Sitzungen::jetzt() const { return uhr_ ? uhr_() : std::chrono::system_clock::now(); }

std::string Sitzungen::NeuerCode(std::chrono::seconds dauer) {
  std::string code = Zufall();
  if (code.empty()) return code;
  // The clock is read before locking, so an injected clock never runs while `mu_` is held.
  Zeit t = jetzt();
  std::lock_guard l(mu_);
  aufraeumen(codes_, t);
  codes_[code] = Code{t + dauer, ++folge_};
  return code;
}

std::optional<Sitzungen::Neu> Sitzungen::Einloesen(const std::string& code) {
  Zeit t = jetzt();
  {
    std::lock_guard l(mu_);
    auto it = codes_.find(code);
    if (it == codes_.end()) return std::nullopt;
    // Expiry is exclusive: a code made at t with 60 s is dead at exactly t + 60 s.
    bool gueltig = it->second.bis > t;
    codes_.erase(it);
    if (!gueltig) return std::nullopt;
  }
  // Tokens are drawn outside the lock; if either fails, the code is already spent and no session
  // exists.
  Neu n{Zufall(), Zufall()};
  if (n.id.empty() || n.csrf.empty()) return std::nullopt;
  std::lock_guard l(mu_);
  aufraeumen(sitzungen_, t);
  sitzungen_[n.id] = Sitzung{n.csrf, t + kSitzungsDauer, ++folge_};
  return n;
}

std::optional<std::string> Sitzungen::Csrf(const std::string& id) {
  Zeit t = jetzt();
  std::lock_guard l(mu_);
  auto it = sitzungen_.find(id);
  if (it == sitzungen_.end()) return std::nullopt;
  if (it->second.bis <= t) {
    sitzungen_.erase(it);
    return std::nullopt;
  }
  return it->second.csrf;
}

}  // namespace norva::ui
