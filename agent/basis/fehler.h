// Error values.
//
// A `Fehler` is an immutable error: a message and an optional wrapped cause.
// Copies share the same identity, so a package can publish a known error
// value (`inline const Fehler ErrX = Fehler::Neu("...")`) and callers test
// for it with `f.Ist(ErrX)`, which also looks through every wrapped cause.
//
// `Resultat<T>` holds either a value or a `Fehler`; `Status` is the result
// of an operation without a value. Nothing here throws.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace norva::basis {

class Fehler {
 public:
  // A new error with its own identity.
  static Fehler Neu(std::string meldung);
  // A new error whose message is `meldung` and whose cause is `ursache`.
  // The caller builds the full message (usually "context: " + cause message).
  static Fehler Umhuellt(std::string meldung, const Fehler& ursache);
  // Shorthand for Umhuellt(prefix + ": " + ursache.Meldung(), ursache).
  static Fehler Mit(const std::string& prefix, const Fehler& ursache);

  const std::string& Meldung() const { return k_->meldung; }
  // The wrapped cause, if any.
  std::optional<Fehler> Ursache() const;
  // True if this error or any wrapped cause is `ziel` (same identity).
  bool Ist(const Fehler& ziel) const;

  bool operator==(const Fehler& o) const { return k_ == o.k_; }

 private:
  struct Knoten {
    std::string meldung;
    std::shared_ptr<const Knoten> ursache;
  };
  explicit Fehler(std::shared_ptr<const Knoten> k) : k_(std::move(k)) {}
  std::shared_ptr<const Knoten> k_;
};

// Known causes of operating-system errors; SystemFehler wraps them so that
// callers can test `f.Ist(ErrNichtVorhanden)` instead of looking at errno.
extern const Fehler ErrNichtVorhanden;  // ENOENT, ENOTDIR
extern const Fehler ErrKeinZugriff;     // EACCES, EPERM
extern const Fehler ErrVorhanden;       // EEXIST

// An error from the operating system: the message is `was` + ": " + strerror.
Fehler SystemFehler(const std::string& was, int errnum);

template <typename T>
class [[nodiscard]] Resultat {
 public:
  Resultat(T wert) : v_(std::in_place_index<0>, std::move(wert)) {}  // NOLINT
  Resultat(Fehler f) : v_(std::in_place_index<1>, std::move(f)) {}   // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& wert() & { return std::get<0>(v_); }
  const T& wert() const& { return std::get<0>(v_); }
  T&& wert() && { return std::get<0>(std::move(v_)); }
  const Fehler& fehler() const { return std::get<1>(v_); }

  T& operator*() & { return wert(); }
  const T& operator*() const& { return wert(); }
  T* operator->() { return &wert(); }
  const T* operator->() const { return &wert(); }

 private:
  std::variant<T, Fehler> v_;
};

// Result of an operation without a value: ok, or an error.
class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(Fehler f) : f_(std::move(f)) {}  // NOLINT
  static Status Ok() { return Status(); }

  bool ok() const { return !f_.has_value(); }
  explicit operator bool() const { return ok(); }
  const Fehler& fehler() const { return *f_; }
  const std::optional<Fehler>& optional() const { return f_; }

 private:
  std::optional<Fehler> f_;
};

}  // namespace norva::basis
