#pragma once
// SHA-256 (FIPS 180-4) of a byte block, used to recognise the demo song's files.

#include <array>
#include <cstddef>
#include <cstdint>
#include <juce_core/juce_core.h>

namespace lumerand::player
{
/** The 32-byte digest of a block. */
std::array<uint8_t, 32> sha256 (const void* data, size_t size) noexcept;

/** The digest as 64 lower-case hexadecimal digits. */
juce::String sha256Hex (const void* data, size_t size);
} // namespace lumerand::player
