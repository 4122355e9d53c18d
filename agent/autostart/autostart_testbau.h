// A fixture tree standing for "/" in the collector tests.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace norva::autostart::testhilfe {

class Baum {
 public:
  Baum() {
    std::string vorlage = (std::filesystem::temp_directory_path() / "norva-autostart-XXXXXX").string();
    if (::mkdtemp(vorlage.data()) != nullptr) wurzel_ = vorlage;
  }
  ~Baum() {
    std::error_code ec;
    if (!wurzel_.empty()) std::filesystem::remove_all(wurzel_, ec);
  }
  Baum(const Baum&) = delete;
  Baum& operator=(const Baum&) = delete;

  const std::string& wurzel() const { return wurzel_; }
  // The joined path of `innen` ("/etc/x").
  std::string operator/(const std::string& innen) const { return wurzel_ + innen; }

  // Writes `inhalt` to `innen`, creating the folders above it.
  void Datei(const std::string& innen, const std::string& inhalt) const {
    std::filesystem::create_directories(std::filesystem::path(*this / innen).parent_path());
    std::ofstream(*this / innen, std::ios::binary | std::ios::trunc) << inhalt;
  }
  void Ordner(const std::string& innen) const { std::filesystem::create_directories(*this / innen); }
  // A symbolic link at `innen` with the target as written.
  void Link(const std::string& innen, const std::string& ziel) const {
    std::filesystem::create_directories(std::filesystem::path(*this / innen).parent_path());
    std::error_code ec;
    std::filesystem::create_symlink(ziel, *this / innen, ec);
  }
  void Weg(const std::string& innen) const {
    std::error_code ec;
    std::filesystem::remove_all(*this / innen, ec);
  }

 private:
  std::string wurzel_;
};

}  // namespace norva::autostart::testhilfe
