#pragma once
// Where each track parameter travels: the record field it is published in, the Source field the
// editor reads it into and how the room engine takes it. One row per parameter, in the parameter
// table's order, so a parameter's position here is its position there. The member's refresh, the
// model's reading of records and the processor's engine mapping all walk this table; a new
// parameter that is left out of it, or that names a field nobody declared, does not compile.

#include "peers/PeerRecords.h"
#include "stage/Source.h"
#include "track/Parameters.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

namespace lumerand::stage
{
/** How the room engine takes a parameter's value. */
enum class EngineUnit
{
    none,     ///< the engine does not read it
    same,     ///< in parameter units
    fraction, ///< a percent parameter, as a fraction (see kFractionScale)
    onOff,    ///< a toggle, on from 0.5
    index,    ///< a choice, as its rounded index
    ecoMode,  ///< the tail mode: 1 for the eco mode only, so unnamed modes render the full tail
};

/** The factor that turns a percent parameter into the engine's fraction. */
inline constexpr float kFractionScale = 0.01f;

/** One parameter's row. A parameter that is not published as a value (the bypass and monitor
    flags, the tail mode) has no record or Source field. */
struct TrackField
{
    const char* id;
    float peers::PeerState::*record; ///< published value; null when not published as a value
    float Source::*source;           ///< the editor's copy; null when not published as a value
    EngineUnit engine;
};

inline constexpr auto kTrackFields = std::to_array<TrackField> ( {
    { "x",         &peers::PeerState::x,          &Source::x,         EngineUnit::same },
    { "z",         &peers::PeerState::z,          &Source::z,         EngineUnit::same },
    { "width",     &peers::PeerState::width,      &Source::width,     EngineUnit::fraction },
    { "aim",       &peers::PeerState::aim,        &Source::aim,       EngineUnit::fraction },
    { "levelLock", &peers::PeerState::levelLock,  &Source::levelLock, EngineUnit::onOff },
    { "air",       &peers::PeerState::air,        &Source::air,       EngineUnit::fraction },
    { "erTrim",    &peers::PeerState::erTrim,     &Source::erTrim,    EngineUnit::same },
    { "tailTrim",  &peers::PeerState::tailTrim,   &Source::tailTrim,  EngineUnit::same },
    { "output",    &peers::PeerState::output,     &Source::output,    EngineUnit::same },
    { "tailMode",  nullptr,                       nullptr,            EngineUnit::ecoMode },
    { "monitor",   nullptr,                       nullptr,            EngineUnit::index },
    { "room",      &peers::PeerState::room,       &Source::room,      EngineUnit::index },
    { "size",      &peers::PeerState::size,       &Source::size,      EngineUnit::fraction },
    { "bright",    &peers::PeerState::bright,     &Source::bright,    EngineUnit::fraction },
    { "amount",    &peers::PeerState::amount,     &Source::amount,    EngineUnit::fraction },
    { "seat",      &peers::PeerState::seat,       &Source::seat,      EngineUnit::fraction },
    { "array",     &peers::PeerState::array,      &Source::array,     EngineUnit::index },
    { "bypass",    nullptr,                       nullptr,            EngineUnit::onOff },
} );

static_assert (kTrackFields.size() == params::specs.size(),
               "kTrackFields (stage/TrackFields.h) needs one row per row of params::specs, in its order");

static_assert ([] {
    for (std::size_t i = 0; i < std::min (kTrackFields.size(), params::specs.size()); ++i)
    {
        const auto& field = kTrackFields[i];
        if (std::string_view (field.id) != params::specs[i].id)
            return false;
        // A value is published and read back as a pair, and the engine's unit suits the kind.
        if ((field.record == nullptr) != (field.source == nullptr))
            return false;
        const auto kind = params::specs[i].kind;
        switch (field.engine)
        {
            case EngineUnit::same:
            case EngineUnit::fraction: if (kind != params::Kind::continuous) return false; break;
            case EngineUnit::onOff:    if (kind != params::Kind::toggle) return false; break;
            case EngineUnit::index:
            case EngineUnit::ecoMode:  if (kind != params::Kind::choice) return false; break;
            case EngineUnit::none:     break;
        }
        for (std::size_t j = 0; j < i; ++j)
            if (field.record != nullptr && (kTrackFields[j].record == field.record || kTrackFields[j].source == field.source))
                return false;
    }
    return true;
}(), "one row per parameter, in the parameter table's order, units that suit the kinds, each field used once");

/** The row of a parameter id, or null (exact comparison). */
constexpr const TrackField* trackFieldOf (std::string_view id) noexcept
{
    for (const auto& field : kTrackFields)
        if (id == field.id)
            return &field;
    return nullptr;
}

/** Number of parameters published as record values. */
inline constexpr std::size_t kPublishedValueCount = [] {
    std::size_t n = 0;
    for (const auto& field : kTrackFields)
        n += field.record != nullptr ? 1 : 0;
    return n;
}();
} // namespace lumerand::stage
