#include "agent/ereignisse/ereignis.h"

#include <iterator>
#include <utility>

#include "agent/basis/text.h"

namespace norva::ereignisse {

namespace {

// Objects parsed from the file go into sorted maps: their key lookup is
// logarithmic, where the insertion-ordered `basis::Json` searches linearly
// and would let one planted object of millions of keys stall the start.
using RohJson = nlohmann::json;

// The member `name` of `obj`: an exact match first, else the first whose
// name equals it ignoring ASCII case. Null if there is none.
template <typename J>
const J* feld(const J& obj, const std::string& name) {
  auto it = obj.find(name);
  if (it != obj.end()) return &*it;
  for (auto i = obj.begin(); i != obj.end(); ++i) {
    if (basis::GleichOhneGross(i.key(), name)) return &i.value();
  }
  return nullptr;
}

// A text member: absent is empty, any other type is no event.
template <typename J>
bool textFeld(const J& obj, const std::string& name, std::string& ziel) {
  const J* w = feld(obj, name);
  if (w == nullptr || w->is_null()) return true;
  if (!w->is_string()) return false;
  ziel = w->template get_ref<const std::string&>();
  return true;
}

// The event in `j`, whose nesting the caller has already bounded.
template <typename J>
std::optional<Ereignis> ausObjekt(const J& j) {
  if (!j.is_object()) return std::nullopt;
  Ereignis e;
  const J* id = feld(j, "id");
  if (id == nullptr || !id->is_string() || id->template get_ref<const std::string&>().empty()) {
    return std::nullopt;
  }
  e.ID = id->template get_ref<const std::string&>();
  if (!textFeld(j, "art", e.Art) || !textFeld(j, "zeit", e.Zeit)) return std::nullopt;
  if (const J* d = feld(j, "daten"); d != nullptr && !d->is_null()) {
    if (!d->is_object()) return std::nullopt;
    for (auto it = d->begin(); it != d->end(); ++it) e.Daten.emplace(it.key(), basis::Json(it.value()));
  }
  return e;
}

// True if arrays and objects in `j` nest deeper than `grenze` levels, `j`
// itself being level 1. Walks with its own stack, so any depth is safe.
bool tieferAls(const basis::Json& j, int grenze) {
  std::vector<std::pair<const basis::Json*, int>> offen{{&j, 1}};
  while (!offen.empty()) {
    auto [w, tiefe] = offen.back();
    offen.pop_back();
    if (!w->is_structured()) continue;
    if (tiefe > grenze) return true;
    for (const auto& kind : *w) offen.emplace_back(&kind, tiefe + 1);
  }
  return false;
}

// A copy of `j` with the keys of every object in ascending byte order.
basis::Json sortiert(const basis::Json& j) {
  if (j.is_object()) {
    std::map<std::string, basis::Json> m;
    for (auto it = j.begin(); it != j.end(); ++it) m.emplace(it.key(), sortiert(it.value()));
    // Built from the map's range in one go: inserting key by key would
    // search the insertion-ordered object linearly each time.
    return basis::Json(
        basis::Json::object_t(std::make_move_iterator(m.begin()), std::make_move_iterator(m.end())));
  }
  if (j.is_array()) {
    basis::Json a = basis::Json::array();
    for (const auto& w : j) a.push_back(sortiert(w));
    return a;
  }
  return j;
}

}  // namespace

basis::Json Ereignis::AlsJson() const {
  basis::Json daten = basis::Json::object();
  auto& obj = daten.get_ref<basis::Json::object_t&>();
  // The map's keys are unique and already in order: appending skips the
  // linear duplicate search of the object's own insert.
  for (const auto& [k, v] : Daten) obj.emplace_back(k, sortiert(v));
  basis::Json j = basis::Json::object();
  j["id"] = ID;
  j["art"] = Art;
  j["zeit"] = Zeit;
  j["daten"] = std::move(daten);
  return j;
}

std::optional<Ereignis> Ereignis::AusJson(const basis::Json& j) {
  if (tieferAls(j, kMaxTiefe - 1)) return std::nullopt;
  return ausObjekt(j);
}

std::string ListeAlsText(const std::vector<Ereignis>& l) {
  std::string text = "[";
  for (const auto& e : l) {
    if (text.size() > 1) text += ',';
    text += basis::JsonKompakt(e.AlsJson());
  }
  text += ']';
  return text;
}

basis::Resultat<std::vector<Ereignis>> ListeAusText(std::string_view text) {
  if (basis::TextTieferAls(text, kMaxTiefe)) return ErrBeschaedigt;
  std::vector<Ereignis> l;
  bool liste = false;
  // Each element of the list is decoded as soon as the parser has it and
  // then dropped from the document, so memory holds one raw element at most.
  auto element = [&](int tiefe, RohJson::parse_event_t art, RohJson& wert) {
    using P = RohJson::parse_event_t;
    if (tiefe == 0 && art == P::array_start) liste = true;
    if (!liste || tiefe != 1) return true;
    if (art == P::object_end) {
      if (auto e = ausObjekt(wert)) l.push_back(std::move(*e));
      return false;
    }
    // A scalar or an array in place of an event is passed over.
    return art != P::value && art != P::array_end;
  };
  RohJson j;
  try {
    j = RohJson::parse(text.begin(), text.end(), element, /*allow_exceptions=*/false);
  } catch (const RohJson::exception&) {
    return ErrBeschaedigt;
  }
  if (j.is_discarded() || !(j.is_array() || j.is_null())) return ErrBeschaedigt;
  return l;
}

}  // namespace norva::ereignisse
