/*
 * Tests the TCP table parser and the trust decision on synthetic lines in the kernel's format. It
 * also checks reading the tables under a temporary root, and ends with a live listener of this
 * process found in the real /proc tables.
 */
#include "agent/system/tcp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "agent/basis/datei.h"

namespace norva::system {
namespace {

// Lines in the kernel's format (little-endian address words).
const char* kKopf =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
    "timeout inode\n";
// Builds one table line with the state at field 3, the uid at field 7 and the inode at field 9,
// the columns ParseTcpTabelle reads.
std::string zeile4(const char* lokal, const char* fern, const char* st, int uid, int inode) {
  return std::string("   0: ") + lokal + " " + fern + " " + st + " 00000000:00000000 00:00000000 00000000 " +
         std::to_string(uid) + " 0 " + std::to_string(inode) + " 1 0000000000000000 100 0 0 10 0\n";
}
// The 16-byte form the parser produces for 127.0.0.1.
const uint8_t kLoop[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 127, 0, 0, 1};

TEST(TcpTabelle, Lesen) {
  // The header and the one-field "kaputt" line are skipped, leaving two entries.
  std::string t = std::string(kKopf) + zeile4("0100007F:0CEE", "00000000:0000", "0A", 0, 4711) + "kaputt\n" +
                  zeile4("0100007F:0CEE", "0100007F:A1B2", "01", 102, 4712);
  auto e = ParseTcpTabelle(t, false);
  ASSERT_EQ(e.size(), 2u);
  // The port field 0CEE is hexadecimal: 0x0CEE = 3310.
  EXPECT_EQ(e[0].lokalPort, 3310);
  EXPECT_EQ(e[0].zustand, 0x0A);
  EXPECT_EQ(e[0].uid, 0u);
  EXPECT_EQ(e[0].inode, 4711u);
  EXPECT_EQ(std::memcmp(e[0].lokal, kLoop, 16), 0);
  EXPECT_EQ(e[1].fernPort, 0xA1B2);
  EXPECT_EQ(e[1].uid, 102u);

  std::string t6 = std::string(kKopf) +
                   zeile4("00000000000000000000000000000000:0CEE", "00000000000000000000000000000000:0000", "0A",
                          1000, 99) +
                   zeile4("0000000000000000FFFF00000100007F:0CEE", "00000000000000000000000000000000:0000", "0A",
                          0, 98);
  auto e6 = ParseTcpTabelle(t6, true);
  ASSERT_EQ(e6.size(), 2u);
  EXPECT_EQ(e6[0].uid, 1000u);
  EXPECT_EQ(std::memcmp(e6[1].lokal, kLoop, 16), 0);
}

TEST(TcpTabelle, KaputteZeilenWerdenUebersprungen) {
  const char* faelle[] = {
      "   0: 0100007F:0CEE 00000000:0000 0A\n",                                              // too short
      "   0 0100007F:0CEE 00000000:0000 0A 0:0 0:0 0 0 0 1\n",                              // no "sl:"
      "   0: 0100007F0CEE 00000000:0000 0A 0:0 0:0 0 0 0 1\n",                              // no port colon
      "   0: 0100007F:10000 00000000:0000 0A 0:0 0:0 0 0 0 1\n",                            // port too large
      "   0: 00007F:0CEE 00000000:0000 0A 0:0 0:0 0 0 0 1\n",                               // short address
      "   0: 0100007F:0CEE 00000000:0000 0A 0:0 0:0 0 -1 0 1\n",                            // negative uid
      "   0: 0100007F:0CEE 00000000:0000 0A 0:0 0:0 0 4294967296 0 1\n",                    // uid too large
      "   0: 0100007F:0CEE 00000000:0000 0G 0:0 0:0 0 0 0 1\n",                             // bad state
      "   0: 0100007F:0CEE 00000000:0000 0A 0:0 0:0 0 0 0 x\n",                             // bad inode
  };
  // Each line fails exactly one check, so one rule's failure is enough to drop the line.
  for (const char* z : faelle) EXPECT_TRUE(ParseTcpTabelle(z, false).empty()) << z;
  // A valid IPv4 line read as IPv6 fails, because its address has 8 digits, not 32.
  EXPECT_TRUE(ParseTcpTabelle("   0: 0100007F:0CEE 00000000:0000 0A 0:0 0:0 0 0 0 1\n", true).empty());
}

TEST(TcpTabelle, Vertrauen) {
  // uids 0 and 102 are trusted, and 1000 stands for a foreign account.
  const std::vector<uint32_t> vertraut = {0, 102};
  // Parses each group with its own family and concatenates them, as LiesTcpTabellen does.
  auto tab = [](std::initializer_list<std::string> z4, std::initializer_list<std::string> z6 = {}) {
    std::string t4 = kKopf, t6 = kKopf;
    for (const auto& z : z4) t4 += z;
    for (const auto& z : z6) t6 += z;
    auto e = ParseTcpTabelle(t4, false);
    auto e6 = ParseTcpTabelle(t6, true);
    e.insert(e.end(), e6.begin(), e6.end());
    return e;
  };
  const char* leer4 = "00000000:0000";
  const char* leer6 = "00000000000000000000000000000000:0000";
  struct Fall {
    const char* was;
    std::vector<TcpEintrag> e;
    std::optional<uint16_t> eigen;
    bool erwartet;
  } faelle[] = {
      {"root on loopback", tab({zeile4("0100007F:0CEE", leer4, "0A", 0, 1)}), std::nullopt, true},
      {"trusted account on wildcard", tab({zeile4("00000000:0CEE", leer4, "0A", 102, 1)}), std::nullopt, true},
      {"user on loopback", tab({zeile4("0100007F:0CEE", leer4, "0A", 1000, 1)}), std::nullopt, false},
      {"nobody listening", tab({zeile4("0100007F:0CEF", leer4, "0A", 0, 1)}), std::nullopt, false},
      {"other loopback address only", tab({zeile4("0200007F:0CEE", leer4, "0A", 1000, 1)}), std::nullopt,
       false},
      {"root plus foreign v6 wildcard",
       tab({zeile4("0100007F:0CEE", leer4, "0A", 0, 1)},
           {zeile4("00000000000000000000000000000000:0CEE", leer6, "0A", 1000, 2)}),
       std::nullopt, false},
      {"root on mapped v6", tab({}, {zeile4("0000000000000000FFFF00000100007F:0CEE", leer6, "0A", 0, 2)}),
       std::nullopt, true},
      {"accepted end foreign",
       tab({zeile4("0100007F:0CEE", leer4, "0A", 0, 1), zeile4("0100007F:0CEE", "0100007F:9C40", "01", 1000, 5)}),
       uint16_t{40000}, false},
      {"accepted end trusted",
       tab({zeile4("0100007F:0CEE", leer4, "0A", 0, 1), zeile4("0100007F:0CEE", "0100007F:9C40", "01", 102, 5)}),
       uint16_t{40000}, true},
      {"not yet accepted (no inode)",
       tab({zeile4("0100007F:0CEE", leer4, "0A", 0, 1), zeile4("0100007F:0CEE", "0100007F:9C40", "01", 0, 0)}),
       uint16_t{40000}, true},
      {"other connection's end is no concern",
       tab({zeile4("0100007F:0CEE", leer4, "0A", 0, 1), zeile4("0100007F:0CEE", "0100007F:9C41", "01", 1000, 5)}),
       uint16_t{40000}, true},
  };
  // The case description is streamed into each failure.
  for (const Fall& f : faelle) {
    EXPECT_EQ(LauscherVertraut(f.e, 3310, f.eigen, vertraut), f.erwartet) << f.was;
  }
}

TEST(TcpTabelle, LiesUnterWurzel) {
  char muster[] = "/tmp/norva-tcp-XXXXXX";
  ASSERT_NE(::mkdtemp(muster), nullptr);
  const std::string wurzel = muster;
  // Only the IPv4 file is created, so the missing tcp6 is skipped rather than failing.
  std::filesystem::create_directories(wurzel + "/proc/net");
  // Only the IPv4 table: a kernel without IPv6 has no tcp6.
  std::ofstream(wurzel + "/proc/net/tcp") << kKopf << zeile4("0100007F:0CEE", "00000000:0000", "0A", 7, 1);
  auto e = LiesTcpTabellen(wurzel);
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].uid, 7u);
  // A root with no tables at all yields an empty list.
  EXPECT_TRUE(LiesTcpTabellen(wurzel + "/fehlt").empty());
  std::filesystem::remove_all(wurzel);
}

// The real tables show a listener of this process under its own account.
TEST(TcpTabelle, EigenerLauscher) {
  basis::Fd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_GE(s.get(), 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(s.get(), 1), 0);
  socklen_t n = sizeof a;
  ASSERT_EQ(::getsockname(s.get(), reinterpret_cast<sockaddr*>(&a), &n), 0);
  const uint16_t port = ntohs(a.sin_port);
  const auto alle = LiesTcpTabellen();
  // The socket's uid column is this process's effective uid, so trusting only it must pass and
  // trusting a different uid must fail.
  const uint32_t ich = static_cast<uint32_t>(::geteuid());
  EXPECT_TRUE(LauscherVertraut(alle, port, std::nullopt, {ich}));
  EXPECT_FALSE(LauscherVertraut(alle, port, std::nullopt, {ich + 1}));
}

}  // namespace
}  // namespace norva::system
