// The update checker's costs on the message thread: requestCheck when no check is due, when a
// check starts and while a request hangs; the status chip's refresh, idle and during a hung
// request; and how long destroying the last chip (so the checker) takes while a request hangs.
// A loopback service (tests/updates/update_server.py) answers or hangs; HOME and the XDG folders
// point at a temporary folder so the user's settings are never touched.

#include "ui/updates/UpdateChecker.h"
#include "ui/updates/UpdateStatusChip.h"

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace
{
using ostrel::updates::Checker;
using ostrel::updates::StatusChip;

/** A private home for the whole run. */
struct PrivateHome
{
    PrivateHome()
    {
        folder = juce::File::createTempFile ("lumerand-bench-home");
        folder.createDirectory();
        folder.getChildFile (".config").createDirectory();
        setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
        setenv ("XDG_CONFIG_HOME", folder.getChildFile (".config").getFullPathName().toRawUTF8(), 1);
        unsetenv ("OSTREL_NO_UPDATE_CHECK");
    }
    ~PrivateHome() { folder.deleteRecursively(); }

    juce::File folder;
};

/** The tests' update service on 127.0.0.1. */
struct Service
{
    Service()
    {
        const auto dir = home.folder.getChildFile ("service");
        dir.getChildFile ("bodies").createDirectory();
        dir.getChildFile ("bodies/ok.json").replaceWithText (R"({"latest": "1.2.0"})");
        log = dir.getChildFile ("requests.log");
        const auto portFile = dir.getChildFile ("port");
        process.start (juce::StringArray { "/usr/bin/python3", LUMERAND_SOURCE_DIR "/tests/updates/update_server.py",
                                           "--port-file", portFile.getFullPathName(), "--log", log.getFullPathName(),
                                           "--bodies", dir.getChildFile ("bodies").getFullPathName() }, 0);
        waitFor ([&] { return portFile.existsAsFile(); });
        port = portFile.loadFileAsString().getIntValue();
    }
    ~Service()
    {
        process.kill();
        process.waitForProcessToFinish (5000);
    }

    juce::String url (const juce::String& path) const { return "http://127.0.0.1:" + juce::String (port) + path; }
    int requests() const { return juce::StringArray::fromLines (log.loadFileAsString().trimEnd()).size(); }

    template <typename Done>
    static bool waitFor (Done done, std::chrono::seconds limit = std::chrono::seconds (20))
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (! done())
        {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
        return true;
    }

    PrivateHome home;
    juce::ChildProcess process;
    juce::File log;
    int port = 0;
};

Service& service()
{
    static Service s;
    return s;
}

juce::File settingsFile()
{
    return service().home.folder.getChildFile (".config/Ostrel Audio/OstrelUI.settings");
}

/** Call only while no checker or chip exists: the next one reads the file afresh. */
void forgetAnswers()
{
    settingsFile().deleteFile();
}

/** A fresh answer naming 1.2.0: an update is offered and no check is due for a day. */
void storeAnswer()
{
    settingsFile().getParentDirectory().createDirectory();
    settingsFile().replaceWithText ("<PROPERTIES><VALUE name=\"updates.Lmrd.latest\" val=\"1.2.0\"/>"
                                    "<VALUE name=\"updates.Lmrd.checkedAt\" val=\""
                                    + juce::String (juce::Time::currentTimeMillis()) + "\"/></PROPERTIES>");
}

/** A chip (the last user of the checker) whose check hangs, with the request already at the
    service. */
std::unique_ptr<StatusChip> chipWithHungRequest()
{
    auto& s = service();
    forgetAnswers();
    auto chip = std::make_unique<StatusChip> ("Lmrd", "1.0.9", s.url ("/hang/api/updates"));
    chip->getChecker().allowLoopbackHttp (true);
    const int before = s.requests();
    if (! chip->requestCheck() || ! Service::waitFor ([&] { return s.requests() > before; }))
        return nullptr;
    return chip;
}

void requestCheckNotDue (benchmark::State& state)
{
    forgetAnswers();
    Checker checker;
    checker.allowLoopbackHttp (true);
    checker.configure ("Lmrd", "1.0.9", service().url ("/body/ok.json/api/updates"));
    checker.requestCheck();
    Service::waitFor ([&] { return ! checker.isBusy(); });
    for (auto _ : state)
        benchmark::DoNotOptimize (checker.requestCheck()); // within the day of that answer
}
BENCHMARK (requestCheckNotDue);

void requestCheckStarting (benchmark::State& state)
{
    // Each call joins the worker of the previous (failed) check and starts a new one. As under
    // the window's 333 ms timer, the previous worker's thread has ended by then.
    std::atomic<juce::int64> monotonic { 1'000'000 };
    Checker checker;
    checker.setClock ({ [&] { return monotonic.load(); }, [] { return juce::int64 (1'700'000'000'000); } });
    checker.allowLoopbackHttp (true);
    checker.configure ("Lmrd", "1.0.9", service().url ("/status/500/api/updates"));
    for (auto _ : state)
    {
        benchmark::DoNotOptimize (checker.requestCheck());
        state.PauseTiming();
        Service::waitFor ([&] { return ! checker.isBusy(); });
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
        monotonic += ostrel::updates::Schedule::dayMs;
        state.ResumeTiming();
    }
}
BENCHMARK (requestCheckStarting)->Unit (benchmark::kMicrosecond)->Iterations (200);

/** What starting any thread costs on this machine, the floor of requestCheckStarting. */
void threadStartBaseline (benchmark::State& state)
{
    std::thread previous;
    for (auto _ : state)
    {
        previous = std::thread ([] {});
        state.PauseTiming();
        previous.join();
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
        state.ResumeTiming();
    }
}
BENCHMARK (threadStartBaseline)->Unit (benchmark::kMicrosecond)->Iterations (200);

void requestCheckWhileHung (benchmark::State& state)
{
    auto chip = chipWithHungRequest();
    if (chip == nullptr)
        return state.SkipWithError ("no hung request");
    auto& checker = chip->getChecker();
    for (auto _ : state)
        benchmark::DoNotOptimize (checker.requestCheck());
}
BENCHMARK (requestCheckWhileHung);

void chipRefresh (benchmark::State& state)
{
    const bool hung = state.range (0) != 0;
    std::unique_ptr<StatusChip> chip;
    if (hung)
        chip = chipWithHungRequest();
    else if (storeAnswer(); true)
        chip = std::make_unique<StatusChip> ("Lmrd", "1.0.9", service().url ("/body/ok.json/api/updates"));
    if (chip == nullptr)
        return state.SkipWithError ("no hung request");
    chip->setBounds (0, 0, 84, 22);
    for (auto _ : state)
        chip->refresh();
}
BENCHMARK (chipRefresh)->ArgName ("hung")->Arg (0)->Arg (1);

void destroyLastChipDuringHungRequest (benchmark::State& state)
{
    double longest = 0.0;
    for (auto _ : state)
    {
        state.PauseTiming();
        auto chip = chipWithHungRequest();
        if (chip == nullptr)
            return state.SkipWithError ("no hung request");
        // Let the worker settle into waiting for the answer, as it would after a while.
        std::this_thread::sleep_for (std::chrono::milliseconds (state.range (0)));
        state.ResumeTiming();

        const auto start = std::chrono::steady_clock::now();
        chip.reset();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        state.SetIterationTime (took.count());
        longest = std::max (longest, took.count());
    }
    state.counters["longest_ms"] = longest * 1000.0;
}
BENCHMARK (destroyLastChipDuringHungRequest)->ArgName ("settle_ms")->Arg (0)->Arg (300)->Arg (1500)
    ->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (15);
} // namespace
