/*
 * Pins the codes that stand for JUCE's wrapper types on the stage: VST3, Audio Unit, AAX and
 * standalone have 1 to 4, and the other types listed here share 0.
 */
#include "stage/MemberHost.h"

#include <gtest/gtest.h>

using lumerand::stage::wrapperCodeFor;

TEST (MemberHost, WrapperCodesAsPublishedOnTheStage)
{
    using P = juce::AudioProcessor;
    struct Case { P::WrapperType type; uint32_t code; };
    const Case cases[] = {
        { P::wrapperType_VST3, 1 },       { P::wrapperType_AudioUnit, 2 }, { P::wrapperType_AAX, 3 },
        { P::wrapperType_Standalone, 4 }, { P::wrapperType_AudioUnitv3, 0 }, { P::wrapperType_VST, 0 },
        { P::wrapperType_LV2, 0 },        { P::wrapperType_Unity, 0 },     { P::wrapperType_Undefined, 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (wrapperCodeFor (c.type), c.code) << int (c.type);
}
