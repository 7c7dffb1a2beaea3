#pragma once

#include "ui/look/SystemFaces.h"

#include <juce_graphics/juce_graphics.h>

#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace lumerand::ui
{
/** The system faces that draw what the interface faces lack, shared by every interface face of
    the process. A code point is resolved once per weight (fontconfig's order, then the first
    face whose map really holds it) and the answer kept, a missing one too; a face file is read
    once and kept for the life of the process. Any thread may ask; one lock guards it. */
class FallbackFaces
{
public:
    /** A face that can draw a code point, and its em share (see FaceFacts::emShare). */
    struct Face
    {
        juce::Typeface::Ptr typeface;
        float emShare = 1.0f;
    };

    static FallbackFaces& shared();

    /** The face number that draws `c` (index for face()), or -1 when no installed face does. */
    int faceFor (juce::juce_wchar c, bool bold);
    Face face (int number);

    /** Resolves a code point of each script a track name commonly uses on a thread of its own,
        so that fontconfig's start-up and the first face files are read before the first paint.
        The thread never touches the framework: a face's typeface is made by its first user. */
    void warmUp();

    ~FallbackFaces();

private:
    FallbackFaces() = default;

    /** A face file read, its typeface not made until face() is first asked for it. */
    struct Slot
    {
        Face face;
        std::vector<char> bytes;
        FaceFacts facts;
    };

    int load (const std::string& file);

    std::mutex lock;
    SystemFaces system;
    std::unordered_map<juce::juce_wchar, int> resolved[2];
    std::map<std::string, int> byFile;
    std::deque<Slot> slots;
    std::thread warmer;
};
} // namespace lumerand::ui
