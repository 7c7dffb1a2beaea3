#pragma once
// The picture decoders behind picturefile::decode: libpng and libjpeg driven with error handlers
// that leave by longjmp (the framework's loaders return from them and crash on damaged files),
// and a small GIF decoder that checks every code and index.

#include "ui/stage/Picture.h"

namespace lumerand::ui::picturefile::codecs
{
/** Each decodes bytes whose header states w x h (already checked against the caps) into a
    premultiplied software ARGB picture of exactly that size, or names what is wrong; with
    `keep` false only the verdict is wanted (see Output::check). Any warning about damaged data
    ends the decode as a failure: a damaged file costs that file, and its damage costs no more
    work. Each fills in the Picture's scans and bytesRead. A raised `stop` ends a PNG or JPEG
    decode at its next row of input (GIF frames are small and end on their own). */
/** Stops after the last row: compressed data behind it is never inflated. */
Picture png (const unsigned char* data, size_t size, int w, int h, bool keep = true, const Stop* stop = nullptr);
/** libjpeg's memory is held to what the file's own header calls for: a file of several scans
    keeps every coefficient, which for a sound file is at most three full-size channels; a file
    of more than kMaxJpegScans scans is refused when its next scan begins, one that has cost
    more than `cpuMs` of the thread's processor time at its next row of input, and an
    arithmetic-coded one once its header is read. */
Picture jpeg (const unsigned char* data, size_t size, int w, int h, bool keep = true, const Stop* stop = nullptr,
              int cpuMs = kMaxJpegCpuMs);
/** The first frame, which must cover the whole logical screen. */
Picture gif (const unsigned char* data, size_t size, int w, int h, bool keep = true);
} // namespace lumerand::ui::picturefile::codecs
