#pragma once

#include "ui/updates/UpdateLinkOpener.h"
#include "ui/updates/UpdateRequestWorker.h"
#include "ui/updates/UpdateSchedule.h"
#include "ui/look/SharedSettingsFile.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>
#include <random>

namespace ostrel::updates
{
class HttpGet;

/** The last answer of the update service. */
struct Info
{
    juce::String product;     ///< product code of the request
    juce::String current;     ///< the version that was running
    juce::String latest;      ///< the newest version the service named
    juce::String page;        ///< a page link of the answer (kept, not shown)
    juce::String download;    ///< the download link for this platform
    juce::int64 checkedAt = 0; ///< wall-clock ms since 1970 of the last successful answer; 0 = never
};

/** Asks the maker's update service whether a newer version exists: at most once a day after a
    successful answer, with a growing back-off after failures. One per process, shared by every
    stage window through a juce::SharedResourcePointer; each window configures it with the same
    values and asks for checks from its timer, and the checker decides whether one is due.

    The request runs on a worker thread of its own ("Ostrel update check") and is cancelled after
    12,000 ms; nothing of it blocks the message thread. Results and the user's dismissal live in
    the shared settings file under "updates.<product>.*". Listeners get a change message (on the
    message thread) after every successful answer and after a dismissal.

    Message thread: everything public except isBusy, which any thread may read. */
class Checker : public juce::ChangeBroadcaster
{
public:
    /** Injected clocks (milliseconds): the monotonic clock of the back-off and the wall clock of
        the daily limit. Both are called on the message thread and on the worker. */
    struct Clock
    {
        std::function<juce::int64()> monotonicMs;
        std::function<juce::int64()> wallMs;
    };

    static constexpr int requestTimeLimitMs = 12'000;
    static constexpr int connectTimeoutMs = 5'000;
    static constexpr int maxRedirects = 2;
    static constexpr int maxBodyBytes = 16'383 + 1'024;
    /** All header lines of one answer together; an answer with more fails the check. */
    static constexpr int maxHeaderBytes = 16'384;

    Checker();
    /** Cancels a running request and waits for its worker, then releases the settings. The
        request notices the cancellation at once, so this takes milliseconds even while the
        service does not answer. */
    ~Checker() override;

    /** Stores the product code (e.g. "Lmrd"), the running version and the service's address
        (serviceEndpoint() in a release), then reloads the last answer from the settings file,
        keeping only values that pass the same checks as a fresh answer. */
    void configure (const juce::String& product, const juce::String& version, const juce::String& endpoint);

    /** Starts a check in the background when one is due and returns at once: true when a check
        started. Nothing happens while
        checks are off, a check runs, the checker is unconfigured, its endpoint is refused
        (anything but https, see allowLoopbackHttp), the last success is less than a day old or
        the back-off after a failure still runs. */
    bool requestCheck();

    /** Automatic checks are on: OSTREL_NO_UPDATE_CHECK is not set (any value, even an empty one,
        turns them off) and the settings' "checkForUpdates" is absent or not 0. */
    bool isEnabled() const;
    /** A check is running. */
    bool isBusy() const noexcept { return busy.load(); }

    /** The last answer's latest version is newer than the version that was running. */
    bool updateAvailable() const;
    /** The user dismissed the last answer's latest version ("Later"). */
    bool dismissed() const;
    /** An update is offered: available, not dismissed. */
    bool updateOffered() const;
    /** "Later": remembers the latest version as dismissed, so that it is offered again only when
        the service names another one. */
    void dismiss();

    /** The link "Download" opens: the answer's download link when it is on the maker's site,
        otherwise the maker's download page. */
    juce::String downloadLink() const;
    /** Opens downloadLink() in the browser; false when the browser opener could not start. */
    bool openDownload();

    Info getInfo() const;
    /** "updates." + product + "." + name. */
    juce::String key (const juce::String& name) const;

    /** Consecutive failed checks (at most 16) and the earliest next attempt (monotonic ms, 0 = no
        wait). */
    int failures() const;
    juce::int64 nextAttemptMs() const;

    /** Replaces the clocks (tests; the default reads the system's clocks). */
    void setClock (Clock);
    /** Lets the checker ask a plain-http endpoint on the loopback host. Tests only: the service's
        answer decides what the browser opens, so it must come over an authenticated channel. */
    void allowLoopbackHttp (bool allow);

private:
    struct Reply;

    bool startWorker();
    bool run (RequestWorker& self);
    juce::String fetchBody (RequestWorker& self, juce::URL url);
    Reply ask (RequestWorker& self, const juce::URL& url);
    bool attachRequest (RequestWorker& self, HttpGet* request);
    void detachRequest();
    bool allowsLoopbackHttp() const;
    void cancelRequest (RequestWorker& self);
    void commit (const Info& fresh);
    void noteResult (bool success);
    juce::String keyFor (const juce::String& product, const juce::String& name) const;

    juce::CriticalSection lock;        // product, currentVersion, endpoint, schedule, info, clock, random
    juce::CriticalSection requestLock; // activeRequest and setting a worker's cancelled flag
    HttpGet* activeRequest = nullptr;
    juce::String product, currentVersion, endpoint;
    const juce::String keyPrefix { "updates." };
    Schedule schedule;
    Info info;
    Clock clock;
    std::mt19937_64 random;
    bool loopbackHttpAllowed = false;
    tessel8::ui::Settings settings;
    juce::PropertiesFile* userSettings = nullptr;
    LinkOpener browser;
    std::atomic<bool> busy { false };
    std::unique_ptr<RequestWorker> worker;

    JUCE_DECLARE_NON_COPYABLE (Checker)
};
} // namespace ostrel::updates
