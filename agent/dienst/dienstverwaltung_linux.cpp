/*
 * Implements the service-manager interface by running systemctl with a time limit for each call.
 * Laeuft only looks for run/systemd/system below the root, and Aktiv reads the exit code of
 * is-active. The other operations go through rufe, which turns a launch failure or a non-zero exit
 * into a Status naming the command line. Only enable and disable get --root=, and only when the
 * root is not the running system.
 */
#include <sys/stat.h>

#include <chrono>
#include <vector>

#include "agent/ausfuehren/ausfuehren.h"
#include "agent/basis/format.h"
#include "agent/dienst/dienstverwaltung.h"
#include "agent/pfade/pfade.h"

namespace norva::dienst {

namespace {

using namespace std::chrono_literals;

// A stop waits for the unit's own stop timeout (25 s) and a margin; the
// other calls return once systemd has taken the job or the files changed.
constexpr auto kStoppFrist = 60s;
constexpr auto kFrist = 30s;

class Systemctl final : public Dienstverwaltung {
 public:
  explicit Systemctl(std::string wurzel) : wurzel_(std::move(wurzel)) {}

  bool Laeuft() override {
    struct stat st {};
    // A missing path and a path that is not a directory both read as not running.
    return ::stat(pfade::ImSystem(wurzel_, "/run/systemd/system").c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }
  basis::Status NeuLaden() override { return rufe(kFrist, {"daemon-reload"}); }
  bool Aktiv(const std::string& unit) override {
    // is-active answers through its exit code, so it bypasses rufe. A launch failure or any
    // non-zero exit reads as inactive.
    const ausfuehren::Ergebnis r = ausfuehren::Text(kFrist, "systemctl", {"is-active", "--quiet", unit});
    return !r.Fehler && r.Exitcode == 0;
  }
  basis::Status Stoppe(const std::string& unit) override { return rufe(kStoppFrist, {"stop", unit}); }
  basis::Status Aktiviere(const std::string& unit) override { return rufe(kFrist, dateiweise("enable", unit)); }
  basis::Status Deaktiviere(const std::string& unit) override { return rufe(kFrist, dateiweise("disable", unit)); }
  basis::Status Starte(const std::string& unit) override { return rufe(kFrist, {"start", unit}); }

 private:
  std::vector<std::string> dateiweise(const std::string& befehl, const std::string& unit) const {
    // An empty root, or one that cleans to "/", means the running system and gets no --root=; e.g.
    // "/srv/x" gives {"--root=/srv/x", "enable", unit}.
    if (pfade::Saeubere(wurzel_) == "/" || wurzel_.empty()) return {befehl, unit};
    return {"--root=" + wurzel_, befehl, unit};
  }

  static basis::Status rufe(basis::Uhr::duration frist, const std::vector<std::string>& args) {
    const ausfuehren::Ergebnis r = ausfuehren::Text(frist, "systemctl", args);
    std::string befehl = "systemctl";
    for (const std::string& a : args) befehl += " " + a;
    if (r.Fehler) return basis::Fehler::Mit(befehl, *r.Fehler);
    if (r.Exitcode != 0) {
      std::string meldung = basis::Format("%s: Exitcode %d", befehl, r.Exitcode);
      // Only the first 500 bytes of output are kept, so a long failure output does not swell the
      // message.
      if (!r.Ausgabe.empty()) meldung += ": " + r.Ausgabe.substr(0, 500);
      return basis::Fehler::Neu(meldung);
    }
    return {};
  }

  std::string wurzel_;
};

}  // namespace

std::unique_ptr<Dienstverwaltung> Systemd(std::string wurzel) { return std::make_unique<Systemctl>(std::move(wurzel)); }

}  // namespace norva::dienst
