/*
 * Wraps libdeflate for one-call inflation into a buffer of at most the caller's size, and for
 * CRC-32. Each thread keeps one decompressor, made on first use and freed when the thread ends, so
 * EntpackeGanz needs no locking and no allocation per call.
 */
#include "agent/engine/formate/ganz.h"

#include <libdeflate.h>

#include <cstdint>
#include <memory>

namespace norva::engine::formate {

namespace {

struct entpackerFrei {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// One decompressor per thread, made on first use.
libdeflate_decompressor* entpacker() {
  // If allocation fails, the pointer stays null and every call on that thread returns nothing.
  thread_local std::unique_ptr<libdeflate_decompressor, entpackerFrei> d(libdeflate_alloc_decompressor());
  return d.get();
}

}  // namespace

std::optional<std::string> EntpackeGanz(std::string_view ein, size_t hoechstens, bool gzip) {
  libdeflate_decompressor* d = entpacker();
  if (d == nullptr) return std::nullopt;
  // Output that would exceed `hoechstens` makes libdeflate report failure rather than success, so
  // the call gives nothing.
  std::string aus(hoechstens, '\0');
  size_t genutzt = 0, erzeugt = 0;
  const libdeflate_result r =
      gzip ? libdeflate_gzip_decompress_ex(d, ein.data(), ein.size(), aus.data(), aus.size(), &genutzt, &erzeugt)
           : libdeflate_deflate_decompress_ex(d, ein.data(), ein.size(), aus.data(), aus.size(), &genutzt, &erzeugt);
  // For gzip, bytes after the member reject the input; for raw deflate, unused trailing input is
  // accepted.
  if (r != LIBDEFLATE_SUCCESS || (gzip && genutzt != ein.size())) return std::nullopt;
  aus.resize(erzeugt);
  return aus;
}

uint32_t Crc32(uint32_t crc, const void* daten, size_t n) {
  return static_cast<uint32_t>(libdeflate_crc32(crc, daten, n));
}

}  // namespace norva::engine::formate
