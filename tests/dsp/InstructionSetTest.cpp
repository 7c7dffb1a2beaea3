/*
 * Tests how instruction-set names are read, matched to the processor and refused. isaNamed only
 * translates a name, while chooseIsa also narrows the request to what the processor runs. Expected
 * values come from supported() and widestSupported(), so the same cases hold on narrow and wide
 * processors.
 */
#include "dsp/simd/InstructionSet.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace lumerand::dsp::simd;

TEST (InstructionSet, NamesRoundTrip)
{
    for (Isa isa : kIsas)
    {
        Isa back = Isa::baseline;
        ASSERT_TRUE (isaNamed (nameOf (isa), back)) << nameOf (isa);
        EXPECT_EQ (back, isa);
    }
    // A failed lookup must leave the output as it was. The empty name is refused here, whereas
    // chooseIsa takes it as no request and picks the widest set.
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
    // Where avx2 is the widest set, asking for avx512 yields avx2, but baseline stays baseline
    // even there.
    const Case cases[] = {
        { "baseline", Isa::baseline },
        { "avx2", supported (Isa::avx2) ? Isa::avx2 : widestSupported() },
        { "avx512", supported (Isa::avx512) ? Isa::avx512 : widestSupported() },
        { "", widestSupported() },
    };
    for (const Case& c : cases)
    {
        Isa chosen = Isa::avx2;
        ASSERT_TRUE (chooseIsa (c.requested, chosen)) << "requested '" << c.requested << "'";
        EXPECT_EQ (chosen, c.expected) << "requested '" << c.requested << "'";
    }
}

TEST (InstructionSet, ANameThatIsNoSetIsRefusedWithTheAcceptedOnes)
{
    for (const char* misspelt : { "AVX2", "avx-512", "sse9", " baseline", "avx2 " })
    {
        Isa unchanged = Isa::avx2;
        EXPECT_FALSE (chooseIsa (misspelt, unchanged)) << misspelt;
        EXPECT_EQ (unchanged, Isa::avx2) << misspelt;
    }
    EXPECT_EQ (refusalOf ("AVX2"), "LUMERAND_ISA=AVX2 names no instruction set; accepted values are avx512, avx2 or "
                                   "baseline (unset: the widest this processor runs)");

    // The process stops before any loop runs on a set nobody asked for.
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    // The statement runs in a child process, so the changed variable never reaches this one. Exit
    // code and stderr text must both match.
    EXPECT_EXIT (
        {
            setenv ("LUMERAND_ISA", "AVX2", 1);
            detail::chooseFromEnvironment();
        },
        testing::ExitedWithCode (2), "LUMERAND_ISA=AVX2 names no instruction set; accepted values are avx512, avx2 or baseline");
}
