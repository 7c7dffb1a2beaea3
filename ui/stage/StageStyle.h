#pragma once
// The look of one room's stage picture and its overlay. The stage view owns one, filled from the
// room's style numbers, and copies it whole into every renderer it makes.

#include "ui/stage/StageViewKind.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace lumerand::ui
{
struct StageAssets;

struct StageStyle
{
    /** Light gains of one camera. */
    struct ViewGains
    {
        float pool = 1.0f;
        float emit = 1.0f;
        float reflect = 1.0f;
        /** Glow light brighter than this starts turning white; 0 keeps every hue. */
        float whiteFrom = 0.0f;
        /** Glow light this bright is fully white. */
        float whiteFull = 0.0f;
    };

    /** Colour of reflection links (unless `tintLinks`), selection rings and masking lines. */
    std::uint32_t lightColour = 0xFFE6E1FFu;
    /** Reflection links take the source's colour mixed a quarter of the way toward white. */
    bool tintLinks = true;
    /** Core and glow stroke widths of reflection links (and masking lines), design units. */
    float linkWidth = 1.1f;
    float linkGlowWidth = 5.0f;
    float linkGain = 0.85f;
    /** Indexed by StageViewKind. */
    std::array<ViewGains, kViewKindCount> views {};
    /** Pool diameter in metres of a mono source, and what each unit of stereo width adds. */
    float poolBase = 1.1f;
    float poolPerWidth = 1.0f;
    bool hideCeilingReflections = false;
    bool wallReflectionsOnFloor = false;
    bool showCaptions = true;

    const ViewGains& gains (StageViewKind kind) const noexcept { return views[(std::size_t) kind]; }

    /** The style a room is shown with: each view's gains 1.72 times the room's style numbers
        (a number the room does not give, or every number without a room, takes its default),
        pools 1.1 m across plus 0.7 m per unit of width, the dim light colour, untinted links and
        captions on. */
    static StageStyle forRoom (const StageAssets* assets);
};
} // namespace lumerand::ui
