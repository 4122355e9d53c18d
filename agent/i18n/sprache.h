// The process language and the choice of a wording by it.
//
// `Sprache` works the language out once per process (thread-safe) and keeps
// it: the first of KOVRA_SPRACHE, LC_ALL, LC_MESSAGES, LANG, LANGUAGE that is
// set to something other than "", "C" or "POSIX"; failing that, the system's
// preferred language (on Linux the LANG= setting of /etc/default/locale, then
// of /etc/locale.conf). A value beginning with "de" (any case) gives "de",
// any other value "en", and a system that reveals nothing gives "de".
//
// The rule itself is the pure function `SpracheAus`, fed with an environment
// lookup and the preferred system language, so it can be tested without the
// process-wide guard.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace norva::i18n {

// "de" or "en"; the same answer for the whole life of the process.
const std::string& Sprache();

// `de` when the process language is "de", else `en`.
std::string W(std::string_view de, std::string_view en);

// Looks up one environment variable; nothing when it is unset.
using Umgebung = std::function<std::optional<std::string>(const std::string& name)>;

// The language rule: environment first, then `systemSprache` (the system's
// preferred language, empty when it reveals none).
std::string SpracheAus(const Umgebung& umgebung, std::string_view systemSprache);

// The value of the last LANG= assignment in a locale file in shell syntax
// (/etc/default/locale, /etc/locale.conf): comments, "export " and quotes
// are understood. Empty when there is none.
std::string LangAusLocale(std::string_view inhalt);

// The system's preferred language from the contents of /etc/default/locale
// and /etc/locale.conf, in that order: the first LANG value other than "",
// "C" and "POSIX". Empty when neither has one.
std::string SystemSpracheAus(std::string_view defaultLocale, std::string_view localeConf);

// Reads both files under `wurzel` ("" for the real root) and applies
// SystemSpracheAus; a missing file counts as empty.
std::string SystemSprache(const std::string& wurzel = "");

}  // namespace norva::i18n
