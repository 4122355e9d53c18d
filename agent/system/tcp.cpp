/*
 * Parses the kernel's TCP socket tables into TcpEintrag records and decides whether a loopback
 * port is served only by trusted accounts. LiesTcpTabellen reads the IPv4 then the IPv6 file and
 * feeds each to ParseTcpTabelle. LauscherVertraut then scans the combined list for listeners on
 * the port, and optionally for the server end of the caller's own connection. Both address
 * families are stored in one 16-byte IPv6 form, so the comparisons treat them alike.
 */
#include "agent/system/tcp.h"

#include <cstring>

#include "agent/basis/datei.h"
#include "agent/basis/text.h"

namespace norva::system {
namespace {

// The tables hold one line per socket; a busy server has tens of thousands.
constexpr size_t kTabelleHoechstens = 64u << 20;

// Accepts 1 to 8 hex digits in either case, so the value always fits in 32 bits. There is no
// prefix or sign, and an empty or longer field gives nullopt.
std::optional<uint32_t> hex32(std::string_view s) {
  if (s.empty() || s.size() > 8) return std::nullopt;
  uint32_t v = 0;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return std::nullopt;
    v = (v << 4) | static_cast<uint32_t>(d);
  }
  return v;
}

// "0100007F:0CEE": the address is printed as the 32-bit words of the
// network-order bytes read in the machine's byte order, the port as a number.
bool adresseLesen(std::string_view feld, bool v6, uint8_t (&ziel)[16], uint16_t& port) {
  // The first colon splits address from port, and the port must fit in 16 bits.
  size_t doppel = feld.find(':');
  if (doppel == std::string_view::npos) return false;
  std::string_view adr = feld.substr(0, doppel);
  auto p = hex32(feld.substr(doppel + 1));
  if (!p || *p > 0xFFFF) return false;
  port = static_cast<uint16_t>(*p);
  std::memset(ziel, 0, sizeof ziel);
  if (!v6) {
    if (adr.size() != 8) return false;
    auto w = hex32(adr);
    if (!w) return false;
    // IPv4 is stored as ::ffff:a.b.c.d. On a little-endian host, "0100007F" parses to 0x0100007F,
    // whose in-memory bytes 7F 00 00 01 are 127.0.0.1.
    ziel[10] = ziel[11] = 0xFF;
    std::memcpy(ziel + 12, &*w, 4);
    return true;
  }
  if (adr.size() != 32) return false;
  // IPv6 is four 8-digit words, each copied in host byte order, which restores the network-order
  // bytes the kernel printed.
  for (int i = 0; i < 4; ++i) {
    auto w = hex32(adr.substr(static_cast<size_t>(i) * 8, 8));
    if (!w) return false;
    std::memcpy(ziel + i * 4, &*w, 4);
  }
  return true;
}

// Splits on runs of spaces and tabs. Leading, trailing and repeated separators produce no empty
// fields.
std::vector<std::string_view> felder(std::string_view zeile) {
  std::vector<std::string_view> f;
  size_t i = 0;
  while (i < zeile.size()) {
    while (i < zeile.size() && (zeile[i] == ' ' || zeile[i] == '\t')) ++i;
    size_t a = i;
    while (i < zeile.size() && zeile[i] != ' ' && zeile[i] != '\t') ++i;
    if (i > a) f.push_back(zeile.substr(a, i - a));
  }
  return f;
}

bool istLoopback4(const uint8_t (&a)[16]) {
  static const uint8_t l[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 127, 0, 0, 1};
  return std::memcmp(a, l, 16) == 0;
}
bool istWildcard(const uint8_t (&a)[16]) {
  static const uint8_t w4[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0};
  static const uint8_t w6[16] = {};
  return std::memcmp(a, w4, 16) == 0 || std::memcmp(a, w6, 16) == 0;
}

}  // namespace

std::vector<TcpEintrag> ParseTcpTabelle(std::string_view text, bool v6) {
  std::vector<TcpEintrag> out;
  for (const std::string& zeile : basis::Teile(text, '\n')) {
    auto f = felder(zeile);
    // sl local rem st tx:rx tr:when retrnsmt uid timeout inode ...
    if (f.size() < 10 || f[0].empty() || f[0].back() != ':') continue;
    TcpEintrag e;
    if (!adresseLesen(f[1], v6, e.lokal, e.lokalPort)) continue;
    if (!adresseLesen(f[2], v6, e.fern, e.fernPort)) continue;
    auto st = hex32(f[3]);
    auto uid = basis::ParseInt(f[7]);
    auto inode = basis::ParseInt(f[9]);
    // A uid outside 0..2^32-1, a negative inode or a non-hex state drops the whole line.
    if (!st || !uid || *uid < 0 || *uid > 0xFFFFFFFFLL || !inode || *inode < 0) continue;
    e.zustand = static_cast<int>(*st);
    e.uid = static_cast<uint32_t>(*uid);
    e.inode = static_cast<uint64_t>(*inode);
    out.push_back(e);
  }
  return out;
}

std::vector<TcpEintrag> LiesTcpTabellen(const std::string& wurzel) {
  std::vector<TcpEintrag> alle;
  for (bool v6 : {false, true}) {
    auto text = basis::LiesDatei(wurzel + (v6 ? "/proc/net/tcp6" : "/proc/net/tcp"), kTabelleHoechstens);
    // A missing or unreadable table is skipped, so a kernel without tcp6 still gives the IPv4
    // entries.
    if (!text.ok()) continue;
    auto teil = ParseTcpTabelle(*text, v6);
    alle.insert(alle.end(), teil.begin(), teil.end());
  }
  return alle;
}

bool LauscherVertraut(const std::vector<TcpEintrag>& eintraege, uint16_t port,
                      std::optional<uint16_t> eigenerPort, const std::vector<uint32_t>& vertraut) {
  auto istVertraut = [&](uint32_t uid) {
    for (uint32_t v : vertraut) {
      if (v == uid) return true;
    }
    return false;
  };
  bool lauscher = false;
  for (const TcpEintrag& e : eintraege) {
    if (e.lokalPort != port) continue;
    // 0x0A is the listening state. Any single untrusted listener on a reachable address rejects
    // the port at once.
    if (e.zustand == 0x0A) {
      if (!istLoopback4(e.lokal) && !istWildcard(e.lokal)) continue;
      if (!istVertraut(e.uid)) return false;
      lauscher = true;
    } else if (eigenerPort && e.fernPort == *eigenerPort && istLoopback4(e.lokal) &&
               istLoopback4(e.fern) && e.inode != 0) {
      // The server's end of our connection, once accepted.
      if (!istVertraut(e.uid)) return false;
    }
  }
  // True only if at least one reachable listener was found and no checked socket belonged to an
  // untrusted uid.
  return lauscher;
}

}  // namespace norva::system
