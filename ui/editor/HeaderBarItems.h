#pragma once
// The header bar's items, their design rectangles, shapes, key pictures and tooltips, and the
// geometry that both its drawing and its actions read.

#include "dsp/RoomModels.h"
#include "ui/art/ArtSets.h"

#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <array>

namespace lumerand::ui::header
{
/** How an item is lit and darkened. */
enum class Shape
{
    circular,
    wide,
    key,
    text
};

struct ItemLook
{
    float x, y, width, height;     ///< design units
    Shape shape;
    juce::Image art::HeaderSet::*key; ///< picture that lights a key item, or null
    const char* tooltip;           ///< UTF-8

    juce::Rectangle<float> rect() const noexcept { return { x, y, width, height }; }
};

/** Items 0 to 14 in `HeaderItem` order, then the badge. */
inline constexpr std::array<ItemLook, 16> kItems { {
    { 356, 16, 24, 24, Shape::circular, nullptr, "ROOM — step to the previous room; every track on the stage moves into it." },
    { 386, 12, 202, 32, Shape::wide, nullptr, "ROOM — the one room every track on this stage shares; click to choose." },
    { 594, 16, 24, 24, Shape::circular, nullptr, "ROOM — step to the next room; every track on the stage moves into it." },
    { 660, 14, 174, 28, Shape::wide, nullptr,
      "SEAT — where the mix is heard from, front row to back of the room; drag, double-click for 30 %." },
    { 850, 12, 76, 32, Shape::wide, nullptr,
      "ARRAY — the stereo pair that hears the room (ORTF, spaced pair or XY); click to choose." },
    { 935, 16, 22, 24, Shape::key, &art::HeaderSet::hkey_scene_A, nullptr },
    { 961, 16, 22, 24, Shape::key, &art::HeaderSet::hkey_scene_B, nullptr },
    { 987, 16, 22, 24, Shape::key, &art::HeaderSet::hkey_scene_C, nullptr },
    { 1013, 16, 22, 24, Shape::key, &art::HeaderSet::hkey_scene_D, nullptr },
    { 1050, 14, 64, 28, Shape::key, &art::HeaderSet::hkey_plots, "PLOTS — place every track by its role in one step." },
    { 1124, 16, 24, 24, Shape::circular, nullptr, nullptr },
    { 1152, 16, 24, 24, Shape::circular, nullptr, "REDO — put back what undo took." },
    { 1188, 14, 52, 28, Shape::key, &art::HeaderSet::hkey_stage, "STAGE — the room in three-quarter view; P switches." },
    { 1244, 14, 48, 28, Shape::key, &art::HeaderSet::hkey_plan, "PLAN — the room from above, for exact placement; P switches." },
    { 1304, 16, 24, 24, Shape::circular, nullptr, "MORE — reflections for every track." },
    // The badge is 84 units wide, not 64: the prompt's longer line needs 82 at its type size,
    // and the right edge stays where the count has always ended.
    { 494, 12, 84, 32, Shape::text, nullptr, nullptr },
} };

inline constexpr const char* kSceneTooltipTail =
    " — recall this stage, gliding 1 s (prints as automation in write or touch); Shift-click stores it.";
inline constexpr const char* kSyncTooltip =
    "SYNC — the tracks disagree on the room, seat or array; click to give every track the most recent ones.";
inline constexpr const char* kSyncText = "SETTINGS DIFFER · SYNC";
/** The prompt on two lines, for a badge too narrow for it on one. */
inline constexpr std::array<const char*, 2> kSyncLines { "SETTINGS DIFFER", "· SYNC" };
/** Line pitch of the two-line prompt, as a share of its type size. */
inline constexpr float kSyncLinePitch = 1.15f;

/** Array names as the bar shows them, and as the array menu lists them. */
inline constexpr std::array<const char*, dsp::arrays::kCount> kArrayNames { "ORTF", "SPACED", "XY" };
inline constexpr std::array<const char*, dsp::arrays::kCount> kArrayMenuNames { "ORTF", "Spaced pair", "XY" };
static_assert (std::find (kArrayNames.begin(), kArrayNames.end(), nullptr) == kArrayNames.end()
                   && std::find (kArrayMenuNames.begin(), kArrayMenuNames.end(), nullptr) == kArrayMenuNames.end(),
               "every microphone array needs its caption and its menu name in the header bar");

/** Items grow by this many design units for their drawing area. */
inline constexpr float kItemGrow = 3.0f;
/** Below this design height the bar lets the mouse through to the stage view. */
inline constexpr float kHitHeight = 56.0f;
/** The seat track: design x of seat 0, and its length for seat 100. */
inline constexpr float kSeatStart = 672.0f, kSeatSpan = 108.0f;
/** The seat a double-click gives every track. */
inline constexpr float kResetSeat = 30.0f;
/** A recalled scene glides over this many seconds. */
inline constexpr float kSceneGlideSeconds = 1.0f;

} // namespace lumerand::ui::header
