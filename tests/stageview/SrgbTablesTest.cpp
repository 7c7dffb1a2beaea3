/*
 * Checks the sRGB lookup tables against known entries, by a round trip over the 256 codes, and on
 * first use from several threads. srgb() and dec16() return references to tables that the whole
 * process shares, which is why the last test compares addresses and not contents.
 */
#include "ui/stage/SrgbTables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

using namespace lumerand::ui::raster;

namespace
{
TEST (SrgbTables, KnownValues)
{
    const auto& t = srgb();
    EXPECT_EQ (t.toLinear[0], 0.0f);
    EXPECT_NEAR (t.toLinear[128], 0.2158605f, 1e-7f);
    EXPECT_EQ (t.toLinear[255], 1.0f);
    ASSERT_EQ (t.toSrgb.size(), 65536u);
    EXPECT_EQ (t.toSrgb[0], 0);
    EXPECT_EQ (t.toSrgb[100], 5);
    EXPECT_EQ (t.toSrgb[32768], 188);
    EXPECT_EQ (t.toSrgb[65535], 255);

    const auto& d = dec16();
    EXPECT_EQ (d[0], 0);
    EXPECT_EQ (d[1], 20);
    EXPECT_EQ (d[128], 14146);
    EXPECT_EQ (d[255], 65535);
}

TEST (SrgbTables, EveryCodeSurvivesTheRoundTripAndTheCurvesRise)
{
    const auto& t = srgb();
    // Rounding to the nearest entry matters at the dark end: code 1 lies at about 19.9 and has to
    // look up entry 20.
    for (int c = 0; c < 256; ++c)
        EXPECT_EQ (t.toSrgb[(size_t) std::lround (t.toLinear[(size_t) c] * 65535.0)], c) << "code " << c;
    for (int c = 1; c < 256; ++c)
        EXPECT_GT (t.toLinear[(size_t) c], t.toLinear[(size_t) c - 1]);
    for (size_t i = 1; i < t.toSrgb.size(); ++i)
        ASSERT_GE (t.toSrgb[i], t.toSrgb[i - 1]) << "entry " << i;
}

TEST (SrgbTables, FirstUseFromManyThreadsBuildsOneTable)
{
    std::vector<const SrgbTables*> seen (4, nullptr);
    std::vector<const Dec16*> seen16 (4, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back ([&, i] {
            // Each thread fills its own elements, so the vectors need no lock.
            seen16[i] = &dec16();
            seen[i] = &srgb();
        });
    for (auto& th : threads)
        th.join();
    for (size_t i = 0; i < seen.size(); ++i)
    {
        EXPECT_EQ (seen[i], &srgb());
        EXPECT_EQ (seen16[i], &dec16());
    }
}
} // namespace
