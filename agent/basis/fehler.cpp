/*
 * Builds errors as immutable shared nodes chained by cause, tests identity by walking that chain,
 * and maps errno values to three known causes. Each call to Neu, Umhuellt or Mit allocates a new
 * node, so each yields a new identity, while copies share one.
 */
#include "agent/basis/fehler.h"

#include <cerrno>
#include <cstring>

namespace norva::basis {

Fehler Fehler::Neu(std::string meldung) {
  return Fehler(std::make_shared<const Knoten>(Knoten{std::move(meldung), nullptr}));
}

Fehler Fehler::Umhuellt(std::string meldung, const Fehler& ursache) {
  return Fehler(std::make_shared<const Knoten>(Knoten{std::move(meldung), ursache.k_}));
}

Fehler Fehler::Mit(const std::string& prefix, const Fehler& ursache) {
  // The message embeds the cause's full message, so wrapping twice gives "laden: lesen: test".
  return Umhuellt(prefix + ": " + ursache.Meldung(), ursache);
}

std::optional<Fehler> Fehler::Ursache() const {
  if (!k_->ursache) return std::nullopt;
  return Fehler(k_->ursache);
}

bool Fehler::Ist(const Fehler& ziel) const {
  // Compares node addresses, not messages, so two errors with equal text never match; the walk
  // ends at a node whose cause is null.
  for (const Knoten* k = k_.get(); k != nullptr; k = k->ursache.get()) {
    if (k == ziel.k_.get()) return true;
  }
  return false;
}

const Fehler ErrNichtVorhanden = Fehler::Neu("nicht vorhanden");
const Fehler ErrKeinZugriff = Fehler::Neu("kein Zugriff");
const Fehler ErrVorhanden = Fehler::Neu("schon vorhanden");

Fehler SystemFehler(const std::string& was, int errnum) {
  char puffer[256];
  // GNU strerror_r returns the message pointer (which may not be `puffer`).
  const char* text = strerror_r(errnum, puffer, sizeof puffer);
  std::string meldung = was + ": " + text;
  switch (errnum) {
    case ENOENT:
    case ENOTDIR:
      return Fehler::Umhuellt(std::move(meldung), ErrNichtVorhanden);
    case EACCES:
    case EPERM:
      return Fehler::Umhuellt(std::move(meldung), ErrKeinZugriff);
    case EEXIST:
      return Fehler::Umhuellt(std::move(meldung), ErrVorhanden);
    // Any other errno gets a fresh error with none of the three known causes.
    default:
      return Fehler::Neu(std::move(meldung));
  }
}

}  // namespace norva::basis
