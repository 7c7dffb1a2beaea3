// Every engine scenario renders, bit for bit, the samples whose hash is kept here, on whichever
// instruction set the process runs: ctest runs this once per set (LUMERAND_ISA), in every build,
// the sanitizer builds included. A change that alters the sound on purpose takes new hashes from
// `dsp_engine_trace --hashes`; one that is meant to keep it must leave them alone.

#include "dsp/simd/InstructionSet.h"
#include "tests/dsp/EngineScenarios.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iterator>
#include <string_view>
#include <xmmintrin.h>

using namespace lumerand::dsp;

namespace
{
struct Golden
{
    const char* scenario;
    uint64_t hash;
};

constexpr Golden kGolden[] = {
    { "settled room 0 array 0", 0x363bd485011ebd36u },
    { "settled room 0 array 1", 0x3a71f72c459f2e36u },
    { "settled room 0 array 2", 0x0c4bec665c8f8d0bu },
    { "settled room 1 array 0", 0x8f3d41d9fe76a2e2u },
    { "settled room 1 array 1", 0xea47e0d850d7480fu },
    { "settled room 1 array 2", 0x552bce8f1f1a00e8u },
    { "settled room 2 array 0", 0xa3f546a995d6c315u },
    { "settled room 2 array 1", 0xc0d84c2b2bbd224fu },
    { "settled room 2 array 2", 0x2bdddcaa17a4b42au },
    { "settled room 3 array 0", 0x246369c80294b6bfu },
    { "settled room 3 array 1", 0xb53676919dd61537u },
    { "settled room 3 array 2", 0x036c2fd06d58a1ccu },
    { "settled room 4 array 0", 0x27519cbbfbb261cdu },
    { "settled room 4 array 1", 0x00a279f818b86409u },
    { "settled room 4 array 2", 0xe578e0ff4d4acb37u },
    { "settled room 5 array 0", 0x2437ca38b1980fa6u },
    { "settled room 5 array 1", 0x371e80611cecd2bau },
    { "settled room 5 array 2", 0xbca5fb5c3b6455ffu },
    { "size glide", 0x118a7f6d50ae2888u },
    { "size glide shoebox", 0x93b4eff9702e2a55u },
    { "brightness glide", 0x22cdd3293cec732bu },
    { "moving source", 0xc275285a75d2c581u },
    { "room and array changes", 0x080d687a770b9cf8u },
    { "mono with aim and air", 0x785310f13c95353cu },
    { "monitor, bypass, eco", 0x4ea3d544ce602f57u },
    { "odd blocks with glides", 0xfefe0dc380d9d09cu },
    { "mono to stereo", 0xa07ef295cece7bf3u },
};

/** Flushes denormals, as audio threads run, for the life of a test. */
struct FlushDenormals
{
    unsigned saved = _mm_getcsr();
    FlushDenormals() { _mm_setcsr (saved | 0x8040); }
    ~FlushDenormals() { _mm_setcsr (saved); }
};
} // namespace

TEST (GoldenTrace, EveryScenarioRendersItsSamplesOnTheChosenInstructionSet)
{
    if (const char* requested = std::getenv ("LUMERAND_ISA"))
    {
        simd::Isa isa;
        ASSERT_TRUE (simd::isaNamed (requested, isa)) << requested;
        if (! simd::supported (isa))
            GTEST_SKIP() << "this processor cannot run " << requested;
        ASSERT_EQ (simd::activeIsa(), isa);
    }

    const FlushDenormals flush;
    const auto scenarios = lumerand::test::engineScenarios();
    // A new room or array adds settled scenarios: their hashes come from dsp_engine_trace --hashes.
    ASSERT_EQ (scenarios.size(), std::size (kGolden)) << "every scenario needs its golden hash (dsp_engine_trace --hashes)";
    for (size_t i = 0; i < scenarios.size(); ++i)
    {
        ASSERT_EQ (scenarios[i].name, kGolden[i].scenario) << "kGolden lists the scenarios in their order";
        EXPECT_EQ (lumerand::test::sampleHash (lumerand::test::renderScenario (scenarios[i])), kGolden[i].hash)
            << scenarios[i].name << " on " << simd::nameOf (simd::activeIsa());
    }
}
