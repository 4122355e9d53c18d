// The interpretation of the Windows version values; pure, so it is built and
// tested on every platform.
#include "agent/basis/text.h"
#include "agent/system/system.h"

namespace norva::system {

NameVersion osNameVersion(const WindowsWerte& w) {
  if (!w.Geoeffnet) return {"Windows", ""};
  std::string name = w.ProductName;
  auto build = basis::ParseInt(w.CurrentBuild);
  if (build && *build > 21999) {
    auto p = name.find("Windows 10");
    if (p != std::string::npos) name.replace(p, 10, "Windows 11");
  }
  if (!w.DisplayVersion.empty()) name += " " + w.DisplayVersion;
  std::string version = std::to_string(w.Major) + "." + std::to_string(w.Minor) + "." + w.CurrentBuild + "." +
                        std::to_string(w.UBR);
  return {name, version};
}

}  // namespace norva::system
