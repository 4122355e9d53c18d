// Small text helpers shared by many packages (ASCII case, trimming,
// splitting, hexadecimal).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norva::basis {

// ASCII lower/upper case; bytes >= 0x80 are left alone.
std::string Klein(std::string_view s);
std::string Gross(std::string_view s);
bool GleichOhneGross(std::string_view a, std::string_view b);
bool BeginntMit(std::string_view s, std::string_view prefix);
bool EndetMit(std::string_view s, std::string_view suffix);
// Removes ASCII white space (space, \t, \n, \v, \f, \r) at both ends.
std::string_view Trimme(std::string_view s);
// Splits at every occurrence of `trenner`; an empty input gives one empty piece.
std::vector<std::string> Teile(std::string_view s, char trenner);

// Lower-case hexadecimal of the bytes.
std::string Hex(std::string_view bytes);
std::string Hex(const uint8_t* p, size_t n);
// Decodes hexadecimal (either case); nothing for odd length or a bad digit.
std::optional<std::string> AusHex(std::string_view hex);

// Decimal parse of the whole text into a signed 64-bit value (optional
// leading sign), nothing on any other character or overflow.
std::optional<int64_t> ParseInt(std::string_view s);

// Appends code point `cp` (at most U+10FFFF) to `aus` in UTF-8.
void Utf8Anhaengen(std::string& aus, uint32_t cp);

}  // namespace norva::basis
