// The collectors of a Linux system. Each reads below the root it is given
// and passes over whatever it cannot read.
#include <sys/stat.h>

#include <map>

#include "agent/autostart/autostart.h"
#include "agent/autostart/lesen.h"
#include "agent/pfade/pfade.h"

namespace norva::autostart {

namespace {

bool endetMit(std::string_view s, std::string_view e) {
  return s.size() >= e.size() && s.substr(s.size() - e.size()) == e;
}

class Sammler {
 public:
  explicit Sammler(std::string_view wurzel) : wurzel_(wurzel.empty() ? "/" : wurzel) {}

  std::vector<Eintrag> aus;

  // The joined path of `innen` (a path as seen inside the root).
  std::string voll(std::string_view innen) const { return pfade::ImSystem(wurzel_, innen); }

  // The content of the file at `innen`, links followed inside the root.
  // With `nurUnter`, only when the file really lies below that folder: a
  // user could link a start file in their home to a secret of the machine
  // (/etc/shadow), and each line read would be reported with its text.
  std::optional<std::string> lies(std::string_view innen, bool ganz = false,
                                  std::string_view nurUnter = "") const {
    auto echt = Innen(wurzel_, innen);
    if (!echt) return std::nullopt;
    if (!nurUnter.empty()) {
      auto grenze = Innen(wurzel_, nurUnter);
      if (!grenze || !pfade::Unter(*echt, *grenze)) return std::nullopt;
    }
    return LiesRegulaer(voll(*echt), kMaxDatei, ganz);
  }

  std::vector<std::string> namen(std::string_view ordnerInnen) const {
    auto echt = Innen(wurzel_, ordnerInnen);
    if (!echt) return {};
    return Namen(voll(*echt));
  }

  bool ordner(std::string_view innen) const {
    auto echt = Innen(wurzel_, innen);
    struct stat st {};
    return echt && ::stat(voll(*echt).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }

  void neu(std::string ort, std::string_view eintrag, std::string befehl, std::string datei = "",
           bool nurVerdacht = false) {
    aus.push_back(Eintrag{std::move(ort), voll(eintrag), std::move(befehl), std::move(datei), nurVerdacht});
  }

  void shellDatei(const std::string& ort, const std::string& innen, const std::string& heim = "") {
    auto text = lies(innen, false, heim);
    if (!text) return;
    for (std::string& b : ShellBefehle(*text)) neu(ort, innen, std::move(b), "", true);
  }

  void preload() {
    auto text = lies("/etc/ld.so.preload");
    if (!text) return;
    for (std::string& b : PreloadBibliotheken(*text)) neu("run_hklm", "/etc/ld.so.preload", b, voll(b));
  }

  // ---- units ----

  // The unit file of `name` in the first of `orte` that has it, links
  // followed inside the root; "/dev/null" for a masked unit.
  std::optional<std::string> finde(const std::vector<std::string>& orte, const std::string& name) const {
    for (const auto& o : orte) {
      auto echt = Innen(wurzel_, o + "/" + name);
      if (!echt) continue;
      if (*echt == "/dev/null") return *echt;
      struct stat st {};
      if (::stat(voll(*echt).c_str(), &st) == 0 && S_ISREG(st.st_mode)) return *echt;
    }
    return std::nullopt;
  }

  // "getty@tty1.service" -> "getty@.service"; "" for a name without instance.
  static std::string vorlage(const std::string& name) {
    const size_t at = name.find('@');
    const size_t punkt = name.rfind('.');
    if (at == std::string::npos || punkt == std::string::npos || punkt < at || at + 1 == punkt) return "";
    return name.substr(0, at + 1) + name.substr(punkt);
  }

  // The drop-ins of `name` from every folder of `orte` (a name in an
  // earlier folder hides the same name in a later one), in name order.
  std::vector<std::string> dropins(const std::vector<std::string>& orte, const std::string& name) const {
    std::map<std::string, std::string> gewaehlt;
    for (const std::string& n : {vorlage(name), name}) {
      if (n.empty()) continue;
      for (const auto& o : orte) {
        const std::string d = o + "/" + n + ".d";
        for (const auto& f : namen(d))
          if (endetMit(f, ".conf") && f.front() != '.' && !gewaehlt.count(f)) gewaehlt[f] = d + "/" + f;
      }
    }
    std::vector<std::string> texte;
    for (const auto& [n, p] : gewaehlt)
      if (auto t = lies(p)) texte.push_back(std::move(*t));
    return texte;
  }

  // The unit read with its drop-ins; nothing when masked or missing.
  std::optional<Unit> unit(const std::vector<std::string>& orte, const std::string& name,
                           std::optional<std::string> pfad = std::nullopt) const {
    if (!pfad) pfad = finde(orte, name);
    if (!pfad) {
      const std::string v = vorlage(name);
      if (!v.empty()) pfad = finde(orte, v);
    }
    if (!pfad || *pfad == "/dev/null") return std::nullopt;
    auto text = lies(*pfad);
    if (!text) return std::nullopt;
    return LiesUnit(*text, dropins(orte, name));
  }

  // The service a timer, socket or path unit starts.
  static std::string dienstVon(const std::string& name, const Unit& u) {
    if (!u.Startet.empty()) return u.Startet;
    return name.substr(0, name.rfind('.')) + ".service";
  }

  // The programs a unit enabled by the link `link` starts.
  std::vector<std::string> befehle(const std::vector<std::string>& orte, const std::string& link) const {
    const std::string name = link.substr(link.rfind('/') + 1);
    // A mask in a folder of higher rank wins over whatever the link names.
    if (finde(orte, name) == std::optional<std::string>("/dev/null")) return {};
    std::optional<std::string> pfad;
    auto echt = Innen(wurzel_, link);
    if (!echt || *echt == "/dev/null") return {};
    struct stat st {};
    if (::stat(voll(*echt).c_str(), &st) == 0) {
      if (!S_ISREG(st.st_mode)) return {};
      pfad = *echt;
    }
    auto u = unit(orte, name, pfad);
    if (!u) return {};
    if (endetMit(name, ".timer") || endetMit(name, ".socket") || endetMit(name, ".path")) {
      auto d = unit(orte, dienstVon(name, *u));
      return d ? d->ExecStart : std::vector<std::string>{};
    }
    return u->ExecStart;
  }

  // Units enabled in the wants and requires folders of `orte`; `zeitgeber`
  // picks the timers (true) or everything else (false).
  void units(const std::string& ort, const std::vector<std::string>& orte, bool zeitgeber,
             const std::vector<std::string>& suche) {
    for (const auto& o : orte) {
      for (const auto& w : namen(o)) {
        if (!endetMit(w, ".wants") && !endetMit(w, ".requires")) continue;
        const std::string ordnerInnen = o + "/" + w;
        for (const auto& n : namen(ordnerInnen)) {
          if (n.front() == '.' || endetMit(n, ".timer") != zeitgeber) continue;
          const std::string link = ordnerInnen + "/" + n;
          for (std::string& b : befehle(suche, link)) neu(ort, link, std::move(b));
        }
      }
    }
  }

  std::vector<std::string> systemOrte() const {
    std::vector<std::string> o = {"/etc/systemd/system", "/run/systemd/system", "/usr/local/lib/systemd/system",
                                  "/usr/lib/systemd/system"};
    auto lib = Innen(wurzel_, "/lib/systemd/system");
    auto usr = Innen(wurzel_, "/usr/lib/systemd/system");
    if (lib && usr && *lib != *usr && ordner("/lib/systemd/system")) o.push_back("/lib/systemd/system");
    return o;
  }

  // ---- cron ----

  void crontab(const std::string& innen, bool mitBenutzer, bool anacron = false) {
    auto text = lies(innen);
    if (!text) return;
    for (const std::string& z : Zeilen(*text))
      if (auto b = CronBefehl(z, mitBenutzer, anacron)) neu("aufgabe", innen, std::move(*b));
  }

  void desktopOrdner(const std::string& innen, const std::string& heim = "") {
    for (const auto& n : namen(innen)) {
      if (n.front() == '.' || !endetMit(n, ".desktop")) continue;
      const std::string p = innen + "/" + n;
      auto text = lies(p, false, heim);
      if (!text) continue;
      if (auto b = DesktopBefehl(*text)) neu("startordner", p, std::move(*b));
    }
  }

  // A user's home as a path inside the root.
  std::string heim(const pfade::Benutzer& b) const {
    if (wurzel_ == "/") return b.Home;
    const std::string w = pfade::Saeubere(wurzel_);
    return pfade::Unter(b.Home, w) ? pfade::Saeubere("/" + b.Home.substr(w.size())) : b.Home;
  }

 private:
  std::string wurzel_;
};

}  // namespace

std::vector<Eintrag> Sammle(std::string_view wurzel) {
  Sammler s(wurzel);
  const auto benutzer = pfade::AlleBenutzer(wurzel);
  std::vector<std::string> heime;
  for (const auto& b : benutzer) heime.push_back(s.heim(b));

  for (const char* p : {"/etc/rc.local", "/etc/profile", "/etc/bash.bashrc"}) s.shellDatei("run_hklm", p);
  for (const auto& n : s.namen("/etc/profile.d"))
    if (n.front() != '.' && endetMit(n, ".sh")) s.shellDatei("run_hklm", "/etc/profile.d/" + n);
  s.preload();
  const std::vector<std::string> benutzerOrte = {"/etc/systemd/user", "/usr/lib/systemd/user"};
  s.units("run_hklm", benutzerOrte, false, benutzerOrte);

  for (const auto& h : heime)
    for (const char* d : {".profile", ".bashrc", ".bash_profile", ".bash_login", ".zshenv", ".zprofile", ".zshrc",
                          ".zlogin"})
      s.shellDatei("run_hkcu", h + "/" + d, h);
  for (const auto& h : heime) {
    const std::string eigen = h + "/.config/systemd/user";
    std::vector<std::string> suche = {eigen};
    suche.insert(suche.end(), benutzerOrte.begin(), benutzerOrte.end());
    s.units("run_hkcu", {eigen}, false, suche);
  }

  s.desktopOrdner("/etc/xdg/autostart");
  for (const auto& h : heime) s.desktopOrdner(h + "/.config/autostart", h);

  s.crontab("/etc/crontab", true);
  for (const auto& n : s.namen("/etc/cron.d"))
    if (n.front() != '.') s.crontab("/etc/cron.d/" + n, true);
  for (const auto& n : s.namen("/var/spool/cron/crontabs"))
    if (n.front() != '.') s.crontab("/var/spool/cron/crontabs/" + n, false);
  s.crontab("/etc/anacrontab", false, true);
  for (const char* o : {"/etc/cron.hourly", "/etc/cron.daily", "/etc/cron.weekly", "/etc/cron.monthly"}) {
    for (const auto& n : s.namen(o)) {
      if (n.front() == '.') continue;
      const std::string p = std::string(o) + "/" + n;
      auto echt = Innen(wurzel, p);
      struct stat st {};
      if (!echt || ::stat(s.voll(*echt).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      s.neu("aufgabe", p, s.voll(p), s.voll(p));
    }
  }
  const auto system = s.systemOrte();
  s.units("aufgabe", system, true, system);
  s.units("dienst", system, false, system);
  return std::move(s.aus);
}

}  // namespace norva::autostart
