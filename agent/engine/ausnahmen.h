// Exclusions: paths, extensions, own directories.
#pragma once

#include <string>

namespace norva::engine {

struct Optionen;

// True if the path must not be checked under the options.
bool ausgenommen(const std::string& pfad, const Optionen& opt);

}  // namespace norva::engine
