#include "agent/engine/regeln/automat.h"

#include <algorithm>

namespace norva::engine::regeln {

namespace {

std::array<uint8_t, 256> machKlein() {
  std::array<uint8_t, 256> t{};
  for (int i = 0; i < 256; ++i) t[i] = static_cast<uint8_t>(i >= 'A' && i <= 'Z' ? i + 32 : i);
  return t;
}

struct kante {
  uint8_t label;
  int32_t ziel;
  int32_t next;
};

}  // namespace

const std::array<uint8_t, 256> kleinTabelle = machKlein();

int32_t automat::kind(int32_t knoten, uint8_t b) const {
  if (knoten == 0) return wurzel[b];
  const int32_t lo = kStart[knoten], hi = kStart[knoten + 1];
  if (hi - lo <= 8) {
    for (int32_t i = lo; i < hi; ++i) {
      if (kLabel[i] == b) return kZiel[i];
    }
    return -1;
  }
  auto anf = kLabel.begin() + lo, end = kLabel.begin() + hi;
  auto it = std::lower_bound(anf, end, b);
  if (it != end && *it == b) return kZiel[it - kLabel.begin()];
  return -1;
}

size_t automat::Speicher() const {
  return sizeof(wurzel) + 4 * (kStart.size() + kZiel.size() + fail.size() + ausStart.size() + ausAtom.size() +
                               ausLink.size()) +
         kLabel.size();
}

int32_t automat::schritt(int32_t knoten, uint8_t b) const {
  for (;;) {
    int32_t k = kind(knoten, b);
    if (k >= 0) return k;
    if (knoten == 0) return 0;
    knoten = fail[knoten];
  }
}

automat baueAutomat(const std::vector<std::string>& anker) {
  automat a;
  a.wurzel.fill(-1);
  // Trie with per-node edge lists (new edges at the front).
  std::vector<int32_t> kopf{-1};  // first edge of each node
  std::vector<kante> kanten;
  std::vector<std::vector<int32_t>> aus{{}};
  auto neuerKnoten = [&]() {
    kopf.push_back(-1);
    aus.emplace_back();
    return static_cast<int32_t>(kopf.size() - 1);
  };
  for (size_t ai = 0; ai < anker.size(); ++ai) {
    int32_t n = 0;
    for (unsigned char c : anker[ai]) {
      if (n == 0) {
        if (a.wurzel[c] < 0) a.wurzel[c] = neuerKnoten();
        n = a.wurzel[c];
        continue;
      }
      int32_t gefunden = -1;
      for (int32_t e = kopf[n]; e >= 0; e = kanten[e].next) {
        if (kanten[e].label == c) {
          gefunden = kanten[e].ziel;
          break;
        }
      }
      if (gefunden < 0) {
        gefunden = neuerKnoten();
        kanten.push_back(kante{c, gefunden, kopf[n]});
        kopf[n] = static_cast<int32_t>(kanten.size() - 1);
      }
      n = gefunden;
    }
    aus[n].push_back(static_cast<int32_t>(ai));
  }
  const int32_t knoten = static_cast<int32_t>(kopf.size());

  // Edge arrays, sorted per node.
  a.kStart.assign(knoten + 1, 0);
  a.kLabel.reserve(kanten.size());
  a.kZiel.reserve(kanten.size());
  std::vector<std::pair<uint8_t, int32_t>> tmp;
  for (int32_t n = 0; n < knoten; ++n) {
    a.kStart[n] = static_cast<int32_t>(a.kLabel.size());
    if (n == 0) continue;
    tmp.clear();
    for (int32_t e = kopf[n]; e >= 0; e = kanten[e].next) tmp.emplace_back(kanten[e].label, kanten[e].ziel);
    std::sort(tmp.begin(), tmp.end());
    for (auto& [l, z] : tmp) {
      a.kLabel.push_back(l);
      a.kZiel.push_back(z);
    }
  }
  a.kStart[knoten] = static_cast<int32_t>(a.kLabel.size());
  a.ausStart.assign(knoten + 1, 0);
  for (int32_t n = 0; n < knoten; ++n) {
    a.ausStart[n] = static_cast<int32_t>(a.ausAtom.size());
    a.ausAtom.insert(a.ausAtom.end(), aus[n].begin(), aus[n].end());
  }
  a.ausStart[knoten] = static_cast<int32_t>(a.ausAtom.size());

  // Failure links, breadth-first.
  a.fail.assign(knoten, 0);
  a.ausLink.assign(knoten, -1);
  std::vector<int32_t> schlange;
  size_t kopfPos = 0;
  for (int c = 0; c < 256; ++c) {
    if (a.wurzel[c] >= 0) {
      a.fail[a.wurzel[c]] = 0;
      schlange.push_back(a.wurzel[c]);
    }
  }
  while (kopfPos < schlange.size()) {
    const int32_t n = schlange[kopfPos++];
    // Compact the queue's storage when most of it is consumed.
    if (schlange.size() > 4096 && (schlange.size() - kopfPos) * 4 < schlange.size()) {
      schlange.erase(schlange.begin(), schlange.begin() + static_cast<std::ptrdiff_t>(kopfPos));
      kopfPos = 0;
    }
    for (int32_t e = a.kStart[n]; e < a.kStart[n + 1]; ++e) {
      const uint8_t c = a.kLabel[e];
      const int32_t x = a.kZiel[e];
      int32_t f = a.fail[n];
      int32_t w;
      for (;;) {
        int32_t k = a.kind(f, c);
        if (k >= 0) {
          w = k;
          break;
        }
        if (f == 0) {
          w = 0;
          break;
        }
        f = a.fail[f];
      }
      a.fail[x] = w;
      a.ausLink[x] = a.hatAusgaben(w) ? w : a.ausLink[w];
      schlange.push_back(x);
    }
  }
  a.ausLink[0] = -1;
  return a;
}

}  // namespace norva::engine::regeln
