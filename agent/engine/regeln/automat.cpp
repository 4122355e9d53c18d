#include "agent/engine/regeln/automat.h"

#include <algorithm>

namespace norva::engine::regeln {

namespace {

constexpr int32_t kWurzel = automat::kWurzelKnoten;
constexpr int32_t kKein = automat::kKeinKnoten;

std::array<uint8_t, 256> machKlein() {
  std::array<uint8_t, 256> t{};
  for (int i = 0; i < 256; ++i) t[i] = static_cast<uint8_t>(i >= 'A' && i <= 'Z' ? i + 32 : i);
  return t;
}

// The trie while it is built: per node a singly linked list of its edges
// (new edges at the front) and the anchors that end there. The root's
// edges are the automaton's `wurzel` table.
struct trie {
  struct kante {
    uint8_t label;
    int32_t ziel;
    int32_t next;  // the node's next edge, or kKein
  };
  std::vector<int32_t> kopf{kKein};  // first edge of each node
  std::vector<kante> kanten;
  std::vector<std::vector<int32_t>> aus{{}};

  int32_t knoten() const { return static_cast<int32_t>(kopf.size()); }
  int32_t neuerKnoten() {
    kopf.push_back(kKein);
    aus.emplace_back();
    return knoten() - 1;
  }
};

// Enters every anchor into the trie; anchor i ends at a node with output i.
trie baueTrie(const std::vector<std::string>& anker, automat& a) {
  trie t;
  a.wurzel.fill(kKein);
  for (size_t ai = 0; ai < anker.size(); ++ai) {
    int32_t n = kWurzel;
    for (unsigned char c : anker[ai]) {
      if (n == kWurzel) {
        if (a.wurzel[c] == kKein) a.wurzel[c] = t.neuerKnoten();
        n = a.wurzel[c];
        continue;
      }
      int32_t gefunden = kKein;
      for (int32_t e = t.kopf[n]; e != kKein; e = t.kanten[e].next) {
        if (t.kanten[e].label == c) {
          gefunden = t.kanten[e].ziel;
          break;
        }
      }
      if (gefunden == kKein) {
        gefunden = t.neuerKnoten();
        t.kanten.push_back(trie::kante{c, gefunden, t.kopf[n]});
        t.kopf[n] = static_cast<int32_t>(t.kanten.size() - 1);
      }
      n = gefunden;
    }
    t.aus[n].push_back(static_cast<int32_t>(ai));
  }
  return t;
}

// The edges of every node but the root as sorted runs of the edge arrays,
// and the outputs of every node as runs of `ausAtom`.
void ordne(const trie& t, automat& a) {
  const int32_t knoten = t.knoten();
  a.kantenStart.assign(knoten + 1, 0);
  a.kantenLabel.reserve(t.kanten.size());
  a.kantenZiel.reserve(t.kanten.size());
  std::vector<std::pair<uint8_t, int32_t>> tmp;
  for (int32_t n = 0; n < knoten; ++n) {
    a.kantenStart[n] = static_cast<int32_t>(a.kantenLabel.size());
    if (n == kWurzel) continue;
    tmp.clear();
    for (int32_t e = t.kopf[n]; e != kKein; e = t.kanten[e].next) {
      tmp.emplace_back(t.kanten[e].label, t.kanten[e].ziel);
    }
    std::sort(tmp.begin(), tmp.end());
    for (auto& [l, z] : tmp) {
      a.kantenLabel.push_back(l);
      a.kantenZiel.push_back(z);
    }
  }
  a.kantenStart[knoten] = static_cast<int32_t>(a.kantenLabel.size());
  a.ausStart.assign(knoten + 1, 0);
  for (int32_t n = 0; n < knoten; ++n) {
    a.ausStart[n] = static_cast<int32_t>(a.ausAtom.size());
    a.ausAtom.insert(a.ausAtom.end(), t.aus[n].begin(), t.aus[n].end());
  }
  a.ausStart[knoten] = static_cast<int32_t>(a.ausAtom.size());
}

// Failure and output links, breadth-first: a node's links depend only on
// nodes closer to the root.
void verbinde(automat& a) {
  const int32_t knoten = static_cast<int32_t>(a.kantenStart.size()) - 1;
  a.fail.assign(knoten, kWurzel);
  a.ausLink.assign(knoten, kKein);
  std::vector<int32_t> schlange;
  size_t kopfPos = 0;
  for (int c = 0; c < 256; ++c) {
    if (a.wurzel[c] != kKein) {
      a.fail[a.wurzel[c]] = kWurzel;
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
    for (int32_t e = a.kantenStart[n]; e < a.kantenStart[n + 1]; ++e) {
      const uint8_t c = a.kantenLabel[e];
      const int32_t x = a.kantenZiel[e];
      int32_t f = a.fail[n];
      int32_t w;
      for (;;) {
        const int32_t k = a.kind(f, c);
        if (k != kKein) {
          w = k;
          break;
        }
        if (f == kWurzel) {
          w = kWurzel;
          break;
        }
        f = a.fail[f];
      }
      a.fail[x] = w;
      a.ausLink[x] = a.hatAusgaben(w) ? w : a.ausLink[w];
      schlange.push_back(x);
    }
  }
  a.ausLink[kWurzel] = kKein;
}

}  // namespace

const std::array<uint8_t, 256> kleinTabelle = machKlein();

int32_t automat::kind(int32_t knoten, uint8_t b) const {
  if (knoten == kWurzelKnoten) return wurzel[b];
  const int32_t lo = kantenStart[knoten], hi = kantenStart[knoten + 1];
  if (hi - lo <= 8) {
    for (int32_t i = lo; i < hi; ++i) {
      if (kantenLabel[i] == b) return kantenZiel[i];
    }
    return kKeinKnoten;
  }
  auto anf = kantenLabel.begin() + lo, end = kantenLabel.begin() + hi;
  auto it = std::lower_bound(anf, end, b);
  if (it != end && *it == b) return kantenZiel[it - kantenLabel.begin()];
  return kKeinKnoten;
}

size_t automat::Speicher() const {
  return sizeof(wurzel) +
         4 * (kantenStart.size() + kantenZiel.size() + fail.size() + ausStart.size() + ausAtom.size() +
              ausLink.size()) +
         kantenLabel.size();
}

int32_t automat::schritt(int32_t knoten, uint8_t b) const {
  for (;;) {
    const int32_t k = kind(knoten, b);
    if (k != kKeinKnoten) return k;
    if (knoten == kWurzelKnoten) return kWurzelKnoten;
    knoten = fail[knoten];
  }
}

automat baueAutomat(const std::vector<std::string>& anker) {
  automat a;
  const trie t = baueTrie(anker, a);
  ordne(t, a);
  verbinde(a);
  return a;
}

}  // namespace norva::engine::regeln
