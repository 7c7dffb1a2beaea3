#pragma once
// A fixed set of engine scenarios whose every output sample is pinned down: the golden test checks
// their hashes on every instruction set, and bench/dsp_engine_trace compares their samples with
// those of another build. They cover what the engine's fast paths specialise on: settled rooms in
// every room and array, size and brightness glides (every tick rebuilds the room), a moving
// source, room and array changes (tank fade, long crossfades), mono sources with aim and air,
// monitor and bypass changes, level lock, eco, and hosts that call with odd block sizes.

#include "dsp/DepthEngine.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace lumerand::test
{
struct EngineScenario
{
    std::string name;
    int blocks;
    int blockSize; ///< 0: a varying size
    bool stereo;
    std::function<void (dsp::DepthEngine::Params&)> setUp;
    std::function<void (dsp::DepthEngine::Params&, int block)> change;
};

inline std::vector<EngineScenario> engineScenarios()
{
    using Params = dsp::DepthEngine::Params;
    std::vector<EngineScenario> s;
    for (int room = 0; room < dsp::rooms::kCount; ++room)
        for (int array = 0; array < dsp::arrays::kCount; ++array)
            s.push_back ({ "settled room " + std::to_string (room) + " array " + std::to_string (array), 160, 256, true,
                           [room, array] (Params& p) {
                               p.room = room;
                               p.array = array;
                               p.x = -0.4f + 0.2f * (float) array;
                               p.z = 0.6f;
                               p.amount = 0.5f;
                               p.width = 0.6f;
                           },
                           nullptr });
    s.push_back ({ "size glide", 240, 256, true,
                   [] (Params& p) { p.room = 5; p.x = 0.3f; p.z = 0.5f; p.amount = 0.5f; p.aim = 0.2f; },
                   [] (Params& p, int b) { p.size = (b / 40) % 2 == 0 ? 1.4f : 0.7f; } });
    s.push_back ({ "size glide shoebox", 200, 256, true,
                   [] (Params& p) { p.room = 0; p.x = -0.5f; p.z = 0.8f; p.amount = 0.7f; p.array = 2; },
                   [] (Params& p, int b) { p.size = (b / 30) % 2 == 0 ? 0.7f : 1.3f; } });
    s.push_back ({ "brightness glide", 200, 256, true, [] (Params& p) { p.room = 3; p.amount = 0.6f; },
                   [] (Params& p, int b) { p.bright = (b / 50) % 2 == 0 ? 1.0f : -1.0f; } });
    s.push_back ({ "moving source", 200, 256, true,
                   [] (Params& p) { p.room = 2; p.amount = 0.5f; p.levelLock = true; },
                   [] (Params& p, int b) {
                       p.x = (float) std::sin (0.05 * b);
                       p.z = (float) (0.5 + 0.5 * std::cos (0.03 * b));
                   } });
    s.push_back ({ "room and array changes", 300, 256, true, [] (Params& p) { p.room = 1; p.amount = 0.6f; },
                   [] (Params& p, int b) {
                       if (b == 60) p.room = 4;
                       if (b == 140) p.array = 1;
                       if (b == 200) p.room = 0;
                       if (b == 230) p.array = 2;
                   } });
    s.push_back ({ "mono with aim and air", 200, 256, false,
                   [] (Params& p) { p.room = 4; p.x = 0.7f; p.z = 0.9f; p.aim = 0.6f; p.air = 2.0f; p.amount = 0.4f; },
                   [] (Params& p, int b) { p.aim = (float) (0.5 + 0.5 * std::sin (0.04 * b)); } });
    s.push_back ({ "monitor, bypass, eco", 300, 256, true, [] (Params& p) { p.room = 2; p.amount = 0.5f; },
                   [] (Params& p, int b) {
                       p.monitor = (b / 30) % 5;
                       p.bypass = (b / 45) % 2 == 1;
                       p.eco = (b / 100) % 2;
                       p.erTrim = b > 250 ? -30.0f : 0.0f;
                   } });
    s.push_back ({ "odd blocks with glides", 400, 0, true,
                   [] (Params& p) { p.room = 3; p.amount = 0.5f; p.preDelayMs = 12.0f; },
                   [] (Params& p, int b) {
                       p.size = (b / 60) % 2 == 0 ? 1.2f : 0.8f;
                       p.x = (float) std::sin (0.02 * b);
                       p.width = (float) (0.5 + 0.5 * std::cos (0.01 * b));
                   } });
    s.push_back ({ "mono to stereo", 200, 256, true, [] (Params& p) { p.room = 5; p.amount = 0.8f; p.z = 0.3f; }, nullptr });
    return s;
}

/** Renders a scenario at 48 kHz on bursts of noise (so tails ring out and idle paths are taken
    too): left and right output samples, interleaved. Denormals must be flushed, as on an audio
    thread. */
inline std::vector<float> renderScenario (const EngineScenario& sc)
{
    auto engine = std::make_unique<dsp::DepthEngine>();
    engine->prepare (48000.0, 256);
    sc.setUp (engine->params);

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
            sc.change (engine->params, b);
        const int n = sc.blockSize > 0 ? sc.blockSize : 1 + (int) ((uint32_t) (b * 2654435761u) >> 24) * 2;
        inL.resize ((size_t) n);
        inR.resize ((size_t) n);
        outL.resize ((size_t) n);
        outR.resize ((size_t) n);
        const bool on = (b % 50) < 35;
        for (int i = 0; i < n; ++i)
        {
            inL[(size_t) i] = on ? next() : 0.0f;
            inR[(size_t) i] = on ? next() : 0.0f;
        }
        const bool stereo = sc.stereo && ! (sc.name == "mono to stereo" && b < 100);
        engine->process (inL.data(), stereo ? inR.data() : nullptr, outL.data(), outR.data(), n, position);
        position += n;
        for (int i = 0; i < n; ++i)
        {
            out.push_back (outL[(size_t) i]);
            out.push_back (outR[(size_t) i]);
        }
    }
    return out;
}

/** FNV-1a over the samples' bits: equal hashes mean bit-identical samples (short of a collision). */
inline uint64_t sampleHash (const std::vector<float>& samples)
{
    uint64_t h = 0xcbf29ce484222325ull;
    for (float x : samples)
    {
        uint32_t bits;
        std::memcpy (&bits, &x, sizeof bits);
        for (int k = 0; k < 4; ++k)
        {
            h ^= (bits >> (8 * k)) & 0xffu;
            h *= 0x100000001b3ull;
        }
    }
    return h;
}
} // namespace lumerand::test
