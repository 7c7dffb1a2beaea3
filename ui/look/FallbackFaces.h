#pragma once

#include <juce_graphics/juce_graphics.h>

#include <chrono>
#include <cstdint>
#include <memory>

namespace lumerand::ui
{
/** The system faces that draw what the interface faces lack, shared by every interface face of
    the process. A code point is resolved once per weight class (SystemFaces' order, then the first
    face whose map really holds it and whose glyph for it loads) and the answer kept, a missing
    one too; a face file is read once and kept for the life of the process.

    Fontconfig and the face files are only ever touched by one resolver thread of its own,
    never under the lock the callers take: fontconfig may block for good on a pipe in a font
    folder or walk a loop of folder links, and a file it indexed may since have become a pipe.
    A caller waits for an answer at most kLongestWait; once a wait has run out, callers do not
    wait again until the resolver answers something, and a code point not resolved yet is drawn
    without a fallback meanwhile (the windows are repainted when a late answer comes). */
class FallbackFaces
{
public:
    /** A face that can draw a code point, its em share (see FaceFacts::emShare) and weight class. */
    struct Face
    {
        juce::Typeface::Ptr typeface;
        float emShare = 1.0f;
        int weightClass = 0;
    };

    static constexpr std::chrono::milliseconds kLongestWait { 1000 };

    static FallbackFaces& shared();

    /** The face number that draws `c` in a text of the given OS/2 weight class (index for
        face()), or -1 when no installed face does (or none is known yet). Any thread. */
    int faceFor (juce::juce_wchar c, int weightClass);
    Face face (int number);

    /** Asks the resolver for a code point of each script a track name commonly uses at the
        given weight class, so that fontconfig's start-up and the first face files are read
        before the first paint. */
    void warmUp (int weightClass);

    /** How many late answers the resolver has given: a text drawn before one may lack letters
        that now have a face, so whatever keeps drawn text compares this first. Any thread. */
    static std::uint32_t lateAnswers() noexcept;

    ~FallbackFaces();

private:
    FallbackFaces();
    struct Core;
    /** Shared with the resolver thread, which may outlive this object when it never comes back. */
    std::shared_ptr<Core> core;
};
} // namespace lumerand::ui
