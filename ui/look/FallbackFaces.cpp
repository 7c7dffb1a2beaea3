#include "ui/look/FallbackFaces.h"

#include "platform/Platform.h"
#include "ui/look/FaceTypeface.h"
#include "ui/look/SystemFaces.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace lumerand::ui
{
namespace
{
/** A font file larger than this is not read (the largest common collections are about 30 MB). */
constexpr size_t kLargestFile = 64 << 20;

/** One letter of each script the warm-up prepares: Greek, Cyrillic, Hebrew, Arabic, a kanji,
    katakana, Hangul and two emoji. */
constexpr juce::juce_wchar kWarmCodePoints[] = { 0x03A9, 0x0416, 0x05D0, 0x0628, 0x5408, 0x30B9, 0xD55C, 0x1F3A4, 0x1F44D };

/** How long the destructor waits for the resolver before leaving it to the process's end. */
constexpr std::chrono::seconds kLongestJoin { 1 };

struct Wanted
{
    juce::juce_wchar c;
    int weightClass;
    bool operator== (const Wanted&) const = default;
    std::uint64_t key() const noexcept { return ((std::uint64_t) (std::uint32_t) weightClass << 32) | (std::uint32_t) c; }
};

std::atomic<std::uint32_t> lateAnswerCount { 0 };

void repaintWindows()
{
    lateAnswerCount.fetch_add (1, std::memory_order_release);
    if (juce::MessageManager::getInstanceWithoutCreating() == nullptr)
        return;
    juce::MessageManager::callAsync ([] {
        auto& desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* window = desktop.getComponent (i))
                window->repaint();
    });
}
} // namespace

std::uint32_t FallbackFaces::lateAnswers() noexcept
{
    return lateAnswerCount.load (std::memory_order_acquire);
}

struct FallbackFaces::Core
{
    // Under `lock`: what callers see.
    std::mutex lock;
    std::condition_variable asked, answered;
    /** Answers by Wanted::key. */
    std::unordered_map<std::uint64_t, int> resolved;
    std::deque<Wanted> wanted;
    std::vector<Face> faces;
    bool started = false, stopping = false, finished = false;
    std::thread resolver;
    /** A wait ran out and the resolver has answered nothing since. */
    bool stalled = false;
    /** A caller went without an answer the resolver has not given yet. */
    bool late = false;

    // The resolver thread's own.
    SystemFaces system;
    std::map<std::string, int> byFile;
    std::vector<FaceTypeface::Ptr> drawers;
    std::vector<FaceFacts> facts;

    static void run (const std::shared_ptr<Core>& self);
    void startLocked (const std::shared_ptr<Core>& self)
    {
        if (started)
            return;
        started = true;
        resolver = std::thread ([self] { run (self); });
    }
    void ask (Wanted w, bool first)
    {
        if (const auto queued = std::find (wanted.begin(), wanted.end(), w); queued != wanted.end())
        {
            if (! first)
                return;
            wanted.erase (queued);
        }
        if (first)
            wanted.push_front (w);
        else
            wanted.push_back (w);
    }
    bool known (Wanted w) const { return resolved.count (w.key()) != 0; }

    int resolve (Wanted w);
    int load (const std::string& file);
};

void FallbackFaces::Core::run (const std::shared_ptr<Core>& self)
{
    platform::setCurrentThreadName ("fallback faces");
    auto& core = *self;
    for (;;)
    {
        Wanted w {};
        {
            std::unique_lock guard (core.lock);
            core.asked.wait (guard, [&] { return core.stopping || ! core.wanted.empty(); });
            if (core.stopping)
                break;
            w = core.wanted.front();
            core.wanted.pop_front();
            if (core.known (w))
                continue;
        }
        const int number = core.resolve (w);
        bool repaint = false;
        {
            const std::lock_guard guard (core.lock);
            core.resolved.emplace (w.key(), number);
            core.stalled = false;
            repaint = std::exchange (core.late, false) && number >= 0;
        }
        core.answered.notify_all();
        if (repaint)
            repaintWindows();
    }
    {
        const std::lock_guard guard (core.lock);
        core.finished = true;
    }
    core.answered.notify_all();
}

int FallbackFaces::Core::resolve (Wanted w)
{
    for (const auto& file : system.filesFor ((char32_t) w.c, w.weightClass))
        if (const int n = load (file); n >= 0 && facts[(size_t) n].covers ((char32_t) w.c) && drawers[(size_t) n]->givesGlyph (w.c))
            return n;
    return -1;
}

int FallbackFaces::Core::load (const std::string& file)
{
    if (const auto found = byFile.find (file); found != byFile.end())
        return found->second;
    int number = -1;
    // Judged on what was opened, without waiting: a pipe put where an indexed face was is passed
    // over, as is anything but a regular file of a sane size. A collection is drawn with its
    // first face (no other is read), so the facts are that face's.
    auto bytes = std::make_shared<std::string>();
    if (platform::readRegularFile (file, kLargestFile, *bytes) == platform::ReadStatus::ok)
        if (auto read = readFaceFacts (bytes->data(), bytes->size()); read.usable)
            if (auto drawer = FaceTypeface::open (bytes))
            {
                number = (int) drawers.size();
                const Face face { drawer, read.emShare(), read.weightClass };
                drawers.push_back (std::move (drawer));
                facts.push_back (std::move (read));
                const std::lock_guard guard (lock);
                faces.push_back (face);
            }
    byFile.emplace (file, number);
    return number;
}

FallbackFaces::FallbackFaces() : core (std::make_shared<Core>()) {}

FallbackFaces& FallbackFaces::shared()
{
    static FallbackFaces instance;
    return instance;
}

FallbackFaces::~FallbackFaces()
{
    std::unique_lock guard (core->lock);
    core->stopping = true;
    core->asked.notify_all();
    if (! core->started)
        return;
    const bool ended = core->answered.wait_for (guard, kLongestJoin, [&] { return core->finished; });
    guard.unlock();
    // A resolver stuck in fontconfig or a read holds the core and ends with the process.
    if (ended)
        core->resolver.join();
    else
        core->resolver.detach();
}

void FallbackFaces::warmUp (int weightClass)
{
    const std::lock_guard guard (core->lock);
    for (const auto c : kWarmCodePoints)
        core->ask ({ c, weightClass }, false);
    core->startLocked (core);
    core->asked.notify_one();
}

int FallbackFaces::faceFor (juce::juce_wchar c, int weightClass)
{
    const Wanted w { c, weightClass };
    std::unique_lock guard (core->lock);
    auto& known = core->resolved;
    if (const auto found = known.find (w.key()); found != known.end())
        return found->second;
    if (core->stopping)
        return -1;
    core->ask (w, true);
    core->startLocked (core);
    core->asked.notify_one();
    if (! core->stalled && core->answered.wait_for (guard, kLongestWait, [&] { return core->known (w); }))
        return known.at (w.key());
    core->stalled = true;
    core->late = true;
    return -1;
}

FallbackFaces::Face FallbackFaces::face (int number)
{
    const std::lock_guard guard (core->lock);
    if (number < 0 || (size_t) number >= core->faces.size())
        return {};
    return core->faces[(size_t) number];
}
} // namespace lumerand::ui
