// Captions set names in capitals: every script's letters are raised, whatever locale the host left
// the process in, and Greek capitals go without their accents as Greek is written.

#include "text/Capitals.h"

#include <gtest/gtest.h>

#include <clocale>

using namespace lumerand;

TEST (Capitals, RaiseEveryScriptAndSetGreekAsGreekIsWritten)
{
    std::setlocale (LC_ALL, "C");
    struct Case
    {
        const char* what;
        const char* text;
        const char* capitals;
    };
    // clang-format off
    const Case cases[] = {
        { "ASCII",                                  "Lead vox 2",          "LEAD VOX 2" },
        { "Latin beyond ASCII, one letter to two",  "Chœurs été straße",   "CHŒURS ÉTÉ STRASSE" },
        { "a combining accent on Latin stays, composed", "e\u0301te\u0301",  "\u00C9T\u00C9" },
        { "Cyrillic",                               "Хор ведущий",         "ХОР ВЕДУЩИЙ" },
        { "Greek loses its tonos",                  "Ελληνική Χορωδία",    "ΕΛΛΗΝΙΚΗ ΧΟΡΩΔΙΑ" },
        { "a combining tonos goes too",             "\u03B1\u0301\u03BB\u03C6\u03B1", "\u0391\u039B\u03A6\u0391" },
        { "dialytika kept, tonos dropped",          "Μαΐου",               "ΜΑΪΟΥ" },
        { "a dialytika added where tonos parted two vowels", "άυλος",      "ΑΫΛΟΣ" },
        { "final sigma",                            "ήχος",                "ΗΧΟΣ" },
        { "the lone word ή keeps its accent",       "Φωνή ή χορός",        "ΦΩΝΗ Ή ΧΟΡΟΣ" },
    };
    // clang-format on
    for (const auto& c : cases)
        EXPECT_EQ (text::upperCase (c.text), c.capitals) << c.what;
}
