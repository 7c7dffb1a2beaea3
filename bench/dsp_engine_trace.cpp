// Renders the fixed engine scenarios (tests/dsp/EngineScenarios.h) and writes every output sample,
// so that a speed-up can be checked against the build before it: `dsp_engine_trace --write
// base.f32` on the old build, `dsp_engine_trace --compare base.f32` on the new one. The comparison
// prints, per scenario, the largest difference and whether the samples are bit-identical.
// `--hashes` prints the scenarios' sample hashes in the form the golden test keeps them.
// LUMERAND_ISA=avx512|avx2|baseline picks the instruction set the engine runs.

#include "dsp/simd/InstructionSet.h"
#include "tests/dsp/EngineScenarios.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include <xmmintrin.h>

using lumerand::test::EngineScenario;

namespace
{
int printHashes()
{
    for (const EngineScenario& sc : lumerand::test::engineScenarios())
        std::printf ("    { \"%s\", 0x%016" PRIx64 "u },\n", sc.name.c_str(), lumerand::test::sampleHash (lumerand::test::renderScenario (sc)));
    return 0;
}

/** Reads one scenario's samples as --write stored them; empty when the file does not hold them. */
std::vector<float> readScenario (FILE* f, size_t expected)
{
    uint64_t n = 0;
    std::vector<float> ref;
    if (std::fread (&n, sizeof n, 1, f) == 1 && n == expected)
    {
        ref.resize (n);
        if (std::fread (ref.data(), sizeof (float), n, f) != n)
            ref.clear();
    }
    return ref;
}

bool compareScenario (const EngineScenario& sc, const std::vector<float>& out, const std::vector<float>& ref)
{
    if (ref.size() != out.size())
    {
        std::printf ("%-32s  length differs\n", sc.name.c_str());
        return false;
    }
    double maxDiff = 0.0, peak = 0.0;
    size_t differing = 0;
    for (size_t i = 0; i < out.size(); ++i)
    {
        peak = std::max (peak, (double) std::fabs (ref[i]));
        maxDiff = std::max (maxDiff, std::fabs ((double) out[i] - (double) ref[i]));
        if (std::memcmp (&out[i], &ref[i], sizeof (float)) != 0)
            ++differing;
    }
    std::printf ("%-32s  %s  max diff %.3g (peak %.3g), %zu of %zu samples differ\n", sc.name.c_str(),
                 differing == 0 ? "identical" : "DIFFERENT", maxDiff, peak, differing, out.size());
    return differing == 0;
}
} // namespace

int main (int argc, char** argv)
{
    _mm_setcsr (_mm_getcsr() | 0x8040);
    std::fprintf (stderr, "instruction set: %s\n", lumerand::dsp::simd::nameOf (lumerand::dsp::simd::activeIsa()));
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "--hashes")
        return printHashes();
    if (argc < 3 || (mode != "--write" && mode != "--compare"))
    {
        std::fprintf (stderr, "usage: dsp_engine_trace --write FILE | --compare FILE | --hashes\n");
        return 2;
    }
    FILE* f = std::fopen (argv[2], mode == "--write" ? "wb" : "rb");
    if (f == nullptr)
    {
        std::fprintf (stderr, "cannot open %s\n", argv[2]);
        return 2;
    }
    bool allSame = true;
    for (const EngineScenario& sc : lumerand::test::engineScenarios())
    {
        const std::vector<float> out = lumerand::test::renderScenario (sc);
        if (mode == "--write")
        {
            const uint64_t n = out.size();
            std::fwrite (&n, sizeof n, 1, f);
            std::fwrite (out.data(), sizeof (float), out.size(), f);
            continue;
        }
        allSame = compareScenario (sc, out, readScenario (f, out.size())) && allSame;
    }
    std::fclose (f);
    if (mode == "--compare")
        std::printf ("%s\n", allSame ? "all scenarios bit-identical" : "some scenarios differ");
    return 0;
}
