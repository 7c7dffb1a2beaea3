/*
 * Moves and reads at the stream's own offset, kept between 0 and the known end.
 */
#include "stage/RegularFileStream.h"

namespace lumerand::stage
{
bool RegularFileStream::setPosition (juce::int64 to)
{
    at = juce::jlimit<juce::int64> (0, end, to);
    // False means the target was clamped; the position has moved all the same.
    return at == to;
}

int RegularFileStream::read (void* into, int n)
{
    if (n <= 0 || at >= end)
        return 0;
    const auto got = file.readAt (at, into, (size_t) n);
    if (got < n)
        end = at + std::max<juce::int64> (got, 0);
    if (got <= 0)
        return 0;
    at += got;
    return (int) got;
}
} // namespace lumerand::stage
