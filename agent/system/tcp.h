// Who owns a TCP port on this machine, from the kernel's socket tables.
//
// The uid column of /proc/net/tcp and tcp6 is the account that created the
// socket (an accepted socket carries its listener's). Programs that talk to
// a loopback service of their own, and send it secrets, use this to make
// sure nobody else's process sits on the port: another local account can
// bind a loopback port as soon as the real service is down.
//
// The parsing is pure and takes the tables as text; `LiesTcpTabellen` reads
// the real files. Nothing here keeps state; any thread may call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace norva::system {

// One line of the kernel's TCP socket tables (/proc/net/tcp, tcp6).
struct TcpEintrag {
  uint8_t lokal[16] = {};  // IPv6 form; IPv4 as ::ffff:a.b.c.d
  uint16_t lokalPort = 0;
  uint8_t fern[16] = {};
  uint16_t fernPort = 0;
  int zustand = 0;  // 0x0A listening, 0x01 established
  uint32_t uid = 0;
  uint64_t inode = 0;  // 0 until the socket has been accepted
};

// Lines that cannot be read (the header, short or malformed lines) are
// skipped.
std::vector<TcpEintrag> ParseTcpTabelle(std::string_view text, bool v6);

// Both tables under `wurzel` ("" for the real root): "proc/net/tcp" and
// "proc/net/tcp6". A missing table (no IPv6 in the kernel) adds nothing.
std::vector<TcpEintrag> LiesTcpTabellen(const std::string& wurzel = "");

// True when a connection to 127.0.0.1:`port` can only reach sockets of
// trusted accounts: at least one listener that accepts such connections
// (127.0.0.1, 0.0.0.0, ::ffff:127.0.0.1 or ::), all of them trusted, and,
// when `eigenerPort` (the local port of our connection) is given, the
// server's end of that connection trusted once it has been accepted.
bool LauscherVertraut(const std::vector<TcpEintrag>& eintraege, uint16_t port,
                      std::optional<uint16_t> eigenerPort, const std::vector<uint32_t>& vertraut);

}  // namespace norva::system
