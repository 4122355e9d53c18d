/*
 * Provides the signature data built into the program: a fixed hash table and a gzip-compressed
 * rule file held in an extern byte array. Regeln inflates that array on each call through
 * Entpacke. Entpacke accepts only data that starts with a gzip header and returns whatever output
 * it produced before the stream ended or failed.
 */
#include "agent/signaturen/eingebettet/eingebettet.h"

#include <zlib.h>

namespace norva::signaturen::eingebettet {

extern const unsigned char kRegelnGz[];
extern const size_t kRegelnGzLaenge;

const std::map<std::string, std::string>& Hashes() {
  // The standard 68-byte anti-virus test file.
  static const std::map<std::string, std::string> h = {
      {"275a021bbfb6489e54d471899f7db9d1663fc695ec2fe2a2c4538aabf651fd0f", "EICAR-Testdatei"},
  };
  return h;
}

std::string Entpacke(const unsigned char* daten, size_t laenge) {
  // Requires at least the 10-byte minimum gzip header, the two gzip magic bytes and deflate method
  // 8. Anything else yields an empty string without calling zlib.
  if (laenge < 10 || daten[0] != 0x1f || daten[1] != 0x8b || daten[2] != 8) return {};
  z_stream z{};
  // 16 + MAX_WBITS tells zlib to expect a gzip wrapper and to use the largest window.
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return {};
  std::string aus;
  unsigned char puffer[65536];
  z.next_in = const_cast<unsigned char*>(daten);
  z.avail_in = static_cast<uInt>(laenge);
  for (;;) {
    z.next_out = puffer;
    z.avail_out = sizeof puffer;
    int r = inflate(&z, Z_NO_FLUSH);
    // Output from this round is appended before the return code is checked, so data inflated
    // before an error or a truncation is kept.
    aus.append(reinterpret_cast<char*>(puffer), sizeof puffer - z.avail_out);
    if (r != Z_OK) break;  // Z_STREAM_END, or an error: keep what we have
  }
  inflateEnd(&z);
  return aus;
}

std::string Regeln() { return Entpacke(kRegelnGz, kRegelnGzLaenge); }

}  // namespace norva::signaturen::eingebettet
