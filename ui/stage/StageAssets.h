#pragma once
// One room's pictures in memory: both cameras with their plates and sprites, the floor pools,
// the style numbers and the problems met while loading. Built once from a room folder; after
// that only the plate cache changes.

#include "ui/stage/PictureFile.h"
#include "ui/stage/StageViewKind.h"
#include "ui/stage/ViewAssets.h"

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <cmath>
#include <map>
#include <mutex>

namespace lumerand::ui
{
struct StageAssets
{
    /** The style numbers of one view, in the order of "style.json"'s keys. */
    enum StyleNumber
    {
        stylePool,
        styleEmit,
        styleBeam,
        styleReflect,
        styleWhiteFrom,
        styleWhiteFull,
        styleNumberCount
    };
    using StyleNumbers = std::array<float, styleNumberCount>;

    /** Indexed by StageViewKind. */
    std::array<ViewAssets, kViewKindCount> views;
    Sprite pool;
    /** May be empty. */
    Sprite poolWide;
    /** Per view; NaN where "style.json" gives no number. */
    std::array<StyleNumbers, kViewKindCount> style { notGiven(), notGiven() };
    int room = 0;
    /** Height in metres of the surface the sources stand on. */
    double surfaceZ = 0.0;
    juce::String direction;
    /** Readable problems met while loading, in the order met; for diagnosis only. */
    juce::StringArray problems;
    /** Plates decoded so far by full path, failures included (as null images). */
    mutable std::map<juce::String, juce::Image> plateCache;
    mutable std::mutex plateLock;

    StageAssets() = default;
    /** The moved-to set has a lock of its own; the source's cache moves under the source's lock. */
    StageAssets (StageAssets&& other) noexcept;
    StageAssets& operator= (StageAssets&& other) noexcept;
    StageAssets (const StageAssets&) = delete;
    StageAssets& operator= (const StageAssets&) = delete;

    /** Reads a room folder. Never throws and never stops at the first fault: every fault is one
        entry of `problems`. A raised `stop` ends the load within a picture's row: what comes back
        then is incomplete and only fit to be thrown away. Decodes; not for the message thread. */
    static StageAssets loadFolder (const juce::File& folder, const picturefile::Stop* stop = nullptr);

    const ViewAssets& view (StageViewKind kind) const noexcept { return views[(size_t) kind]; }
    ViewAssets& view (StageViewKind kind) noexcept { return views[(size_t) kind]; }

    /** The plate for a wanted width: the first at least that wide, else the widest; its size as
        "cameras.json" states it goes to w and h. Null, with w and h untouched, without plates. */
    const PlateImage* pick (StageViewKind kind, int wantedWidth, int& w, int& h) const noexcept;

    /** The picked plate's picture, decoded on first use (thread-safe; a first use of a large
        plate briefly blocks other callers). A null picture when there is no plate or it cannot be
        decoded at its stated size; the reference stays valid while the set lives. A raised
        `stop` ends the decode within a row and gives the null picture, caching nothing. */
    const juce::Image& plateFor (StageViewKind kind, int wantedWidth, int& w, int& h,
                                 const picturefile::Stop* stop = nullptr) const;

    /** True when the set can show its room: the stage camera was read and has at least one plate
        whose picture header matches its stated size. */
    bool isInstalled() const noexcept { return ! view (StageViewKind::stage).plates.empty(); }

private:
    static StyleNumbers notGiven()
    {
        StyleNumbers n;
        n.fill (std::nanf (""));
        return n;
    }
};
} // namespace lumerand::ui
