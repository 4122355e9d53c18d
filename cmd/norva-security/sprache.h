// The process language for the command line's texts.
#pragma once

#include <string>

namespace norva::cmd {

// The German text when the process language is German, else the English one.
std::string W(const std::string& de, const std::string& en);

}  // namespace norva::cmd
