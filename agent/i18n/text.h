// A text in German and English.
//
// `Text` is what every user-facing message carries: both wordings, chosen by
// the reader's language with `In`. As JSON it is {"de": ..., "en": ...} with
// both members always written.
#pragma once

#include <string>
#include <string_view>

#include "agent/basis/json.h"

namespace norva::i18n {

struct Text {
  std::string De;
  std::string En;

  // The wording for language code `code`: German when the lower-cased code
  // has at least two characters and begins with "de" (de, DE, de-CH, de_AT),
  // else English, also when `En` is empty.
  const std::string& In(std::string_view code) const;

  bool operator==(const Text&) const = default;
};

// {"de": De, "en": En}.
void to_json(basis::Json& j, const Text& t);
// Reads "de" and "en"; a missing or non-text member reads as empty. Never throws.
void from_json(const basis::Json& j, Text& t);

}  // namespace norva::i18n
