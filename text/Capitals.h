#pragma once
// Text in capitals, for captions and for telling apart names that captions would show alike.

#include <string>
#include <string_view>

namespace lumerand::text
{
/** `utf8` in capitals by Unicode's full case mapping, whatever locale the process runs under
    ("straße" becomes "STRASSE", "chœur" "CHŒUR"), with Greek set as Greek capitals are: without
    tonos and other accents, a dialytika kept or added where the accent kept two vowels apart
    ("Μαΐου" becomes "ΜΑΪΟΥ", "άυλος" "ΑΫΛΟΣ"), and the lone word "ή" keeping its accent. The
    result is composed (NFC). An ill-formed byte sequence becomes U+FFFD. */
std::string upperCase (std::string_view utf8);
} // namespace lumerand::text
