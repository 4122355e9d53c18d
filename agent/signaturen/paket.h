// Making a signed signature version: the publisher's side of the store.
//
// From a source folder with "hashes.txt" (hexadecimal SHA-256 digests, one a
// line; empty lines and lines starting with "#" ignored), any number of rule
// files "*.json" (merged in name order into one "regeln.json") and an
// optional "domains.txt", `BaueVersion` writes a complete version folder
// <signaturDir>/<version> with "manifest.json" signed by the given private
// key, ready to be loaded; with `aktuell` it also points the store at it.
#pragma once

#include <string>
#include <string_view>

#include "agent/basis/fehler.h"

namespace norva::signaturen {

struct VersionAuftrag {
  std::string quelle;
  std::string signaturDir;
  std::string version;
  std::string erstellt;
  std::string privatPem;
  bool aktuell = false;
};

basis::Status BaueVersion(const VersionAuftrag& a);

}  // namespace norva::signaturen
