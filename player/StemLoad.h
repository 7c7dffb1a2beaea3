#pragma once
// One load of stems on a thread of its own, so that the window keeps drawing and answering while
// files are read and converted. The thread reads into a song of its own and touches nothing of
// the session's song; the page adopts the result on the message thread once it is told.
#include "player/StemSession.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <thread>

namespace lumerand::player
{
class StemLoad
{
public:
    /** What to read: one folder (its stems) or files as given. */
    struct Request
    {
        juce::Array<juce::File> files;
        juce::String name;
        double rate = 0.0;
        bool keepOrder = false;
        bool demo = false;
    };

    /** What the thread made of it; `error` empty with the song to adopt. */
    struct Outcome
    {
        StemSession::Song song;
        juce::String error;
        juce::StringArray warnings, leftOut, changed;
        bool cancelled = false;
    };

    /** Called on the load's thread as its last step, with the load (the owner posts from there). */
    using Finished = std::function<void (const StemLoad*)>;

    /** Starts the thread. */
    StemLoad (const StemSession& session, Request request, Finished finished);
    /** Stops the load and waits for its thread, which stops within one piece of work. */
    ~StemLoad();
    StemLoad (const StemLoad&) = delete;
    StemLoad& operator= (const StemLoad&) = delete;

    /** Asks the thread to stop; it drops what it read. */
    void cancel() noexcept { control.cancel = true; }
    /** The thread has ended: `outcome` is complete. */
    bool isDone() const noexcept { return done.load(); }
    /** Waits for the thread; after it, `outcome` may be taken. */
    void join();

    /** Files whose samples are all read, of those accepted (0 of 0 while the folder is scanned
        and the headers are read), and the share of the work done, 0 to 1. */
    int filesDone() const noexcept { return control.filesDone.load(); }
    int filesTotal() const noexcept { return control.filesTotal.load(); }
    float fractionDone() const noexcept;

    const Request request;
    Outcome outcome;

    /** Reads the request's files as a load of the page does (a single folder: its stems). */
    static Outcome read (const StemSession& session, const Request& request, StemSession::LoadControl& control);

private:
    void run (const StemSession& session, const Finished& finished);

    StemSession::LoadControl control;
    std::atomic<bool> done { false };
    std::thread thread;
};
} // namespace lumerand::player
