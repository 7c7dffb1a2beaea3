#pragma once
// The picture decoders behind picturefile::decode: libpng and libjpeg driven with error handlers
// that leave by longjmp (the framework's loaders return from them and crash on damaged files),
// and a small GIF decoder that checks every code and index.

#include "ui/stage/PictureFile.h"

namespace lumerand::ui::picturefile::codecs
{
/** Each decodes bytes whose header states w x h (already checked against the caps) into a
    premultiplied software ARGB picture of exactly that size, or names what is wrong. Any
    warning about damaged data counts as a failure: a damaged file costs that file. */
Picture png (const unsigned char* data, size_t size, int w, int h);
/** `workBytes` caps libjpeg's own memory (a progressive file keeps every coefficient). */
Picture jpeg (const unsigned char* data, size_t size, int w, int h, size_t workBytes);
/** The first frame, which must cover the whole logical screen. */
Picture gif (const unsigned char* data, size_t size, int w, int h);
} // namespace lumerand::ui::picturefile::codecs
