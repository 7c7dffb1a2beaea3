#include "dsp/simd/InstructionSet.h"

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <initializer_list>
#if defined(__x86_64__)
 #include <cpuid.h>
#endif

namespace lumerand::dsp::simd
{
namespace
{
constexpr const char* kNames[] = { "baseline", "avx2", "avx512" };

#if defined(__x86_64__)
/** The processor's feature bits that the 256-bit and the 512-bit builds rely on. */
struct Features
{
    bool avx2 = false;   ///< what target("avx2") may use: AVX2, AVX and the SSE levels below
    bool avx512 = false; ///< the whole x86-64-v4 level, which target("arch=x86-64-v4") may use
};

constexpr unsigned bit (int n) { return 1u << n; }

Features probe() noexcept
{
    Features f;
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid (1, &a, &b, &c, &d) == 0)
        return f;
    const unsigned leaf1c = c;
    if (__get_cpuid_count (7, 0, &a, &b, &c, &d) == 0)
        return f;
    const unsigned leaf7b = b;
    unsigned extendedC = 0;
    if (__get_cpuid (0x80000001u, &a, &b, &c, &d) != 0)
        extendedC = c;

    // The system must save the wider registers on a context switch (XCR0), or using them corrupts
    // other threads' values.
    if ((leaf1c & bit (27)) == 0) // OSXSAVE
        return f;
    unsigned lo = 0, hi = 0;
    __asm__ ("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    const bool ymmSaved = (lo & 0x6u) == 0x6u;
    const bool zmmSaved = (lo & 0xe6u) == 0xe6u;

    const auto all = [] (unsigned word, std::initializer_list<int> bits) {
        for (int n : bits)
            if ((word & bit (n)) == 0)
                return false;
        return true;
    };
    // SSE3, SSSE3, SSE4.1, SSE4.2, AVX; AVX2.
    f.avx2 = ymmSaved && all (leaf1c, { 0, 9, 19, 20, 28 }) && all (leaf7b, { 5 });
    // x86-64-v2 and v3 (CX16, POPCNT, FMA, MOVBE, XSAVE, F16C, LAHF, LZCNT, BMI1, BMI2) and v4
    // (AVX-512 F, DQ, CD, BW, VL).
    f.avx512 = f.avx2 && zmmSaved && all (leaf1c, { 12, 13, 22, 23, 26, 29 }) && all (extendedC, { 0, 5 })
               && all (leaf7b, { 3, 8, 16, 17, 28, 30, 31 });
    return f;
}

const Features& features() noexcept
{
    static const Features f = probe();
    return f;
}
#endif
} // namespace

const char* nameOf (Isa isa) noexcept
{
    return kNames[(int) isa];
}

bool isaNamed (std::string_view name, Isa& isa) noexcept
{
    for (Isa candidate : kIsas)
        if (name == kNames[(int) candidate])
        {
            isa = candidate;
            return true;
        }
    return false;
}

bool supported (Isa isa) noexcept
{
#if defined(__x86_64__)
    switch (isa)
    {
        case Isa::baseline: return true;
        case Isa::avx2: return features().avx2;
        case Isa::avx512: return features().avx512;
    }
#endif
    return isa == Isa::baseline;
}

Isa widestSupported() noexcept
{
    Isa widest = Isa::baseline;
    for (Isa isa : kIsas)
        if (supported (isa))
            widest = isa;
    return widest;
}

bool chooseIsa (std::string_view requested, Isa& chosen) noexcept
{
    Isa isa = Isa::baseline;
    if (! requested.empty() && ! isaNamed (requested, isa))
        return false;
    chosen = ! requested.empty() && supported (isa) ? isa : widestSupported();
    return true;
}

std::string refusalOf (std::string_view requested)
{
    std::string accepted;
    for (int i = (int) std::size (kIsas) - 1; i >= 0; --i)
        accepted += std::string (kNames[(int) kIsas[i]]) + (i > 1 ? ", " : i == 1 ? " or " : "");
    return "LUMERAND_ISA=" + std::string (requested) + " names no instruction set; accepted values are " + accepted
         + " (unset: the widest this processor runs)";
}

Isa detail::chooseFromEnvironment() noexcept
{
    const char* requested = std::getenv ("LUMERAND_ISA");
    const std::string_view request = requested != nullptr ? requested : "";
    Isa isa = Isa::baseline;
    if (chooseIsa (request, isa))
        return isa;
    // Hot loops have started to ask for their set, possibly on an audio thread: no exception can
    // carry this anywhere, and running some other set would make the request's run a lie.
    std::fprintf (stderr, "%s\n", refusalOf (request).c_str());
    std::fflush (stderr);
    std::_Exit (2);
}
} // namespace lumerand::dsp::simd
