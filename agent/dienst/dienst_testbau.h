// Test support of the agent: a data directory of the test's own.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "agent/dienst/agent.h"

namespace norva::dienst {

// A folder under /tmp that stands as the data directory (KOVRA_DATEN) for
// the test's life; removed with everything in it at the end.
class TestDaten {
 public:
  TestDaten() {
    char muster[] = "/tmp/norva-dienst-XXXXXX";
    const char* p = ::mkdtemp(muster);
    wurzel_ = p ? p : "";
    daten_ = wurzel_ + "/daten";
    ::setenv("KOVRA_DATEN", daten_.c_str(), 1);
    ::setenv("KOVRA_HOSTS", (wurzel_ + "/hosts").c_str(), 1);
  }
  ~TestDaten() {
    ::unsetenv("KOVRA_DATEN");
    ::unsetenv("KOVRA_HOSTS");
    std::error_code ec;
    if (!wurzel_.empty()) std::filesystem::remove_all(wurzel_, ec);
  }
  TestDaten(const TestDaten&) = delete;
  TestDaten& operator=(const TestDaten&) = delete;

  const std::string& wurzel() const { return wurzel_; }
  const std::string& daten() const { return daten_; }
  std::string in(const std::string& name) const { return daten_ + "/" + name; }

 private:
  std::string wurzel_;
  std::string daten_;
};

// The agent's parts for a test: real-time protection looks for users and
// system folders in an empty tree of the test's own, so it watches only
// what the test names in KOVRA_ECHTZEIT_ORTE, never the machine's /tmp; the
// local interface server stays off, so no test takes the program's port
// unless it sets `OberflaechePort` itself.
inline Teile TestTeile(const TestDaten& t) {
  Teile teile;
  teile.OberflaechePort = 0;
  teile.SystemWurzel = t.wurzel() + "/system";
  std::filesystem::create_directories(teile.SystemWurzel);
  return teile;
}

inline std::string LiesGanz(const std::string& pfad) {
  std::ifstream f(pfad, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

inline void SchreibeGanz(const std::string& pfad, const std::string& inhalt) {
  std::ofstream(pfad, std::ios::binary) << inhalt;
}

}  // namespace norva::dienst
