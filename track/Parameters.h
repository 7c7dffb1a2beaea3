#pragma once
// The parameters every track carries. One constant table describes them; the host's parameter
// tree, the saved state, the stage keys and the ranges the editor reads are all derived from it,
// and every count of parameters is its size (docs/stage.md says how to add one).
// Everything here is constant and stateless, so any thread may use it.

#include "dsp/RoomModels.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace lumerand::params
{
/** Whether a parameter belongs to one track or is kept equal across a whole stage. */
enum class Scope : std::int32_t
{
    track = 0,
    stage = 1,
};

/** How a parameter's value is shown and stepped. */
enum class Kind : std::int32_t
{
    continuous = 0, ///< float
    toggle = 1,     ///< on/off
    choice = 2,     ///< integer shown by name
};

/** One record of the parameter table. */
struct Spec
{
    const char* id;     ///< framework parameter id, saved-state id and source of the stage key
    const char* name;   ///< display name shown by hosts
    Scope scope;
    Kind kind;
    float min;          ///< lowest value, in parameter units
    float max;          ///< highest value
    float defaultValue;
    float step;         ///< snapping interval of a continuous parameter (0: none); 1 for toggles and choices
    bool automatable;   ///< the host may automate it
    bool saved;         ///< written into the saved state
    /** The framework's version hint: the plug-in version that brought the parameter. Rows of the
        first release leave it at 1; a later row names its own release, as hosts that cache the
        parameter list ask. */
    int versionHint = 1;
};

/** The parameter table; its order is the host's parameter index, so a new parameter goes at the
    end (hosts keep automation by index). Its size is the parameter count everywhere. */
inline constexpr auto specs = std::to_array<Spec> ( {
    { "x",         "Position X",     Scope::track, Kind::continuous,   -1.0f,   1.0f,   0.0f, 0.0f, true,  true },
    { "z",         "Depth",          Scope::track, Kind::continuous,    0.0f,   1.0f,   0.1f, 0.0f, true,  true },
    { "width",     "Width",          Scope::track, Kind::continuous,    0.0f, 100.0f, 100.0f, 0.1f, true,  true },
    { "aim",       "Aim",            Scope::track, Kind::continuous,    0.0f, 100.0f,   0.0f, 0.1f, true,  true },
    { "levelLock", "Level Lock",     Scope::track, Kind::toggle,        0.0f,   1.0f,   0.0f, 1.0f, true,  true },
    { "air",       "Air",            Scope::track, Kind::continuous,    0.0f, 200.0f, 100.0f, 0.1f, true,  true },
    { "erTrim",    "Reflections",    Scope::track, Kind::continuous,  -30.0f,   6.0f,   0.0f, 0.1f, true,  true },
    { "tailTrim",  "Room Send",      Scope::track, Kind::continuous,  -30.0f,   6.0f,   0.0f, 0.1f, true,  true },
    { "output",    "Output",         Scope::track, Kind::continuous,  -24.0f,  12.0f,   0.0f, 0.1f, true,  true },
    { "tailMode",  "Tail Mode",      Scope::track, Kind::choice,        0.0f,   3.0f,   0.0f, 1.0f, false, true },
    { "monitor",   "Monitor",        Scope::track, Kind::choice,        0.0f,   7.0f,   0.0f, 1.0f, false, false },
    { "room",      "Room",           Scope::stage, Kind::choice,        0.0f,  15.0f,   0.0f, 1.0f, true,  true },
    { "size",      "Room Size",      Scope::stage, Kind::continuous,   70.0f, 140.0f, 100.0f, 0.1f, true,  true },
    { "bright",    "Brightness",     Scope::stage, Kind::continuous, -100.0f, 100.0f,   0.0f, 0.1f, true,  true },
    { "amount",    "Room Amount",    Scope::stage, Kind::continuous,    0.0f, 100.0f,  20.0f, 0.1f, true,  true },
    { "seat",      "Listener Seat",  Scope::stage, Kind::continuous,    0.0f, 100.0f,  30.0f, 0.1f, true,  true },
    { "array",     "Listener Array", Scope::stage, Kind::choice,        0.0f,   7.0f,   0.0f, 1.0f, false, true },
    { "bypass",    "Bypass",         Scope::track, Kind::toggle,        0.0f,   1.0f,   0.0f, 1.0f, true,  true },
} );

/** Number of values of a choice parameter: its range's whole steps, ends included. */
consteval std::size_t slotsOf (std::string_view id)
{
    for (const auto& spec : specs)
        if (id == spec.id)
            return static_cast<std::size_t> (spec.max - spec.min) + 1;
    throw "no parameter with this id";
}

/** Names of the room slots: the engine's rooms, then unnamed (null) slots. The slot count follows
    the "room" parameter's fixed range, not the rooms, so saved values keep their meaning. */
inline constexpr auto roomNames = [] {
    std::array<const char*, slotsOf ("room")> names {};
    static_assert (dsp::rooms::kCount <= static_cast<int> (names.size()),
                   "more rooms than slots of the \"room\" parameter: its range stays, so saved songs keep their rooms");
    for (int i = 0; i < dsp::rooms::kCount; ++i)
        names[static_cast<std::size_t> (i)] = dsp::rooms::kNames[i];
    return names;
}();

/** Names of the microphone array slots: the engine's arrays, then unnamed (null) slots. */
inline constexpr auto arrayNames = [] {
    std::array<const char*, slotsOf ("array")> names {};
    static_assert (dsp::arrays::kCount <= static_cast<int> (names.size()), "more arrays than slots of the \"array\" parameter");
    for (int i = 0; i < dsp::arrays::kCount; ++i)
        names[static_cast<std::size_t> (i)] = dsp::arrays::kNames[i];
    return names;
}();

/** Names of the tail modes; two are named. */
inline constexpr std::array<const char*, 4> tailModeNames { "Full", "Eco" };

/** Names of the monitor modes; five are named. */
inline constexpr std::array<const char*, 8> monitorNames { "Normal", "Mono", "Room Only", "Direct Only", "Mute" };

/** The host-facing parameter layout: one parameter per record, in table order, with its version hint. */
juce::AudioProcessorValueTreeState::ParameterLayout createLayout();

/** The record whose id equals the text exactly (case-sensitive), or null. */
const Spec* find (juce::StringRef id) noexcept;

/** Index of a typed choice name in an 8-entry name table (ignoring case); otherwise the digit rule. */
int indexOf (const std::array<const char*, 8>& names, const juce::String& text);

/** Host text of a continuous parameter's value; the rule depends on the parameter id. */
juce::String valueToText (juce::StringRef id, float value, int maximumLength);

/** Host text of a choice parameter's index; unnamed slots show the table's first name. */
juce::String choiceToText (juce::StringRef id, int index, int maximumLength);

/** Choice index read back from typed text; the caller's range mapping clamps the result. */
int choiceFromText (juce::StringRef id, const juce::String& text);

/** The default of the record with this id, at compile time; an unknown id does not compile. */
consteval float defaultOf (std::string_view id)
{
    for (const auto& spec : specs)
        if (id == spec.id)
            return spec.defaultValue;
    throw "no parameter with this id";
}

/** Number of records of a scope in the table. */
constexpr std::size_t countOf (Scope scope) noexcept
{
    std::size_t n = 0;
    for (const auto& spec : specs)
        n += spec.scope == scope ? 1 : 0;
    return n;
}

/** The ids of the stage-wide parameters (Scope::stage), in table order. Every track of one stage
    keeps these equal, and the stage hash covers them in this order. */
inline constexpr auto stageWideIds = [] {
    std::array<const char*, countOf (Scope::stage)> ids {};
    std::size_t n = 0;
    for (const auto& spec : specs)
        if (spec.scope == Scope::stage)
            ids[n++] = spec.id;
    return ids;
}();

/** The FNV-1a 32-bit hash of an empty input; pass it to start a hash. */
inline constexpr std::uint32_t kFnv1aBasis = 0x811c9dc5u;

/** Continues an FNV-1a 32-bit hash over bytes (chars count as their unsigned values). Every
    process of a stage computes the same stage keys and hashes with it, so it never changes. */
template <typename Byte>
constexpr std::uint32_t fnv1a32 (std::uint32_t h, const Byte* bytes, std::size_t size) noexcept
{
    static_assert (sizeof (Byte) == 1);
    for (std::size_t i = 0; i < size; ++i)
    {
        h ^= static_cast<std::uint8_t> (bytes[i]);
        h *= 0x01000193u;
    }
    return h;
}

/** FNV-1a 32-bit hash of the id's bytes: how a parameter is addressed on the stage. */
constexpr std::uint32_t stageKeyOf (std::string_view id) noexcept
{
    return fnv1a32 (kFnv1aBasis, id.data(), id.size());
}

/** The stage key of a parameter id (see stageKeyOf). */
std::uint32_t stageKey (juce::StringRef id) noexcept;

/** (value - min) / (max - min) clamped to 0..1 with the id's range; 0 for an unknown id. */
float toNormalised (juce::StringRef id, float value) noexcept;

/** A track at this "x" and "z" has not been moved from where a new track stands. */
bool standsAtDefaultPlace (float x, float z) noexcept;
} // namespace lumerand::params
