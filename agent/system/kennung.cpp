/*
 * Hashes the fixed prefix with the trimmed machine identity, or with "salz:" and the salt when the
 * identity is blank.
 */
#include "agent/basis/krypto.h"
#include "agent/basis/text.h"
#include "agent/system/system.h"

namespace norva::system {

std::string maschinenIDAus(std::string_view rohID, std::string_view salz) {
  std::string id(basis::Trimme(rohID));
  if (id.empty()) id = "salz:" + std::string(salz);
  return basis::Sha256Hex(std::string(MaschinenPrefix) + id);
}

}  // namespace norva::system
