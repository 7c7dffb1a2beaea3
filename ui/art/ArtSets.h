#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <functional>
#include <vector>

namespace lumerand::ui::art
{
/** The densities (pixels per design unit) the set pictures are drawn at, ascending. */
inline constexpr std::array<float, 2> kSetDensities { 2.0f, 3.6f };

/** One density's knob film strips ("knob_secondary", "_lens", "_lensidle"; 61 frames each). */
struct KnobSet
{
    float scale = 1.0f;     ///< pixels per design unit: 2.0 or 3.6 (1.0 in the empty set)
    bool available = false; ///< the strips exist at this density
};

/** The source rail's deck art at one density; any picture but the plate may be null. */
struct DeckSet
{
    float scale = 1.0f;
    juce::Image deck, jewel, arc_00, arc_01, arc_02, arc_10, arc_11, arc_12, key_lock, key_solo, key_roomonly;

    using Member = juce::Image DeckSet::*;
    static constexpr std::array<std::pair<const char*, Member>, 11> files { {
        { "deck", &DeckSet::deck }, { "jewel", &DeckSet::jewel }, { "arc_00", &DeckSet::arc_00 },
        { "arc_01", &DeckSet::arc_01 }, { "arc_02", &DeckSet::arc_02 }, { "arc_10", &DeckSet::arc_10 },
        { "arc_11", &DeckSet::arc_11 }, { "arc_12", &DeckSet::arc_12 }, { "key_lock", &DeckSet::key_lock },
        { "key_solo", &DeckSet::key_solo }, { "key_roomonly", &DeckSet::key_roomonly },
    } };
    /** Pictures without which the set is not built at a density. */
    static constexpr std::array<Member, 1> plates { &DeckSet::deck };
};

/** The header bar's art at one density. */
struct HeaderSet
{
    float scale = 1.0f;
    juce::Image header, hseat, hcap, hlamp, hkey_scene_A, hkey_scene_B, hkey_scene_C, hkey_scene_D, hkey_plots,
        hkey_stage, hkey_plan;

    using Member = juce::Image HeaderSet::*;
    static constexpr std::array<std::pair<const char*, Member>, 11> files { {
        { "header", &HeaderSet::header }, { "hseat", &HeaderSet::hseat }, { "hcap", &HeaderSet::hcap },
        { "hlamp", &HeaderSet::hlamp }, { "hkey_scene_A", &HeaderSet::hkey_scene_A },
        { "hkey_scene_B", &HeaderSet::hkey_scene_B }, { "hkey_scene_C", &HeaderSet::hkey_scene_C },
        { "hkey_scene_D", &HeaderSet::hkey_scene_D }, { "hkey_plots", &HeaderSet::hkey_plots },
        { "hkey_stage", &HeaderSet::hkey_stage }, { "hkey_plan", &HeaderSet::hkey_plan },
    } };
    static constexpr std::array<Member, 1> plates { &HeaderSet::header };
};

/** The transport strip's art at one density. */
struct FooterSet
{
    float scale = 1.0f;
    juce::Image footer, fkey_open, fkey_loop, fkey_export, fplay, ftime;

    using Member = juce::Image FooterSet::*;
    static constexpr std::array<std::pair<const char*, Member>, 6> files { {
        { "footer", &FooterSet::footer }, { "fkey_open", &FooterSet::fkey_open },
        { "fkey_loop", &FooterSet::fkey_loop }, { "fkey_export", &FooterSet::fkey_export },
        { "fplay", &FooterSet::fplay }, { "ftime", &FooterSet::ftime },
    } };
    static constexpr std::array<Member, 1> plates { &FooterSet::footer };
};

/** The collision drawer's art at one density. */
struct DrawerSet
{
    float scale = 1.0f;
    juce::Image drawer, drows, drows_na, dlamp, dmeter, dapply, chip, chiplamp;

    using Member = juce::Image DrawerSet::*;
    static constexpr std::array<std::pair<const char*, Member>, 8> files { {
        { "drawer", &DrawerSet::drawer }, { "drows", &DrawerSet::drows }, { "drows_na", &DrawerSet::drows_na },
        { "dlamp", &DrawerSet::dlamp }, { "dmeter", &DrawerSet::dmeter }, { "dapply", &DrawerSet::dapply },
        { "chip", &DrawerSet::chip }, { "chiplamp", &DrawerSet::chiplamp },
    } };
    /** The drawer needs its chip as much as its plate. */
    static constexpr std::array<Member, 2> plates { &DrawerSet::drawer, &DrawerSet::chip };
};

namespace deck
{
/** Centres of the knob grid's columns and rows, in deck design units. Knob i (0..5, reading
    order) sits in row i / 3 and column i % 3 and lights arc "arc_<row><column>". */
inline constexpr float knobCols[3] = { 68.0f, 168.0f, 268.0f };
inline constexpr float knobRows[2] = { 246.0f, 432.0f };
} // namespace deck

/** Pixels per design unit a component needs: its layout scale times its display's scale. */
inline float wantedDensity (float layoutScale, float displayScale) noexcept { return layoutScale * displayScale; }

/** The set to draw at `density` (pixels per design unit): the first built set whose scale is at
    least density - 0.01, else the densest, else the empty set (scale 1, no pictures). A set is
    built with all its plates decoded. Each density's set is decoded once per process, when a
    pick first has to look at it (so a window at one density never decodes the other), its
    pictures in parallel on a few short-lived workers; the references stay valid until shutdown.
    Safe from any thread: a call that needs a set another thread is decoding waits for it. */
const DeckSet& deckFor (float density);
const HeaderSet& headerFor (float density);
const FooterSet& footerFor (float density);
const DrawerSet& drawerFor (float density);
const KnobSet& knobsFor (float density);

/** Starts decoding, on one background thread, the header, deck and drawer sets a window drawn
    at `density` pixels per design unit picks, so that its first paint finds them decoded or
    waits only for the rest. Returns at once; does nothing while an earlier warm-up still runs
    or when those sets were looked at already. Message thread. */
void warmUp (float density);

/** Frame `frame` (limited to 0..60) of the knob strip `stripName` ("knob_secondary",
    "knob_secondary_lens" or "knob_secondary_lensidle") at the set's density, resampled to
    `pixelSize` square. Kept in a least-recently-used cache of Cache::kMaxKnobFrames entries
    (two whole films at one size). A null image when pixelSize <= 0, the set is not available
    or the frame is missing. Draw it; never write into it (it shares pixels with the cache). */
juce::Image knobFrame (const KnobSet& set, const char* stripName, int frame, int pixelSize);

/** A knob frame as knobFrame names it. */
struct KnobFrameWanted
{
    const char* stripName;
    int frame;
    int pixelSize;
};

/** Starts decoding, on a background thread, the frames of `wanted` that are neither kept nor
    being decoded, so that a first paint finds them ready; knobFrame waits for one still being
    decoded. The frames are those knobFrame would make, to the byte. Returns at once. Message
    thread. */
void warmKnobFrames (const KnobSet& set, const std::vector<KnobFrameWanted>& wanted);

/** The set among `sets` (ascending scale) to draw at `density`, or `none` when there is none. */
template <typename Set>
const Set& pick (const std::vector<Set>& sets, float density, const Set& none)
{
    if (sets.empty())
        return none;
    const float t = density - 0.01f;
    for (const auto& set : sets)
        if (set.scale >= t)
            return set;
    return sets.back();
}

namespace detail
{
/** Decodes a picture by file name; the builders take it so a missing file can be staged. It is
    called from several threads at once. */
using PictureLoader = std::function<juce::Image (const juce::String& fileName)>;

/** Every density's set of a kind that has its plates, ascending, as the pickers see them. */
std::vector<DeckSet> buildDeckSets (const PictureLoader& load);
std::vector<HeaderSet> buildHeaderSets (const PictureLoader& load);
std::vector<FooterSet> buildFooterSets (const PictureLoader& load);
std::vector<DrawerSet> buildDrawerSets (const PictureLoader& load);
} // namespace detail
} // namespace lumerand::ui::art
