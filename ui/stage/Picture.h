#pragma once
// A decoded picture and the bounds every decode shares: what the picture files hand out and
// the decoders fill in, apart from how files are found and checked, so the decoders need
// nothing of the file side.

#include <juce_graphics/juce_graphics.h>

#include <atomic>
#include <cstddef>

namespace lumerand::ui::picturefile
{
/** A JPEG decode stops at this many scans. A progressive encoder writes about ten; a file of
    thousands of empty scans would otherwise keep a decode busy for minutes, since every scan
    walks the whole picture. */
inline constexpr int kMaxJpegScans = 64;

/** A JPEG decode stops once its thread has spent this much processor time on it, whatever the
    file's shape. The rooms' plates decode in a few hundredths of a second, the dearest files
    the other caps let through (noise at full quality, in 63 refinement scans) in about a
    second; a busy machine stretches a thread's processor time too, and the budget leaves room
    for that. */
inline constexpr int kMaxJpegCpuMs = 1500;

/** A decoded picture, or what is wrong with its file (texts as checkFile's, or "cannot be
    decoded (" + the decoder's words + ")"). */
struct Picture
{
    juce::Image image;
    juce::String fault;
    /** How far the decoder went, success or not: JPEG scans begun (0 for other formats) and
        bytes of the file consumed. A hostile file shows here that it was left early. */
    int scans = 0;
    size_t bytesRead = 0;
};

/** What a decode gives: the picture, or only the verdict. A check reads and decodes every
    byte a picture would (so it fails exactly where the picture would) but keeps no picture:
    a JPEG comes out at an eighth of its size, PNG rows go through one row's memory. */
enum class Output
{
    picture,
    check
};

/** Raised by the owner of a load whose result is no longer wanted: a decode that sees it ends
    within a row or a scan, as a failure (kStoppedFault). */
using Stop = std::atomic<bool>;
inline constexpr const char* kStoppedFault = "was not read to its end: the load was given up";
} // namespace lumerand::ui::picturefile
