// printf-like formatting with the placeholders the program's messages use:
//   %s text   %d integer   %v natural form (<nil> for a missing value,
//   shortest round-trip form for floats)   %q quoted text with escapes
//   %x lower-case hexadecimal (bytes of a text, or an integer)
//   %w the message of an error   %f / %5.1f fixed-point   %% a percent sign
// Flags '-' (left-justify) and '0' (zero padding), a width and a precision
// are accepted. A placeholder without an argument prints "%!v(MISSING)",
// surplus arguments are appended as "%!(EXTRA ...)"; nothing throws.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "agent/basis/fehler.h"

namespace norva::basis {

class FormatArg {
 public:
  using Wert = std::variant<std::monostate, bool, int64_t, uint64_t, double, std::string, Fehler>;

  FormatArg(std::nullptr_t) : w_(std::monostate{}) {}  // NOLINT
  FormatArg(bool b) : w_(b) {}                         // NOLINT
  FormatArg(double d) : w_(d) {}                       // NOLINT
  FormatArg(float d) : w_(static_cast<double>(d)) {}   // NOLINT
  FormatArg(const char* s) : w_(s ? std::string(s) : std::string()) {}  // NOLINT
  FormatArg(std::string_view s) : w_(std::string(s)) {}                  // NOLINT
  FormatArg(const std::string& s) : w_(s) {}                             // NOLINT
  FormatArg(const Fehler& f) : w_(f) {}                                  // NOLINT
  template <typename T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
  FormatArg(T v) {  // NOLINT
    if constexpr (std::is_signed_v<T>) {
      w_ = static_cast<int64_t>(v);
    } else {
      w_ = static_cast<uint64_t>(v);
    }
  }
  template <typename T>
  FormatArg(const std::optional<T>& o) : FormatArg(o ? FormatArg(*o) : FormatArg(nullptr)) {}  // NOLINT

  const Wert& wert() const { return w_; }

 private:
  Wert w_;
};

std::string FormatListe(std::string_view muster, const std::vector<FormatArg>& args);

template <typename... A>
std::string Format(std::string_view muster, const A&... args) {
  return FormatListe(muster, std::vector<FormatArg>{FormatArg(args)...});
}

// Go's shortest %v form of a float: 0.1, 1e+06, 1.5e-05, 123456, NaN, +Inf.
std::string KurzeZahl(double d);
// A quoted text as %q writes it.
std::string Quote(std::string_view s);

}  // namespace norva::basis
