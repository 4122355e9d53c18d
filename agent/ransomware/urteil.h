// The decoy's content and the judgement of a changed file's first bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace norva::ransomware {

// Bytes read to judge a file, at most.
inline constexpr size_t kLeseGrenze = 65536;
// Files shorter than this are never judged encrypted.
inline constexpr size_t kMindestLaenge = 512;
// Shannon entropy, bits per byte, at or above which data counts as encrypted.
inline constexpr double kEntropieSchwelle = 7.6;

// The fixed content of every decoy: a notice in German and in English and
// 200 lines of ordinary office words (about 15 KB).
const std::string& KoederInhalt();

// Whether `kopf` begins with the header of a format that is dense by
// nature (archives, media, documents, executables, databases).
bool BekanntesFormat(std::string_view kopf);

// Whether the first bytes of a file (up to kLeseGrenze) look encrypted:
// long enough, no known format, entropy at or above the threshold.
bool Verschluesselt(std::string_view kopf);

}  // namespace norva::ransomware
