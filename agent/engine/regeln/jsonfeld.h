// Typed reads of rule-file members. A missing or null member leaves the
// target untouched; a member of the wrong JSON type is an error naming it.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "agent/basis/fehler.h"
#include "agent/basis/json.h"

namespace norva::engine::regeln::jsonfeld {

// The message is the member name, ": ", the expected kind and " erwartet".
inline basis::Fehler falsch(std::string_view name, const char* erwartet) {
  return basis::Fehler::Neu(std::string(name) + ": " + erwartet + " erwartet");
}

// Returns an empty status both when the member is absent or null and when it was read; only a read
// sets *da, so callers can tell the two apart.
inline basis::Status Text(const basis::Json& o, std::string_view name, std::string& ziel, bool* da = nullptr) {
  const basis::Json* m = basis::Mitglied(o, name);
  if (!m || m->is_null()) return {};
  if (!m->is_string()) return falsch(name, "Text");
  ziel = m->get<std::string>();
  if (da) *da = true;
  return {};
}

inline basis::Status Bool(const basis::Json& o, std::string_view name, bool& ziel) {
  const basis::Json* m = basis::Mitglied(o, name);
  if (!m || m->is_null()) return {};
  if (!m->is_boolean()) return falsch(name, "true oder false");
  ziel = m->get<bool>();
  return {};
}

// An unsigned number above INT64_MAX is rejected instead of wrapping, signed integers are taken as
// they are, and anything else is an error. *da is set only after a value was stored.
inline basis::Status Int(const basis::Json& o, std::string_view name, int64_t& ziel, bool* da = nullptr) {
  const basis::Json* m = basis::Mitglied(o, name);
  if (!m || m->is_null()) return {};
  if (m->is_number_unsigned()) {
    uint64_t u = m->get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return falsch(name, "ganze Zahl");
    ziel = static_cast<int64_t>(u);
  } else if (m->is_number_integer()) {
    ziel = m->get<int64_t>();
  } else {
    return falsch(name, "ganze Zahl");
  }
  if (da) *da = true;
  return {};
}

}  // namespace norva::engine::regeln::jsonfeld
