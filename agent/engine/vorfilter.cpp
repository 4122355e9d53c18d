#include "agent/engine/vorfilter.h"

namespace norva::engine {

vorfilter baueVorfilter(const std::vector<std::string>& anker) {
  vorfilter f;
  f.bits4.assign((size_t{1} << vorfilter::kBits4) / 64, 0);
  f.bits2.assign(65536 / 64, 0);
  f.bits1.assign(256 / 64, 0);
  auto setze = [](std::vector<uint64_t>& b, uint32_t k) { b[k >> 6] |= uint64_t{1} << (k & 63); };
  for (const std::string& a : anker) {
    const auto* p = reinterpret_cast<const uint8_t*>(a.data());
    if (a.size() >= 4) {
      setze(f.bits4, vorfilter::schluessel4(p));
    } else if (a.size() >= 2) {
      setze(f.bits2, vorfilter::schluessel2(p));
      f.kurz = true;
    } else if (a.size() == 1) {
      setze(f.bits1, p[0] & 0xDFu);
      f.kurz = true;
    }
  }
  return f;
}

}  // namespace norva::engine
