// The decoy list file: a JSON array of the decoy paths.
//
// Paths are bytes, and a user may give a folder a name that is not valid
// UTF-8. A general JSON writer would replace such bytes and the decoy could
// no longer be found for removal, so the list is written and read here:
// bytes from 0x80 up stand in the text as they are, everything else is
// escaped as JSON demands. The reader takes any JSON array of texts
// (\uXXXX escapes included) and refuses everything else.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norva::ransomware {

// Entries of a decoy list read at most; a longer list is refused.
inline constexpr size_t kMaxListe = 100000;

std::string ListeText(const std::vector<std::string>& pfade);

// The paths of a list; nothing for a damaged or oversized one.
std::optional<std::vector<std::string>> LiesListe(std::string_view text);

}  // namespace norva::ransomware
