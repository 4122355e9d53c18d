// The built-in signature data that ships inside the program: one test hash
// and the built-in rule file.
#pragma once

#include <map>
#include <string>

namespace norva::signaturen::eingebettet {

// Lower-case hexadecimal SHA-256 → detection name.
const std::map<std::string, std::string>& Hashes();

// The decompressed built-in rule file. Empty if the compressed data has no
// valid gzip header; if decompression stops early, what was decompressed so
// far.
std::string Regeln();

// Inflates gzip data (the same rules as Regeln, for any input).
std::string Entpacke(const unsigned char* daten, size_t laenge);

}  // namespace norva::signaturen::eingebettet
