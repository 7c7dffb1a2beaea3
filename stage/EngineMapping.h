#pragma once
// How a track parameter's value reaches the room engine's parameter block: the engine field of the
// same name (or the one kEngineRenames gives), in the unit of its track-field row. The processor
// writes its block through it on the audio thread; the stage view's probe writes its own.

#include "dsp/EngineFields.h"
#include "stage/TrackFields.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <string_view>

namespace lumerand::stage
{
/** A parameter whose engine field has another name. */
struct EngineRename
{
    const char* id;
    const char* field;
};
inline constexpr EngineRename kEngineRenames[] = { { "tailMode", "eco" } };

/** The engine field a parameter's id names. */
constexpr const dsp::EngineField* engineFieldFor (std::string_view id) noexcept
{
    for (const auto& rename : kEngineRenames)
        if (id == rename.id)
            return dsp::engineFieldOf (rename.field);
    return dsp::engineFieldOf (id);
}

/** Whether an engine field's type takes a value in a unit. */
constexpr bool fieldTakes (const dsp::EngineField& field, EngineUnit unit) noexcept
{
    switch (unit)
    {
        case EngineUnit::same:
        case EngineUnit::fraction: return field.real != nullptr;
        case EngineUnit::onOff:    return field.flag != nullptr;
        case EngineUnit::index:
        case EngineUnit::ecoMode:  return field.whole != nullptr;
        case EngineUnit::none:     return false;
    }
    return false;
}

/** The engine field of each parameter, in the parameter table's order; null for one the engine
    does not read. */
inline constexpr auto kEngineFieldOf = [] {
    std::array<const dsp::EngineField*, kTrackFields.size()> fields {};
    for (std::size_t i = 0; i < kTrackFields.size(); ++i)
        if (kTrackFields[i].id != nullptr && kTrackFields[i].engine != EngineUnit::none)
            fields[i] = engineFieldFor (kTrackFields[i].id);
    return fields;
}();

static_assert ([] {
    for (std::size_t i = 0; i < kTrackFields.size(); ++i)
        if (kTrackFields[i].engine != EngineUnit::none
            && (kEngineFieldOf[i] == nullptr || ! fieldTakes (*kEngineFieldOf[i], kTrackFields[i].engine)))
            return false;
    return true;
}(), "a parameter with an engine unit needs an EngineParams field of its id (or a kEngineRenames row) "
     "whose type suits the unit");
static_assert ([] {
    for (std::size_t i = 0; i < kTrackFields.size(); ++i)
        for (std::size_t j = 0; j < i; ++j)
            if (kEngineFieldOf[i] != nullptr && kEngineFieldOf[i] == kEngineFieldOf[j])
                return false;
    return true;
}(), "two parameters write one engine field");

/** A parameter's value in its engine field's unit, written into the block. */
inline void writeEngineValue (dsp::EngineParams& p, const dsp::EngineField& field, EngineUnit unit, float v) noexcept
{
    switch (unit)
    {
        case EngineUnit::same:     p.*(field.real) = v; break;
        case EngineUnit::fraction: p.*(field.real) = v * kFractionScale; break;
        case EngineUnit::onOff:    p.*(field.flag) = v >= 0.5f; break;
        case EngineUnit::index:    p.*(field.whole) = static_cast<int32_t> (std::lroundf (v)); break;
        case EngineUnit::ecoMode:  p.*(field.whole) = std::lroundf (v) == 1 ? 1 : 0; break;
        case EngineUnit::none:     break;
    }
}

/** Writes one parameter's value, by its id, into the block; an id the engine does not read
    changes nothing. */
inline void setEngineValue (dsp::EngineParams& p, std::string_view id, float v) noexcept
{
    for (std::size_t i = 0; i < kTrackFields.size(); ++i)
        if (id == kTrackFields[i].id && kEngineFieldOf[i] != nullptr)
            writeEngineValue (p, *kEngineFieldOf[i], kTrackFields[i].engine, v);
}
} // namespace lumerand::stage
