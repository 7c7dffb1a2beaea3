#pragma once
// The instruction sets the engine's hot loops are built for, and the one a process runs. Every
// set renders the same samples (see Dispatch.h); they differ only in speed, so the choice is made
// once per process and never changes under a running engine.
//
// LUMERAND_ISA=avx512|avx2|baseline, read at the first use, asks for one set: any path can then run
// on a machine that has a wider one (tests and benchmarks do), and a set the processor lacks is
// never run: the request falls back to the widest set it has. Any other value ends the process
// with a message naming the accepted values: a misspelt request must not test the widest set
// under another set's name.

#include <cstdint>
#include <string>
#include <string_view>

namespace lumerand::dsp::simd
{
/** The sets, narrowest first: SSE2 (every x86-64), AVX2, and the 512-bit x86-64-v4 level. */
enum class Isa : uint8_t
{
    baseline,
    avx2,
    avx512,
};

inline constexpr Isa kIsas[] = { Isa::baseline, Isa::avx2, Isa::avx512 };

/** The name LUMERAND_ISA gives a set. */
const char* nameOf (Isa isa) noexcept;

/** The set a name stands for; false for a name that is none. */
bool isaNamed (std::string_view name, Isa& isa) noexcept;

/** Whether this processor, and the system's saving of its registers, can run the set. */
bool supported (Isa isa) noexcept;

/** The widest set this processor can run. */
Isa widestSupported() noexcept;

/** The set a request gives in `chosen`: the one named when it is supported, the widest supported
    otherwise (an empty request included). False, with `chosen` untouched, when the request names
    no set. */
bool chooseIsa (std::string_view requested, Isa& chosen) noexcept;

/** Why a LUMERAND_ISA value that names no set is refused, with the accepted values. */
std::string refusalOf (std::string_view requested);

namespace detail
{
/** The set LUMERAND_ISA and the processor give; a value that names no set writes its refusal to
    standard error and ends the process with status 2. */
Isa chooseFromEnvironment() noexcept;
}

/** The set every hot loop of this process runs, chosen at the first call from LUMERAND_ISA and the
    processor (see chooseFromEnvironment). */
inline Isa activeIsa() noexcept
{
    static const Isa active = detail::chooseFromEnvironment();
    return active;
}
} // namespace lumerand::dsp::simd
