// One event for the management server, and the codec of the buffer file.
//
// An `Ereignis` is a plain record; its JSON form is
// {"id", "art", "zeit", "daten"} in that order, written compactly, with the
// keys of "daten" (and of every object nested in it) in ascending byte order
// so that equal events always give equal bytes.
//
// `ListeAusText` reads the buffer file, which anyone with access to the data
// folder may have damaged or planted. It parses without exceptions, in time
// and memory proportional to the text (objects are parsed into sorted maps,
// never into insertion-ordered ones whose key lookup is linear), holds at
// most one undecoded element at a time and rejects nesting deeper than
// `kMaxTiefe` before it parses at all.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/basis/fehler.h"
#include "agent/basis/json.h"

namespace norva::ereignisse {

// The text is no JSON array of events: not JSON, nested too deeply, or some
// other value than an array or null.
inline const basis::Fehler ErrBeschaedigt = basis::Fehler::Neu("Ereignisliste beschädigt");

// Deepest nesting of arrays and objects a buffer file may have, the list
// itself counting as level 1 and an event as level 2; "daten" values can
// thus nest 61 levels. Every event kind the agent files stays within three.
inline constexpr int kMaxTiefe = 64;

struct Ereignis {
  std::string ID;                            // "id": random version-4 UUID, 36 lower-case characters
  std::string Art;                           // "art": the event kind, e.g. "bedrohung"
  std::string Zeit;                          // "zeit": UTC, RFC 3339 without fractions ("…T08:26:53Z")
  std::map<std::string, basis::Json> Daten;  // "daten": the kind's data

  basis::Json AlsJson() const;
  // An event from its JSON form: an object whose "id" is a non-empty text;
  // "art" and "zeit" must be texts and "daten" an object when present (null
  // or absent count as empty). Member names are matched exactly first, then
  // ignoring ASCII case. Nothing for anything else, or for an event nested
  // deeper than it may be inside a file (`kMaxTiefe` counting the list).
  static std::optional<Ereignis> AusJson(const basis::Json& j);

  bool operator==(const Ereignis&) const = default;
};

// The compact JSON array of the events, oldest first, as the buffer file
// holds it.
std::string ListeAlsText(const std::vector<Ereignis>& l);

// Decodes a buffer file. null and [] give an empty list; elements that are
// no valid event (see `AusJson`) are skipped and the rest kept in order.
// Fails with ErrBeschaedigt if the text is no JSON array or null as a whole.
basis::Resultat<std::vector<Ereignis>> ListeAusText(std::string_view text);

}  // namespace norva::ereignisse
