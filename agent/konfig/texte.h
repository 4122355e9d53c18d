// Two-language message texts of this package.
//
// `w` picks the German or the English wording by the process language, by
// the same rule as the i18n package's W (KOVRA_SPRACHE, LC_ALL,
// LC_MESSAGES, LANG, LANGUAGE; German when none is set). It stands in until
// konfig links the i18n package; every call site passes both wordings, so
// switching means replacing `w` by `i18n::W`.
#pragma once

#include <string>
#include <string_view>

namespace norva::konfig {

std::string w(std::string_view de, std::string_view en);

}  // namespace norva::konfig
