#pragma once
// The process-wide tables between 8-bit sRGB codes and linear light that every picture of the
// stage is composed with.

#include <array>
#include <cstdint>
#include <vector>

namespace lumerand::ui::raster
{
struct SrgbTables
{
    /** Linear light 0..1 of each 8-bit sRGB code. */
    std::array<float, 256> toLinear {};
    /** 8-bit sRGB code of each linear value i / 65535. */
    std::vector<std::uint8_t> toSrgb;

    SrgbTables();
};

/** The tables, built by the first call from any thread; read-only afterwards. */
const SrgbTables& srgb();

/** Linear light of each 8-bit sRGB code in 16-bit fixed point (65535 = full). */
using Dec16 = std::array<int, 256>;

/** The 16-bit table, built by the first call from any thread from `srgb().toLinear`. */
const Dec16& dec16();
} // namespace lumerand::ui::raster
