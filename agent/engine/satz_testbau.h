// Test helpers of the facade: the standard anti-virus test file, a hash
// database holding given digests, a snapshot that detects the test file by
// its digest, and a temporary folder.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <system_error>

#include "agent/basis/krypto.h"
#include "agent/engine/engine.h"

namespace norva::engine::testhilfe {

// The standard anti-virus test file.
inline const std::string kTestDatei = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";
inline const std::string kTestName = "Test.Datei";

// A new folder in the temporary directory, removed with everything in it
// at the end.
class TempOrdner {
 public:
  TempOrdner() {
    std::string vorlage = (std::filesystem::temp_directory_path() / "norva-test-XXXXXX").string();
    if (::mkdtemp(vorlage.data()) != nullptr) pfad_ = vorlage;
  }
  ~TempOrdner() {
    std::error_code ec;
    if (!pfad_.empty()) std::filesystem::remove_all(pfad_, ec);
  }
  TempOrdner(const TempOrdner&) = delete;
  TempOrdner& operator=(const TempOrdner&) = delete;

  const std::string& pfad() const { return pfad_; }
  // The path of `name` in the folder.
  std::string operator/(const std::string& name) const { return pfad_ + "/" + name; }
  // Writes `inhalt` to the file `name` in the folder; returns its path.
  std::string Datei(const std::string& name, const std::string& inhalt) const {
    std::string p = *this / name;
    std::ofstream(p, std::ios::binary) << inhalt;
    return p;
  }

 private:
  std::string pfad_;
};

class TestHashDB final : public HashDB {
 public:
  explicit TestHashDB(std::set<basis::Digest> d) : d_(std::move(d)) {}
  bool Enthaelt(const basis::Digest& d) const override { return d_.count(d) > 0; }
  uint64_t Anzahl() const override { return d_.size(); }
  void Schliessen() override {}

 private:
  std::set<basis::Digest> d_;
};

// A snapshot whose only signature is the test file's digest.
inline std::shared_ptr<satzOpt> TestSnapshot() {
  auto satz = std::make_shared<Satz>();
  satz->Version = "test";
  const basis::Digest d = basis::Sha256(kTestDatei);
  satz->Hashes.push_back(std::make_shared<TestHashDB>(std::set<basis::Digest>{d}));
  satz->Namen[d] = kTestName;
  auto so = std::make_shared<satzOpt>();
  so->satz = std::move(satz);
  return so;
}

}  // namespace norva::engine::testhilfe
