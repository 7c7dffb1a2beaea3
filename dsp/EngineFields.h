#pragma once
// The engine's parameter block as a table: every field by its name. The processor's parameter
// mapping, the stage view's probe and lumerand-render's options all reach the block through it,
// so a new field is named once, here, beside its declaration in EngineParams.

#include "dsp/EngineParams.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace lumerand::dsp
{
/** One field of the parameter block. Exactly one of the three members is set, by the field's type. */
struct EngineField
{
    const char* name;                     ///< the member's name in EngineParams
    float EngineParams::*real = nullptr;
    bool EngineParams::*flag = nullptr;
    int32_t EngineParams::*whole = nullptr;
    const char* valueForm = "V";          ///< how lumerand-render's help writes the value
    const char* help = "";                ///< what the field does, for lumerand-render's help
};

namespace enginefields
{
constexpr EngineField row (const char* name, float EngineParams::*m, const char* form, const char* help)
{
    return { name, m, nullptr, nullptr, form, help };
}
constexpr EngineField row (const char* name, bool EngineParams::*m, const char* form, const char* help)
{
    return { name, nullptr, m, nullptr, form, help };
}
constexpr EngineField row (const char* name, int32_t EngineParams::*m, const char* form, const char* help)
{
    return { name, nullptr, nullptr, m, form, help };
}
} // namespace enginefields

// A row spells its member once: its name is the member's own, and its type picks the pointer.
#define LUMERAND_ENGINE_FIELD(member, form, help) enginefields::row (#member, &EngineParams::member, form, help)

/** Every field of the parameter block, in declaration order. */
inline constexpr auto kEngineFields = std::to_array<EngineField> ( {
    LUMERAND_ENGINE_FIELD (x, "V", "position X, -1 (left) .. 1 (right)"),
    LUMERAND_ENGINE_FIELD (z, "V", "depth, 0 (front) .. 1 (back)"),
    LUMERAND_ENGINE_FIELD (width, "V", "stereo width of a stereo source, 0 .. 1"),
    LUMERAND_ENGINE_FIELD (aim, "V", "aim away from the listener, 0 .. 1"),
    LUMERAND_ENGINE_FIELD (levelLock, "0|1", "keep the front-centre loudness when moving back"),
    LUMERAND_ENGINE_FIELD (air, "V", "air absorption scale, 0 .. 2"),
    LUMERAND_ENGINE_FIELD (erTrim, "DB", "reflections trim, -30 (off) .. 6"),
    LUMERAND_ENGINE_FIELD (tailTrim, "DB", "room send trim, -30 (off) .. 6"),
    LUMERAND_ENGINE_FIELD (output, "DB", "output gain, -24 .. 12"),
    LUMERAND_ENGINE_FIELD (eco, "0|1", "1: no late tail"),
    LUMERAND_ENGINE_FIELD (monitor, "M", "0 normal, 1 mono, 2 room only, 3 direct only, 4 mute"),
    LUMERAND_ENGINE_FIELD (room, "R", ""), // its help lists the rooms
    LUMERAND_ENGINE_FIELD (size, "V", "room size factor, 0.7 .. 1.4"),
    LUMERAND_ENGINE_FIELD (bright, "V", "brightness, -1 .. 1"),
    LUMERAND_ENGINE_FIELD (amount, "V", "room amount, 0 .. 1"),
    LUMERAND_ENGINE_FIELD (seat, "V", "listener seat, 0 (front) .. 1 (back)"),
    LUMERAND_ENGINE_FIELD (array, "A", ""), // its help lists the arrays
    LUMERAND_ENGINE_FIELD (preDelayMs, "V", "extra pre-delay of the room, ms (0 .. 30)"),
    LUMERAND_ENGINE_FIELD (bypass, "0|1", "1: the dry input"),
} );

#undef LUMERAND_ENGINE_FIELD

namespace enginefields
{
/** Converts to any field type, so counting the initialisers an aggregate takes counts its fields. */
struct AnyValue
{
    template <typename T>
    constexpr operator T() const noexcept { return T {}; }
};

template <typename T, std::size_t... I>
constexpr bool takes (std::index_sequence<I...>) noexcept
{
    return requires { T { (static_cast<void> (I), AnyValue {})... }; };
}

/** Number of data members of a plain aggregate of scalars. */
template <typename T, std::size_t N = 0>
constexpr std::size_t memberCount() noexcept
{
    if constexpr (takes<T> (std::make_index_sequence<N + 1>()))
        return memberCount<T, N + 1>();
    else
        return N;
}
} // namespace enginefields

static_assert (enginefields::memberCount<EngineParams>() == kEngineFields.size(),
               "every EngineParams field needs its row in dsp::kEngineFields (dsp/EngineFields.h)");
static_assert ([] {
    for (std::size_t i = 0; i < kEngineFields.size(); ++i)
    {
        const auto& f = kEngineFields[i];
        if ((f.real != nullptr) + (f.flag != nullptr) + (f.whole != nullptr) != 1)
            return false;
        for (std::size_t j = 0; j < i; ++j)
            if (std::string_view (kEngineFields[j].name) == f.name
                || (f.real != nullptr && kEngineFields[j].real == f.real)
                || (f.flag != nullptr && kEngineFields[j].flag == f.flag)
                || (f.whole != nullptr && kEngineFields[j].whole == f.whole))
                return false;
    }
    return true;
}(), "each kEngineFields row names one member of its type, and no name or member twice");

/** The row of a field name, or null (exact comparison). */
constexpr const EngineField* engineFieldOf (std::string_view name) noexcept
{
    for (const auto& field : kEngineFields)
        if (name == field.name)
            return &field;
    return nullptr;
}

/** Sets a field from a number: a float as the nearest float, a flag on for anything but 0, a whole
    number rounded (the engine validates ranges itself). */
inline void setEngineField (EngineParams& p, const EngineField& field, double value) noexcept
{
    if (field.real != nullptr)
        p.*(field.real) = static_cast<float> (value);
    else if (field.flag != nullptr)
        p.*(field.flag) = value != 0.0;
    else
        p.*(field.whole) = static_cast<int32_t> (std::lround (std::clamp (value, -1e9, 1e9)));
}

/** A field's value as a number (a flag as 0 or 1). */
inline double engineFieldValue (const EngineParams& p, const EngineField& field) noexcept
{
    if (field.real != nullptr)
        return static_cast<double> (p.*(field.real));
    if (field.flag != nullptr)
        return p.*(field.flag) ? 1.0 : 0.0;
    return static_cast<double> (p.*(field.whole));
}
} // namespace lumerand::dsp
