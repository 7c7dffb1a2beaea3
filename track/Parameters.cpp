#include "track/Parameters.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace lumerand::params
{
namespace
{
// Hosts show negative levels with a real minus sign, not the hyphen.
const juce::String& minusSign()
{
    static const juce::String sign (juce::CharPointer_UTF8 ("\xe2\x88\x92"));
    return sign;
}

// Nearest whole number with halves going to the even neighbour, saturated so that a stray huge
// value can never overflow the conversion.
long long nearestEven (double v) noexcept
{
    if (! std::isfinite (v))
        return 0;

    double r = std::floor (v);
    const double frac = v - r;

    if (frac > 0.5 || (frac == 0.5 && std::fmod (r, 2.0) != 0.0))
        r += 1.0;

    constexpr double limit = 9.0e18;
    if (r >= limit)
        return static_cast<long long> (limit);
    if (r <= -limit)
        return -static_cast<long long> (limit);
    return static_cast<long long> (r);
}

bool same (juce::StringRef a, const char* b) noexcept
{
    return std::strcmp (a.text.getAddress(), b) == 0;
}

// Appends one decimal digit to a saturating non-negative accumulator.
long long pushDigit (long long acc, juce::juce_wchar digit) noexcept
{
    constexpr long long cap = std::numeric_limits<int>::max();
    acc = acc * 10 + (digit - '0');
    return acc > cap ? cap : acc;
}

// A text of digits only is its decimal value, anything else 0. Long runs of digits saturate at
// the largest int instead of wrapping, so "99999999999" still means "as high as possible".
int digitRule (const juce::String& text) noexcept
{
    if (text.isEmpty() || ! text.containsOnly ("0123456789"))
        return 0;

    long long acc = 0;
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
        acc = pushDigit (acc, *p);
    return static_cast<int> (acc);
}

// Leading blanks, an optional sign, then digits; 0 when there are none. Saturates like digitRule.
int leadingInteger (const juce::String& text) noexcept
{
    auto p = text.getCharPointer();
    while (! p.isEmpty() && juce::CharacterFunctions::isWhitespace (*p))
        ++p;

    bool negative = false;
    if (*p == '-' || *p == '+')
    {
        negative = (*p == '-');
        ++p;
    }

    long long acc = 0;
    while (! p.isEmpty() && *p >= '0' && *p <= '9')
    {
        acc = pushDigit (acc, *p);
        ++p;
    }
    return static_cast<int> (negative ? -acc : acc);
}

template <std::size_t N>
const char* nameOrFirst (const std::array<const char*, N>& names, int index) noexcept
{
    if (index >= 0 && index < static_cast<int> (N) && names[static_cast<std::size_t> (index)] != nullptr)
        return names[static_cast<std::size_t> (index)];
    return names[0];
}

// Decibel text with one decimal and a real minus sign; tiny negatives read as an unsigned zero.
juce::String decibelText (float value)
{
    const juce::String magnitude (std::abs (static_cast<double> (value)), 1);
    return (value < -0.00001f ? minusSign() + magnitude : magnitude) + " dB";
}

juce::String wholePercent (double value)
{
    return juce::String (nearestEven (value)) + " %";
}

// Values at the bottom of the trim range switch the path off; the host shows that word instead.
constexpr float kTrimOffThreshold = -29.95f;
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout createLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    for (const auto& spec : specs)
    {
        const juce::ParameterID pid { spec.id, spec.versionHint };
        const char* id = spec.id; // static text: the conversions keep it and dispatch on it per call

        switch (spec.kind)
        {
            case Kind::continuous:
            {
                auto attributes = juce::AudioParameterFloatAttributes()
                                      .withStringFromValueFunction ([id] (float v, int len) { return valueToText (id, v, len); })
                                      .withAutomatable (spec.automatable);
                layout.add (std::make_unique<juce::AudioParameterFloat> (
                    pid, spec.name, juce::NormalisableRange<float> (spec.min, spec.max, spec.step, 1.0f, false),
                    spec.defaultValue, attributes));
                break;
            }
            case Kind::toggle:
            {
                auto attributes = juce::AudioParameterBoolAttributes().withAutomatable (spec.automatable);
                layout.add (std::make_unique<juce::AudioParameterBool> (pid, spec.name, spec.defaultValue > 0.5f, attributes));
                break;
            }
            case Kind::choice:
            {
                auto attributes = juce::AudioParameterIntAttributes()
                                      .withStringFromValueFunction ([id] (int v, int len) { return choiceToText (id, v, len); })
                                      .withValueFromStringFunction ([id] (const juce::String& t) { return choiceFromText (id, t); })
                                      .withAutomatable (spec.automatable);
                layout.add (std::make_unique<juce::AudioParameterInt> (pid, spec.name, static_cast<int> (spec.min),
                                                                       static_cast<int> (spec.max),
                                                                       static_cast<int> (spec.defaultValue), attributes));
                break;
            }
        }
    }
    return layout;
}

const Spec* find (juce::StringRef id) noexcept
{
    for (const auto& spec : specs)
        if (same (id, spec.id))
            return &spec;
    return nullptr;
}

int indexOf (const std::array<const char*, 8>& names, const juce::String& text)
{
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] != nullptr && text.equalsIgnoreCase (names[i]))
            return static_cast<int> (i);
    return digitRule (text);
}

juce::String valueToText (juce::StringRef id, float value, int /*maximumLength*/)
{
    const double v = value;

    if (same (id, "x"))
    {
        const auto n = nearestEven (std::abs (v) * 100.0);
        if (n == 0)
            return "C";
        return juce::String (value < 0.0f ? "L " : "R ") + juce::String (n) + " %";
    }
    if (same (id, "z"))
        return wholePercent (v * 100.0);
    if (same (id, "erTrim") || same (id, "tailTrim"))
        return value <= kTrimOffThreshold ? juce::String ("OFF") : decibelText (value);
    if (same (id, "output"))
        return decibelText (value);
    if (same (id, "bright"))
    {
        const juce::String magnitude (std::abs (v));
        return (value < -0.00001f ? minusSign() + magnitude : magnitude) + " %";
    }
    return wholePercent (v);
}

juce::String choiceToText (juce::StringRef id, int index, int /*maximumLength*/)
{
    if (same (id, "room"))
        return nameOrFirst (roomNames, index);
    if (same (id, "array"))
        return nameOrFirst (arrayNames, index);
    if (same (id, "tailMode"))
        return nameOrFirst (tailModeNames, index);
    if (same (id, "monitor"))
        return nameOrFirst (monitorNames, index);
    return juce::String (index);
}

int choiceFromText (juce::StringRef id, const juce::String& text)
{
    if (same (id, "room"))
    {
        for (std::size_t i = 0; i < roomNames.size(); ++i)
            if (roomNames[i] != nullptr && text.equalsIgnoreCase (roomNames[i]))
                return static_cast<int> (i);
        return digitRule (text);
    }
    if (same (id, "array"))
        return indexOf (arrayNames, text);
    if (same (id, "tailMode"))
    {
        for (std::size_t i = 0; i < tailModeNames.size(); ++i)
            if (tailModeNames[i] != nullptr && text.equalsIgnoreCase (tailModeNames[i]))
                return static_cast<int> (i);
        return digitRule (text);
    }
    if (same (id, "monitor"))
        return indexOf (monitorNames, text);
    return leadingInteger (text);
}

std::uint32_t stageKey (juce::StringRef id) noexcept
{
    return stageKeyOf (std::string_view (id.text.getAddress()));
}

float toNormalised (juce::StringRef id, float value) noexcept
{
    const auto* spec = find (id);
    if (spec == nullptr)
        return 0.0f;

    const float n = (value - spec->min) / (spec->max - spec->min);
    if (! (n > 0.0f)) // also catches NaN, which must never travel to another track
        return 0.0f;
    return n > 1.0f ? 1.0f : n;
}
bool standsAtDefaultPlace (float x, float z) noexcept
{
    // Within a rounding of the stored value: a saved default comes back a hair off.
    constexpr float kAtDefault = 1e-4f;
    static const auto* specX = find ("x");
    static const auto* specZ = find ("z");
    return specX != nullptr && specZ != nullptr && std::abs (x - specX->defaultValue) <= kAtDefault
        && std::abs (z - specZ->defaultValue) <= kAtDefault;
}
} // namespace lumerand::params
