#pragma once
// A whole stage folder: a folder per room (room0, room1, ...), each with "cameras.json", its
// plates, "sprites.json" with the sprite pictures, and "style.json", then "stage-version.txt"
// last, so a folder with the running version is always complete.

#include <juce_core/juce_core.h>

#include <vector>

namespace lumerand::stagegen
{
struct SetOptions
{
    /** Plate widths, any order; the widest is traced, the others filtered from it. */
    std::vector<int> widths;
    /** The widest plate is traced at this many times its size and filtered down. */
    int oversample = 1;
    int spriteSize = 512;
    float jpegQuality = 0.85f;
    /** Every room by default. */
    std::vector<int> rooms = allRooms();
    /** Threads that draw, the calling one included. */
    int workers = 1;

    /** Every width a view from 1152 to 5120 device pixels wants. */
    static SetOptions full();
    /** Small plates for the tests, in the same format. */
    static SetOptions test();
    /** The indices of every room, in order. */
    static std::vector<int> allRooms();
};

struct SetReport
{
    int files = 0;
    juce::int64 bytes = 0;
};

/** Writes the set into `folder` (created when missing), replacing the room folders and version
    file it holds. Throws std::out_of_range for a room that does not exist, before anything is
    written, and std::runtime_error when something cannot be written. */
SetReport writeStageSet (const juce::File& folder, const SetOptions& options);
} // namespace lumerand::stagegen
