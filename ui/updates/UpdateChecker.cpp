/*
 * Asks an update service for the newest version and keeps the last good answer in memory and in
 * the user's settings. requestCheck() tests whether a check is allowed and due, then starts a
 * worker thread, which fetches, parses and commits the answer, reports the outcome to the schedule
 * and clears `busy` last. `lock` guards the product data, the answer, the clock and the schedule;
 * `requestLock` guards the active request, so that the destructor or the deadline can cancel it.
 * configure() has to come first, since a check without product and version is refused.
 */
#include "ui/updates/UpdateChecker.h"

#include "platform/Platform.h"
#include "ui/updates/UpdateAnswer.h"
#include "ui/updates/UpdateHttpGet.h"
#include "ui/updates/UpdateLinks.h"
#include "ui/updates/UpdateRequestDeadline.h"
#include "ui/updates/UpdateVersions.h"

#include <cstdlib>

namespace ostrel::updates
{
namespace
{
constexpr const char* workerName = "Ostrel update check";
constexpr const char* disableVariable = "OSTREL_NO_UPDATE_CHECK";
constexpr const char* enableKey = "checkForUpdates";
constexpr const char* acceptHeader = "Accept: application/json";
constexpr int httpOk = 200;

// Uptime serves the waits within one run; the wall clock gives `checkedAt`, which is stored and
// must still mean something in a later run.
Checker::Clock systemClock()
{
    return { [] { return (juce::int64) lumerand::platform::uptimeMs(); },
             [] { return (juce::int64) lumerand::platform::wallClockMs(); } };
}

std::mt19937_64 randomlySeeded()
{
    std::random_device device;
    std::seed_seq seed { device(), device(), device(), device() };
    return std::mt19937_64 (seed);
}

bool isRedirect (int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

juce::String keptIf (const juce::String& value, bool (*rule) (const juce::String&))
{
    return rule (value) ? value : juce::String();
}

/** "scheme://authority" of an absolute address. */
juce::String originOf (const juce::String& address)
{
    const int authorityStart = address.indexOf ("://") + 3;
    const int pathStart = address.indexOfAnyOf ("/?#", authorityStart);
    return pathStart < 0 ? address : address.substring (0, pathStart);
}

/** Runs a function when the scope ends, also when it ends by an exception. */
template <typename Fn>
struct OnExit
{
    Fn fn;
    ~OnExit() { fn(); }
};
template <typename Fn> OnExit (Fn) -> OnExit<Fn>;
} // namespace

// At most one member is set. Both empty means that the request failed, which fetchBody() passes on
// as an empty body.
struct Checker::Reply
{
    juce::String body;     ///< the body of a 200 answer
    juce::String location; ///< the target of a redirect, absolute
};

Checker::Checker() : clock (systemClock()), random (randomlySeeded())
{
    userSettings = settings->getUserSettings();
}

Checker::~Checker()
{
    {
        // Cancelling first lets a running request end early, so that the join in reset() need not
        // wait for it. The reset stands outside this scope because the worker takes `requestLock`
        // in detachRequest() and would otherwise block for good.
        const juce::ScopedLock sl (requestLock);
        if (worker != nullptr && ! worker->cancelled.load())
            cancelRequest (*worker);
    }
    worker.reset();
}

//==============================================================================
void Checker::configure (const juce::String& productCode, const juce::String& version, const juce::String& address)
{
    const juce::ScopedLock sl (lock);
    product = productCode;
    currentVersion = version;
    endpoint = address;

    // Drops the former product's answer before the stored one is read, so nothing of it remains
    // when the settings hold no value or are absent.
    info = Info { product, currentVersion };
    if (userSettings == nullptr)
        return;
    // The file is the user's to edit, and its values reach the screen and the browser.
    info.latest = keptIf (userSettings->getValue (key ("latest")), isVersionText);
    info.page = keptIf (userSettings->getValue (key ("page")), isWebLink);
    info.download = keptIf (userSettings->getValue (key ("download")), isDownloadLink);
    info.checkedAt = userSettings->getValue (key ("checkedAt"), "0").getLargeIntValue();
}

bool Checker::isEnabled() const
{
    // The variable's mere presence turns checks off, even when it is empty or "0".
    if (std::getenv (disableVariable) != nullptr)
        return false;
    return userSettings == nullptr || userSettings->getBoolValue (enableKey, true);
}

bool Checker::requestCheck()
{
    // A running check must be ruled out here, because startWorker() would otherwise wait for its
    // thread to finish.
    if (! isEnabled() || busy.load())
        return false;

    {
        const juce::ScopedLock sl (lock);
        if (product.isEmpty() || currentVersion.isEmpty() || ! isAllowedEndpoint (endpoint, loopbackHttpAllowed))
            return false;
        if (! schedule.isDue (clock.monotonicMs(), clock.wallMs(), info.checkedAt))
            return false;
    }
    // `lock` is released by now: the worker takes it itself, and starting one may include a wait
    // for the previous thread.
    return startWorker();
}

bool Checker::startWorker()
{
    // `busy` is cleared last by the task, so the previous thread has finished: the join is short.
    worker.reset();
    // Set before the thread starts. Afterwards, a quick worker could already have cleared it, and
    // it would then stay true and block every later check.
    busy = true;
    try
    {
        worker = std::make_unique<RequestWorker> (workerName);
        auto& self = *worker;
        self.start ([this, &self] {
            // Stays false if run() throws, so an exception counts as a failed check and the two
            // steps after it still take place.
            bool success = false;
            try
            {
                success = run (self);
            }
            catch (...)
            {
            }
            noteResult (success);
            busy = false;
        });
        return true;
    }
    catch (...)
    {
        busy = false;
        noteResult (false);
        return false;
    }
}

//==============================================================================
bool Checker::run (RequestWorker& self)
{
    // The copies let the network work go on without `lock`, and a configure() in the meantime
    // cannot mix two products in one request or its answer.
    juce::String productCopy, versionCopy, endpointCopy;
    {
        const juce::ScopedLock sl (lock);
        productCopy = product;
        versionCopy = currentVersion;
        endpointCopy = endpoint;
    }

    const auto url = juce::URL (endpointCopy)
                         .withParameter ("product", productCopy)
                         .withParameter ("platform", platformName)
                         .withParameter ("version", versionCopy);
    const auto body = fetchBody (self, url);
    if (self.cancelled.load() || body.isEmpty())
        return false;

    const auto answer = parseAnswer (body);
    if (answer.latest.isEmpty())
        return false;

    // The clock is called under `lock` because setClock() may replace it from another thread.
    juce::int64 now;
    {
        const juce::ScopedLock sl (lock);
        now = clock.wallMs();
    }
    commit ({ productCopy, versionCopy, answer.latest, answer.page, answer.download, now });
    return true;
}

juce::String Checker::fetchBody (RequestWorker& self, juce::URL url)
{
    // Lives outside the loop, so one time limit covers all the hops together and not each of them.
    const RequestDeadline deadline (requestTimeLimitMs, [this, &self] { cancelRequest (self); });

    // With a limit of n, up to n redirects are followed and n + 1 requests made; a further
    // redirect gives an empty body.
    for (int redirects = 0;; ++redirects)
    {
        auto reply = ask (self, url);
        if (reply.location.isEmpty())
            return reply.body;
        // The client follows no redirect of its own: each hop is taken here, and only to https.
        if (redirects == maxRedirects || ! isWebLink (reply.location))
            return {};
        url = juce::URL (reply.location);
    }
}

Checker::Reply Checker::ask (RequestWorker& self, const juce::URL& url)
{
    HttpGet request;
    if (! attachRequest (self, &request))
        return {};
    // Declared after `request`, so it is destroyed first: the pointer is withdrawn before the
    // request it points to goes away.
    const OnExit detach { [this] { detachRequest(); } };

    HttpGet::Options options;
    options.url = url.toString (true);
    options.headers.add (acceptHeader);
    options.allowPlainHttp = allowsLoopbackHttp();
    options.connectTimeoutMs = connectTimeoutMs;
    options.maxBodyBytes = (size_t) maxBodyBytes;
    options.maxHeaderBytes = (size_t) maxHeaderBytes;
    const auto response = request.perform (options);
    if (! response.complete)
        return {};

    if (response.status == httpOk)
        return { juce::String::createStringFromData (response.body.getData(), (int) response.body.getSize()), {} };
    if (! isRedirect (response.status))
        return {};

    auto location = response.location;
    // Only a path on the same host is completed: "/a" gets the origin of the current address in
    // front. "//host" names another host and stays as it is, as does "a", and fetchBody() then
    // judges them.
    if (location.startsWithChar ('/') && ! location.startsWith ("//"))
        location = originOf (url.toString (false)) + location;
    return { {}, location };
}

//==============================================================================
bool Checker::attachRequest (RequestWorker& self, HttpGet* request)
{
    // The flag is tested under the same lock under which cancelRequest() sets it. A cancel
    // therefore either is seen here or finds the request registered, and none is lost in between.
    const juce::ScopedLock sl (requestLock);
    if (self.cancelled.load())
        return false;
    activeRequest = request;
    return true;
}

void Checker::detachRequest()
{
    const juce::ScopedLock sl (requestLock);
    activeRequest = nullptr;
}

void Checker::cancelRequest (RequestWorker& self)
{
    const juce::ScopedLock sl (requestLock);
    // Only the first caller gets past this, so the deadline and the destructor may both cancel.
    // With no request active, the flag alone makes the next attachRequest() refuse.
    if (self.cancelled.exchange (true))
        return;
    if (activeRequest != nullptr)
        activeRequest->cancel();
}

void Checker::commit (const Info& fresh)
{
    {
        const juce::ScopedLock sl (lock);
        info = fresh;
    }
    if (userSettings != nullptr)
    {
        // The keys come from the answer's own product and not from `product`, which configure()
        // may have changed while the request ran.
        userSettings->setValue (keyFor (fresh.product, "latest"), fresh.latest);
        userSettings->setValue (keyFor (fresh.product, "page"), fresh.page);
        userSettings->setValue (keyFor (fresh.product, "download"), fresh.download);
        userSettings->setValue (keyFor (fresh.product, "checkedAt"), juce::String (fresh.checkedAt));
        userSettings->saveIfNeeded();
    }
    // The message is delivered later on the message thread, so the worker may send it.
    sendChangeMessage();
}

void Checker::noteResult (bool success)
{
    const juce::ScopedLock sl (lock);
    if (success)
        schedule.noteSuccess();
    else
        schedule.noteFailure (clock.monotonicMs(), random());
}

//==============================================================================
Info Checker::getInfo() const
{
    const juce::ScopedLock sl (lock);
    return info;
}

bool Checker::updateAvailable() const
{
    // Both versions come from one copy, so a commit in between cannot pair the new one with an old
    // one.
    const auto i = getInfo();
    return isNewerVersion (i.latest, i.current);
}

bool Checker::dismissed() const
{
    const auto i = getInfo();
    // A dismissal holds for one version only: after 1.4 was dismissed, an answer of 1.5 is offered
    // again.
    return i.latest.isNotEmpty() && userSettings != nullptr
        && userSettings->getValue (keyFor (i.product, "dismissed")) == i.latest;
}

bool Checker::updateOffered() const
{
    return getInfo().latest.isNotEmpty() && updateAvailable() && ! dismissed();
}

void Checker::dismiss()
{
    const auto i = getInfo();
    if (i.latest.isEmpty() || userSettings == nullptr)
        return;
    userSettings->setValue (keyFor (i.product, "dismissed"), i.latest);
    userSettings->saveIfNeeded();
    sendChangeMessage();
}

juce::String Checker::downloadLink() const
{
    // An empty or refused link falls back to the downloads page, so there is something to open in
    // either case.
    const auto link = getInfo().download;
    return isDownloadLink (link) ? link : downloadsPage();
}

bool Checker::openDownload()
{
    return browser.open (downloadLink());
}

juce::String Checker::key (const juce::String& name) const
{
    // configure() calls this while it holds `lock`, which works because a juce::CriticalSection
    // may be entered again by the same thread.
    const juce::ScopedLock sl (lock);
    return keyFor (product, name);
}

juce::String Checker::keyFor (const juce::String& productCode, const juce::String& name) const
{
    return keyPrefix + productCode + "." + name;
}

int Checker::failures() const
{
    const juce::ScopedLock sl (lock);
    return schedule.failures();
}

juce::int64 Checker::nextAttemptMs() const
{
    const juce::ScopedLock sl (lock);
    return schedule.nextAttemptMs();
}

void Checker::setClock (Clock c)
{
    const juce::ScopedLock sl (lock);
    clock = std::move (c);
}

void Checker::allowLoopbackHttp (bool allow)
{
    const juce::ScopedLock sl (lock);
    loopbackHttpAllowed = allow;
}

bool Checker::allowsLoopbackHttp() const
{
    const juce::ScopedLock sl (lock);
    return loopbackHttpAllowed;
}
} // namespace ostrel::updates
