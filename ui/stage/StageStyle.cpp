#include "ui/stage/StageStyle.h"

#include "ui/look/Palettes.h"
#include "ui/stage/StageAssets.h"

#include <cmath>

namespace lumerand::ui
{
namespace
{
/** The room's numbers are tuned for a dimmer picture; the stage window lifts them all alike. */
constexpr float kGainLift = 1.72f;

/** Each view's numbers where the room gives none, in the order pool, emit, reflect, whiteFrom,
    whiteFull. */
constexpr float kDefaults[kViewKindCount][5] = { { 0.718f, 2.528f, 0.458f, 0.08f, 1.2f },
                                                 { 1.088f, 2.952f, 0.603f, 0.02f, 0.3f } };
constexpr StageAssets::StyleNumber kNumbers[5] = { StageAssets::stylePool, StageAssets::styleEmit, StageAssets::styleReflect,
                                                   StageAssets::styleWhiteFrom, StageAssets::styleWhiteFull };
} // namespace

StageStyle StageStyle::forRoom (const StageAssets* assets)
{
    StageStyle style;
    style.lightColour = theme::lightDim.getARGB();
    style.tintLinks = false;
    style.linkWidth = 0.9f;
    style.linkGlowWidth = 3.0f;
    style.linkGain = 0.8f;
    style.poolBase = 1.1f;
    style.poolPerWidth = 0.7f;
    style.hideCeilingReflections = true;
    style.wallReflectionsOnFloor = false;
    style.showCaptions = true;
    for (int v = 0; v < kViewKindCount; ++v)
    {
        float gain[5];
        for (int k = 0; k < 5; ++k)
        {
            const float given = assets != nullptr ? assets->style[(size_t) v][(size_t) kNumbers[k]] : NAN;
            gain[k] = kGainLift * (std::isnan (given) ? kDefaults[v][k] : given);
        }
        style.views[(size_t) v] = { gain[0], gain[1], gain[2], gain[3], gain[4] };
    }
    return style;
}
} // namespace lumerand::ui
