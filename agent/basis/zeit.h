// RFC 3339 times.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace norva::basis {

using Zeitpunkt = std::chrono::system_clock::time_point;

// Local time with zone offset and up to nine fractional digits, trailing
// zeros dropped: 2026-12-15T14:03:07.5+01:00.
std::string Rfc3339Nano(Zeitpunkt t);
// UTC without fractions: 2026-12-15T13:03:07Z.
std::string Rfc3339Utc(Zeitpunkt t);
// Parses either form (any offset, "Z", optional fraction).
std::optional<Zeitpunkt> ParseRfc3339(std::string_view s);

}  // namespace norva::basis
