#include "dsp/simd/InstructionSet.h"

#include <gtest/gtest.h>

using namespace lumerand::dsp::simd;

TEST (InstructionSet, NamesRoundTrip)
{
    for (Isa isa : kIsas)
    {
        Isa back = Isa::baseline;
        ASSERT_TRUE (isaNamed (nameOf (isa), back)) << nameOf (isa);
        EXPECT_EQ (back, isa);
    }
    Isa unchanged = Isa::avx2;
    EXPECT_FALSE (isaNamed ("AVX2", unchanged));
    EXPECT_FALSE (isaNamed ("", unchanged));
    EXPECT_EQ (unchanged, Isa::avx2);
}

TEST (InstructionSet, ARequestNeverChoosesASetTheProcessorLacks)
{
    // Sets are nested: a processor that runs one runs every narrower one.
    EXPECT_TRUE (supported (Isa::baseline));
    EXPECT_TRUE (supported (widestSupported()));
    for (Isa isa : kIsas)
        EXPECT_EQ (supported (isa), (int) isa <= (int) widestSupported()) << nameOf (isa);

    struct Case
    {
        const char* requested;
        Isa expected;
    };
    const Case cases[] = {
        { "baseline", Isa::baseline },
        { "avx2", supported (Isa::avx2) ? Isa::avx2 : widestSupported() },
        { "avx512", supported (Isa::avx512) ? Isa::avx512 : widestSupported() },
        { "", widestSupported() },
        { "sse9", widestSupported() },
    };
    for (const Case& c : cases)
        EXPECT_EQ (chooseIsa (c.requested), c.expected) << "requested '" << c.requested << "'";
}
