/*
 * String rules for quarantine locations: splitting a path into folder and name, numbering names
 * that are taken, and joining them again, with no system calls.
 */
#include "agent/quarantaene/ort.h"

#include "agent/quarantaene/quarantaene.h"

namespace norva::quarantaene {

basis::Resultat<OrtTeile> TeilePfad(const std::string& pfad) {
  if (pfad.empty() || pfad[0] != '/' || pfad.find('\0') != std::string::npos) {
    return basis::Fehler::Mit(pfad, ErrPfadNichtAbsolut);
  }
  // A slash is always found, since the path starts with one; "/x/" leaves an empty name and fails.
  const size_t p = pfad.find_last_of('/');
  OrtTeile t;
  t.Name = pfad.substr(p + 1);
  if (t.Name.empty() || t.Name == "." || t.Name == "..") {
    return basis::Fehler::Mit(pfad, ErrKeineRegulaereDatei);
  }
  // A slash at position 0 means a file in the root: "/a" gives folder "/".
  t.Ordner = p == 0 ? "/" : pfad.substr(0, p);
  return t;
}

std::string Kandidat(const std::string& name, int n) {
  if (n <= 0) return name;
  const size_t punkt = name.find_last_of('.');
  // Example: "rechnung.exe" with n = 2 gives "rechnung (2).exe", and "archiv.tar.gz" with n = 1
  // gives "archiv.tar (1).gz".
  const std::string nummer = " (" + std::to_string(n) + ")";
  if (punkt == std::string::npos) return name + nummer;
  return name.substr(0, punkt) + nummer + name.substr(punkt);
}

std::string Verbinde(const std::string& ordner, const std::string& name) {
  // For "/" this gives "/name"; an empty folder also gives "/name".
  if (!ordner.empty() && ordner.back() == '/') return ordner + name;
  return ordner + "/" + name;
}

}  // namespace norva::quarantaene
