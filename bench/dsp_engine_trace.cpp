// Renders a fixed set of engine scenarios and writes every output sample, so that a speed-up can
// be checked against the build before it: `dsp_engine_trace --write base.f32` on the old build,
// `dsp_engine_trace --compare base.f32` on the new one. The comparison prints, per scenario, the
// largest difference and whether the samples are bit-identical.
//
// The scenarios cover what the engine's fast paths specialise on: settled rooms in every room and
// array, size and brightness glides (every tick rebuilds the room), a moving source, room and array
// changes (tank fade, long crossfades), mono sources with aim and air, monitor and bypass changes,
// level lock, eco, and hosts that call with odd block sizes.

#include "dsp/DepthEngine.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>
#include <xmmintrin.h>

using namespace lumerand::dsp;

namespace
{
constexpr double kRate = 48000.0;

struct Scenario
{
    std::string name;
    int blocks;
    int blockSize; // 0: a varying size
    bool stereo;
    std::function<void (DepthEngine::Params&)> setUp;
    std::function<void (DepthEngine::Params&, int block)> change;
};

std::vector<Scenario> scenarios()
{
    std::vector<Scenario> s;
    for (int room = 0; room < rooms::kCount; ++room)
        for (int array = 0; array < arrays::kCount; ++array)
            s.push_back ({ "settled room " + std::to_string (room) + " array " + std::to_string (array), 160, 256, true,
                           [room, array] (DepthEngine::Params& p) {
                               p.room = room;
                               p.array = array;
                               p.x = -0.4f + 0.2f * (float) array;
                               p.z = 0.6f;
                               p.amount = 0.5f;
                               p.width = 0.6f;
                           },
                           nullptr });
    s.push_back ({ "size glide", 240, 256, true,
                   [] (DepthEngine::Params& p) { p.room = 5; p.x = 0.3f; p.z = 0.5f; p.amount = 0.5f; p.aim = 0.2f; },
                   [] (DepthEngine::Params& p, int b) { p.size = (b / 40) % 2 == 0 ? 1.4f : 0.7f; } });
    s.push_back ({ "size glide shoebox", 200, 256, true,
                   [] (DepthEngine::Params& p) { p.room = 0; p.x = -0.5f; p.z = 0.8f; p.amount = 0.7f; p.array = 2; },
                   [] (DepthEngine::Params& p, int b) { p.size = (b / 30) % 2 == 0 ? 0.7f : 1.3f; } });
    s.push_back ({ "brightness glide", 200, 256, true,
                   [] (DepthEngine::Params& p) { p.room = 3; p.amount = 0.6f; },
                   [] (DepthEngine::Params& p, int b) { p.bright = (b / 50) % 2 == 0 ? 1.0f : -1.0f; } });
    s.push_back ({ "moving source", 200, 256, true,
                   [] (DepthEngine::Params& p) { p.room = 2; p.amount = 0.5f; p.levelLock = true; },
                   [] (DepthEngine::Params& p, int b) {
                       p.x = (float) std::sin (0.05 * b);
                       p.z = (float) (0.5 + 0.5 * std::cos (0.03 * b));
                   } });
    s.push_back ({ "room and array changes", 300, 256, true,
                   [] (DepthEngine::Params& p) { p.room = 1; p.amount = 0.6f; },
                   [] (DepthEngine::Params& p, int b) {
                       if (b == 60) p.room = 4;
                       if (b == 140) p.array = 1;
                       if (b == 200) p.room = 0;
                       if (b == 230) p.array = 2;
                   } });
    s.push_back ({ "mono with aim and air", 200, 256, false,
                   [] (DepthEngine::Params& p) { p.room = 4; p.x = 0.7f; p.z = 0.9f; p.aim = 0.6f; p.air = 2.0f; p.amount = 0.4f; },
                   [] (DepthEngine::Params& p, int b) { p.aim = (float) (0.5 + 0.5 * std::sin (0.04 * b)); } });
    s.push_back ({ "monitor, bypass, eco", 300, 256, true,
                   [] (DepthEngine::Params& p) { p.room = 2; p.amount = 0.5f; },
                   [] (DepthEngine::Params& p, int b) {
                       p.monitor = (b / 30) % 5;
                       p.bypass = (b / 45) % 2 == 1;
                       p.eco = (b / 100) % 2;
                       p.erTrim = b > 250 ? -30.0f : 0.0f;
                   } });
    s.push_back ({ "odd blocks with glides", 400, 0, true,
                   [] (DepthEngine::Params& p) { p.room = 3; p.amount = 0.5f; p.preDelayMs = 12.0f; },
                   [] (DepthEngine::Params& p, int b) {
                       p.size = (b / 60) % 2 == 0 ? 1.2f : 0.8f;
                       p.x = (float) std::sin (0.02 * b);
                       p.width = (float) (0.5 + 0.5 * std::cos (0.01 * b));
                   } });
    s.push_back ({ "mono to stereo", 200, 256, true,
                   [] (DepthEngine::Params& p) { p.room = 5; p.amount = 0.8f; p.z = 0.3f; },
                   nullptr });
    return s;
}

std::vector<float> render (const Scenario& sc)
{
    DepthEngine engine;
    engine.prepare (kRate, 256);
    sc.setUp (engine.params);

    uint32_t seed = 12345u;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return (float) ((double) (seed >> 8) / 8388608.0 - 1.0) * 0.25f;
    };
    std::vector<float> out;
    std::vector<float> inL, inR, outL, outR;
    int64_t position = 0;
    for (int b = 0; b < sc.blocks; ++b)
    {
        if (sc.change)
            sc.change (engine.params, b);
        const int n = sc.blockSize > 0 ? sc.blockSize : 1 + (int) ((uint32_t) (b * 2654435761u) >> 24) * 2;
        inL.resize ((size_t) n);
        inR.resize ((size_t) n);
        outL.resize ((size_t) n);
        outR.resize ((size_t) n);
        for (int i = 0; i < n; ++i)
        {
            // Bursts with gaps, so tails ring out and idle paths are taken too.
            const bool on = (b % 50) < 35;
            inL[(size_t) i] = on ? next() : 0.0f;
            inR[(size_t) i] = on ? next() : 0.0f;
        }
        const bool stereo = sc.stereo && ! (sc.name == "mono to stereo" && b < 100);
        engine.process (inL.data(), stereo ? inR.data() : nullptr, outL.data(), outR.data(), n, position);
        position += n;
        for (int i = 0; i < n; ++i)
        {
            out.push_back (outL[(size_t) i]);
            out.push_back (outR[(size_t) i]);
        }
    }
    return out;
}
} // namespace

int main (int argc, char** argv)
{
    _mm_setcsr (_mm_getcsr() | 0x8040);
    const std::string mode = argc > 1 ? argv[1] : "";
    if (argc < 3 || (mode != "--write" && mode != "--compare"))
    {
        std::fprintf (stderr, "usage: dsp_engine_trace --write FILE | --compare FILE\n");
        return 2;
    }
    FILE* f = std::fopen (argv[2], mode == "--write" ? "wb" : "rb");
    if (f == nullptr)
    {
        std::fprintf (stderr, "cannot open %s\n", argv[2]);
        return 2;
    }
    bool allSame = true;
    for (const Scenario& sc : scenarios())
    {
        const std::vector<float> out = render (sc);
        if (mode == "--write")
        {
            const uint64_t n = out.size();
            std::fwrite (&n, sizeof n, 1, f);
            std::fwrite (out.data(), sizeof (float), out.size(), f);
            continue;
        }
        uint64_t n = 0;
        std::vector<float> ref;
        if (std::fread (&n, sizeof n, 1, f) == 1 && n == out.size())
        {
            ref.resize (n);
            if (std::fread (ref.data(), sizeof (float), n, f) != n)
                ref.clear();
        }
        if (ref.size() != out.size())
        {
            std::printf ("%-32s  length differs\n", sc.name.c_str());
            allSame = false;
            continue;
        }
        double maxDiff = 0.0, peak = 0.0;
        size_t differing = 0;
        for (size_t i = 0; i < n; ++i)
        {
            peak = std::max (peak, (double) std::fabs (ref[i]));
            const double d = std::fabs ((double) out[i] - (double) ref[i]);
            if (std::memcmp (&out[i], &ref[i], sizeof (float)) != 0)
                ++differing;
            maxDiff = std::max (maxDiff, d);
        }
        allSame = allSame && differing == 0;
        std::printf ("%-32s  %s  max diff %.3g (peak %.3g), %zu of %zu samples differ\n", sc.name.c_str(),
                     differing == 0 ? "identical" : "DIFFERENT", maxDiff, peak, differing, (size_t) n);
    }
    std::fclose (f);
    if (mode == "--compare")
        std::printf ("%s\n", allSame ? "all scenarios bit-identical" : "some scenarios differ");
    return 0;
}
