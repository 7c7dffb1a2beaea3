#include "tests/dsp/DepthEngineProbe.h"
#include "tests/support/Noise.h"
#include "dsp/SharedResults.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace lumerand::dsp;

namespace
{
// A value that spans many words, each a function of the key, so a torn read shows.
struct Wide
{
    uint64_t words[40];
    bool operator== (const Wide& o) const { return std::memcmp (words, o.words, sizeof words) == 0; }
};

Wide valueFor (uint64_t k)
{
    Wide w;
    for (int i = 0; i < 40; ++i)
        w.words[i] = k * 0x9e3779b97f4a7c15ull + (uint64_t) i;
    return w;
}

using Table = SharedResults<2, Wide, 16>;

Table::Key keyFor (uint64_t k)
{
    Table::Key key;
    key.put (k);
    key.put (~k);
    return key;
}
} // namespace

TEST (SharedResults, FindsWhatWasPublishedUnderTheWholeKey)
{
    static Table table;
    table.clear();
    Wide out {};
    EXPECT_FALSE (table.find (keyFor (1), out));
    table.publish (keyFor (1), valueFor (1));
    ASSERT_TRUE (table.find (keyFor (1), out));
    EXPECT_TRUE (out == valueFor (1));
    EXPECT_FALSE (table.find (keyFor (2), out));

    // More keys than slots: whatever is still found is the right value.
    for (uint64_t k = 0; k < 100; ++k)
        table.publish (keyFor (k), valueFor (k));
    int found = 0;
    for (uint64_t k = 0; k < 100; ++k)
        if (table.find (keyFor (k), out))
        {
            ++found;
            EXPECT_TRUE (out == valueFor (k)) << k;
        }
    EXPECT_GT (found, 0);
    EXPECT_LE (found, 16);
}

TEST (SharedResults, ConcurrentReadersNeverSeeATornOrForeignValue)
{
    static Table table;
    table.clear();
    std::atomic<int> bad { 0 }, hits { 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back ([&, t] {
            uint32_t s = 12345u + (uint32_t) t;
            for (int i = 0; i < 100000; ++i)
            {
                s = s * 1664525u + 1013904223u;
                const uint64_t k = (s >> 8) % 40; // more keys than slots: slots are rewritten all the time
                Wide out;
                if (table.find (keyFor (k), out))
                {
                    hits.fetch_add (1, std::memory_order_relaxed);
                    if (! (out == valueFor (k)))
                        bad.fetch_add (1, std::memory_order_relaxed);
                }
                else
                    table.publish (keyFor (k), valueFor (k));
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ (bad.load(), 0);
    EXPECT_GT (hits.load(), 0);
}

namespace
{
using lumerand::test::noise;

using Scene = std::function<void (DepthEngineProbe::Params&, bool& stereo, double& rate)>;

/** A level-locked source through a size glide, as every track of a stage renders it. */
std::vector<float> glide (const Scene& setup)
{
    DepthEngineProbe::Params p;
    p.x = 0.4f;
    p.z = 0.5f;
    p.width = 0.5f;
    p.levelLock = true;
    p.room = 3;
    p.amount = 0.5f;
    bool stereo = true;
    double rate = 48000.0;
    setup (p, stereo, rate);

    DepthEngineProbe e;
    e.prepare (rate, 256);
    e.params = p;
    const int block = 256, blocks = 24;
    const auto inL = noise ((size_t) (block * blocks), 7), inR = noise ((size_t) (block * blocks), 8);
    std::vector<float> out;
    std::vector<float> l (block), r (block);
    for (int b = 0; b < blocks; ++b)
    {
        e.params.size = b < 2 ? p.size : 1.45f;
        std::copy_n (inL.begin() + b * block, block, l.begin());
        std::copy_n (inR.begin() + b * block, block, r.begin());
        e.process (l.data(), stereo ? r.data() : nullptr, l.data(), r.data(), block, (int64_t) b * block);
        out.insert (out.end(), l.begin(), l.end());
        out.insert (out.end(), r.begin(), r.end());
    }
    return out;
}
} // namespace

// An engine that finds another engine's results in the shared tables renders exactly what it
// renders on its own, both when they share everything and when they differ in one thing the
// shared results depend on (so nothing the results read may be missing from their keys).
TEST (SharedResults, EnginesSharingAStageRenderAsTheyWouldAlone)
{
    const Scene same = [] (DepthEngineProbe::Params&, bool&, double&) {};
    const struct
    {
        const char* name;
        Scene other;
    } cases[] = {
        { "same settings", same },
        { "width", [] (DepthEngineProbe::Params& p, bool&, double&) { p.width = 0.8f; } },
        { "aim", [] (DepthEngineProbe::Params& p, bool&, double&) { p.aim = 0.6f; } },
        { "seat", [] (DepthEngineProbe::Params& p, bool&, double&) { p.seat = 0.7f; } },
        { "array", [] (DepthEngineProbe::Params& p, bool&, double&) { p.array = 2; } },
        { "air", [] (DepthEngineProbe::Params& p, bool&, double&) { p.air = 0.3f; } },
        { "brightness", [] (DepthEngineProbe::Params& p, bool&, double&) { p.bright = 0.5f; } },
        { "room", [] (DepthEngineProbe::Params& p, bool&, double&) { p.room = 5; } },
        { "mono source", [] (DepthEngineProbe::Params&, bool& stereo, double&) { stereo = false; } },
        { "sample rate", [] (DepthEngineProbe::Params&, bool&, double& rate) { rate = 44100.0; } },
        { "position only", [] (DepthEngineProbe::Params& p, bool&, double&) { p.x = -0.7f; p.z = 0.2f; } },
    };
    for (const auto& c : cases)
    {
        DepthEngineProbe::forgetSharedResults();
        const std::vector<float> alone = glide (c.other);
        DepthEngineProbe::forgetSharedResults();
        glide (same); // leaves its fits and references in the tables
        const std::vector<float> shared = glide (c.other);
        ASSERT_EQ (alone.size(), shared.size());
        EXPECT_EQ (std::memcmp (alone.data(), shared.data(), alone.size() * sizeof (float)), 0) << c.name;
    }
}
