#include "agent/echtzeit/inotify_linux.h"

#include <sys/inotify.h>

#include <cstring>

namespace norva::echtzeit {

namespace {

constexpr size_t kKopf = sizeof(struct inotify_event);
static_assert(kKopf == 16, "inotify record header");

// Events about the watched folder itself that end its watch or its name.
constexpr uint32_t kSelbst = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT;

bool einName(std::string_view n) {
  return !n.empty() && n != "." && n != ".." && n.find('/') == std::string_view::npos;
}

}  // namespace

uint32_t OpAusMaske(uint32_t maske) {
  uint32_t op = 0;
  if (maske & (IN_CREATE | IN_MOVED_TO)) op |= kErstellt;
  if (maske & (IN_MODIFY | IN_CLOSE_WRITE)) op |= kGeschrieben;
  if (maske & IN_DELETE) op |= kEntfernt;
  if (maske & IN_MOVED_FROM) op |= kUmbenannt;
  if (maske & IN_ATTRIB) op |= kAttribute;
  return op;
}

bool ZerlegeInotify(std::string_view bytes, std::vector<Meldung>& aus) {
  size_t pos = 0;
  while (pos < bytes.size()) {
    const size_t rest = bytes.size() - pos;
    if (rest < kKopf) return false;
    struct inotify_event kopf {};
    std::memcpy(&kopf, bytes.data() + pos, kKopf);
    // rest >= kKopf here, so the subtraction cannot wrap.
    if (kopf.len > rest - kKopf) return false;
    std::string_view name = bytes.substr(pos + kKopf, kopf.len);
    pos += kKopf + kopf.len;
    if (const size_t nul = name.find('\0'); nul != std::string_view::npos) name = name.substr(0, nul);

    if (kopf.mask & IN_Q_OVERFLOW) {
      Meldung m;
      m.Ueberlauf = true;
      aus.push_back(std::move(m));
      continue;
    }
    if (kopf.mask & kSelbst) {
      Meldung m;
      m.Kennung = kopf.wd;
      m.Weg = true;
      aus.push_back(std::move(m));
      continue;
    }
    const uint32_t op = OpAusMaske(kopf.mask);
    // Events without a name are about the watched folder itself (its own
    // attributes); its parent's watch reports those under the entry's name.
    if (op == 0 || !einName(name)) continue;
    Meldung m;
    m.Kennung = kopf.wd;
    m.Name.assign(name);
    m.Op = op;
    m.Ordner = (kopf.mask & IN_ISDIR) != 0;
    aus.push_back(std::move(m));
  }
  return true;
}

}  // namespace norva::echtzeit
