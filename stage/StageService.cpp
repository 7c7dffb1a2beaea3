#include "stage/StageService.h"

#include "platform/Platform.h"
#include "stage/HostDetection.h"
#include "peers/InProcessRegistry.h"

#include <algorithm>
#include <cmath>
#include <system_error>

#include <unistd.h>

namespace lumerand::stage
{
namespace
{
    uint64_t uptimeNowMs() noexcept { return static_cast<uint64_t> (platform::uptimeMs()); }

    float levelOfMeanSquare (float meanSquare) noexcept
    {
        const double ms = meanSquare >= 0.0f ? double (meanSquare) : 0.0;
        return static_cast<float> (std::max (10.0 * std::log10 (ms + 1e-12), double (ErbAnalyzer::kFloorDb)));
    }

    std::vector<StageService::Entry>::iterator findEntry (std::vector<StageService::Entry>& entries,
                                                          const StageMemberRecord& member) noexcept
    {
        return std::find_if (entries.begin(), entries.end(), [&] (const auto& e) { return e.member == &member; });
    }
} // namespace

StageService::Options StageService::Options::standard()
{
    Options o;
    o.shmName = peers::stageSegmentName();
    o.fallbackPath = peers::stageFallbackPath();
    return o;
}

StageService& StageService::instance()
{
    static StageService service { Options::standard() };
    return service;
}

StageService::StageService (Options options)
    : options_ (std::move (options)),
      front (peers::MergedPeers::create()),
      back (peers::MergedPeers::create()),
      page (std::make_unique<float[]> (ErbAnalyzer::kSize))
{
    // Built before the service is, the in-process table outlives it, so the destructor can still
    // give back the slots of members that were never destroyed.
    (void) peers::InProcessRegistry::instance();

    const auto self = static_cast<int32_t> (platform::currentPid());
    peers::osproc::name (self, processName);
    hostPid_ = static_cast<uint32_t> (findHostPid (self));
    // Start times are only ever compared for equality, so the kernel's own count serves.
    hostStartUs_ = platform::processStartMicros (static_cast<pid_t> (hostPid_));
    ownStartUs_ = platform::processStartMicros (static_cast<pid_t> (self));
    mintedStageId = hostStageId (static_cast<uint32_t> (::geteuid()), hostPid_, hostStartUs_);
}

StageService::~StageService()
{
    stopThread();
    std::lock_guard lock (mutex);
    for (auto& entry : entries)
        releaseSlots (entry);
    entries.clear();
    shared.close();
    fallback.close();
}

// ---- registration -----------------------------------------------------------------------------

void StageService::openTables()
{
    tablesOpened = true;
    local = &peers::InProcessRegistry::instance();
    openSharedTables (options_.open);
    nextRetryMs = uptimeNowMs() + static_cast<uint64_t> (kRetry.count());
    tablesReady.store (true, std::memory_order_release);
}

void StageService::openSharedTables (const peers::OpenOptions& options)
{
    // Which table a process gets depends on the moment it starts (a full /dev/shm, a sandbox
    // without it): one that started on the fallback file and one that started on the object
    // would each see only their own members for good. So the object is taken whenever it can be,
    // and the fallback file whenever it exists; a process makes the file only while it has no
    // object, and the others find it on their next look.
    const bool objectWasOpen = shared.isOpen(), fileWasOpen = fallback.isOpen();
    if (! objectWasOpen && shared.open (options_.shmName, peers::Backing::posixShm, options))
        sharedReady.store (true, std::memory_order_release);
    if (! fileWasOpen && ! options_.fallbackPath.empty())
    {
        auto fileOptions = options;
        fileOptions.create = ! shared.isOpen();
        if (fallback.open (options_.fallbackPath, peers::Backing::fileMap, fileOptions))
            fallbackReady.store (true, std::memory_order_release);
    }

    // Members that joined before a table opened get their slots on it now.
    for (auto& entry : entries)
    {
        peers::PeerState state;
        {
            std::lock_guard memberLock (entry.member->mutex);
            state = entry.member->published;
        }
        state = stampedState (state, uptimeNowMs());
        const auto info = claimInfoFor (state);
        if (! objectWasOpen && shared.isOpen())
        {
            entry.sharedHandle = shared.claim (info, state);
            entry.sharedCursor = {};
        }
        if (! fileWasOpen && fallback.isOpen())
        {
            entry.fallbackHandle = fallback.claim (info, state);
            entry.fallbackCursor = {};
        }
    }
    recordSegment();
}

void StageService::recordSegment()
{
    const bool object = shared.isOpen(), file = fallback.isOpen();
    segment_.open = object || file;
    segment_.objectOpen = object;
    segment_.fallbackUsed = file;
    segment_.label = object ? "posix-shm" : file ? "file-map" : "none";
    // Why the object is missing says more than why the file is; with neither, the last attempt.
    const auto& failed = (file || options_.fallbackPath.empty()) ? shared : fallback;
    segment_.failedStep = object ? "" : failed.failStep();
    segment_.errorNumber = object ? 0 : failed.failErrno();
}

void StageService::registerMember (StageMemberRecord& member)
{
    std::lock_guard life (lifecycleMutex);
    {
        std::lock_guard lock (mutex);
        if (findEntry (entries, member) != entries.end())
            return;
        if (! tablesOpened)
            openTables();

        Entry entry;
        entry.member = &member;
        peers::PeerState state;
        {
            std::lock_guard memberLock (member.mutex);
            state = member.published;
            std::copy (member.bandLevels.begin(), member.bandLevels.end(), state.bandDb);
            state.levelDb = member.levelDb;
        }
        state = stampedState (state, uptimeNowMs());
        claim (entry, state);
        entries.push_back (entry);
    }
    if (options_.runThread)
    {
        std::lock_guard lock (threadMutex);
        startThread();
    }
}

void StageService::deregisterMember (StageMemberRecord& member)
{
    std::lock_guard life (lifecycleMutex);
    bool last = false;
    {
        std::lock_guard lock (mutex);
        const auto it = findEntry (entries, member);
        if (it == entries.end())
            return;
        releaseSlots (*it);
        entries.erase (it);
        last = entries.empty();
    }
    if (last)
        stopThread();
}

// ---- slots ------------------------------------------------------------------------------------

peers::PeerState StageService::stampedState (const peers::PeerState& published, uint64_t nowMs) const noexcept
{
    auto state = published;
    state.hostPid = hostPid_;
    state.hostStartUs = hostStartUs_;
    state.publishMs = nowMs;
    peers::sealState (state);
    return state;
}

peers::ClaimInfo StageService::claimInfoFor (const peers::PeerState& state) const noexcept
{
    peers::ClaimInfo info;
    info.uuid = state.uuid;
    info.pid = state.pid;
    info.token = state.token;
    info.createdMs = state.createdMs;
    info.ownerStartUs = state.pid == static_cast<uint32_t> (platform::currentPid())
                            ? ownStartUs_
                            : platform::processStartMicros (static_cast<pid_t> (state.pid));
    return info;
}

void StageService::claim (Entry& entry, const peers::PeerState& state)
{
    const auto info = claimInfoFor (state);
    entry.localHandle = local != nullptr ? local->claim (info, state) : peers::SlotHandle {};
    entry.sharedHandle = shared.isOpen() ? shared.claim (info, state) : peers::SlotHandle {};
    entry.fallbackHandle = fallback.isOpen() ? fallback.claim (info, state) : peers::SlotHandle {};
    entry.uuid = state.uuid;
    entry.localCursor = {};
    entry.sharedCursor = {};
    entry.fallbackCursor = {};
}

void StageService::releaseSlots (Entry& entry)
{
    if (entry.localHandle.slot != -1 && local != nullptr)
        local->release (entry.localHandle);
    if (entry.sharedHandle.slot != -1 && shared.isOpen())
        shared.release (entry.sharedHandle);
    if (entry.fallbackHandle.slot != -1 && fallback.isOpen())
        fallback.release (entry.fallbackHandle);
    entry.localHandle = {};
    entry.sharedHandle = {};
    entry.fallbackHandle = {};
}

void StageService::publishEntry (Entry& entry, const peers::PeerState& state, uint64_t nowMs)
{
    if (state.uuid != entry.uuid || entry.localHandle.slot == -1)
    {
        releaseSlots (entry);
        claim (entry, state);
    }

    // A slot can be taken from under its owner: another process may judge this one dead after a
    // long stall and free the slot. Publishing then fails, and without a new claim the member would
    // stay invisible on that table for good.
    if (entry.localHandle.slot != -1
        && ! (local->publish (entry.localHandle, state) && local->heartbeat (entry.localHandle, nowMs)))
    {
        events_.lostLocalSlots.fetch_add (1, std::memory_order_relaxed);
        entry.localHandle = local->claim (claimInfoFor (state), state);
        entry.localCursor = {};
    }
    auto keepShared = [&] (peers::ShmSegment& table, peers::SlotHandle& handle, peers::InboxCursor& cursor) {
        if (! table.isOpen() || handle.slot == -1 || (table.publish (handle, state) && table.heartbeat (handle, nowMs)))
            return;
        events_.lostSharedSlots.fetch_add (1, std::memory_order_relaxed);
        handle = table.claim (claimInfoFor (state), state);
        cursor = {};
    };
    keepShared (shared, entry.sharedHandle, entry.sharedCursor);
    keepShared (fallback, entry.fallbackHandle, entry.fallbackCursor);
}

void StageService::pollEntry (Entry& entry)
{
    auto& member = *entry.member;
    auto deliver = [this, &member] (const peers::Command& command) {
        std::lock_guard lock (member.mutex);
        if (member.pendingCommands.size() < kMaxPendingCommands)
            member.pendingCommands.push_back (command);
        else
            events_.droppedCommands.fetch_add (1, std::memory_order_relaxed);
    };
    if (entry.localHandle.slot != -1)
        local->poll (entry.localHandle, entry.localCursor, deliver);
    if (shared.isOpen() && entry.sharedHandle.slot != -1)
        shared.poll (entry.sharedHandle, entry.sharedCursor, deliver);
    if (fallback.isOpen() && entry.fallbackHandle.slot != -1)
        fallback.poll (entry.fallbackHandle, entry.fallbackCursor, deliver);
}

// ---- the turn ---------------------------------------------------------------------------------

void StageService::analyseMember (StageMemberRecord& member)
{
    auto& ring = member.capture;
    uint32_t seq = 0;
    const bool fresh = ring.copyReadyPage (page.get(), seq) == peers::CaptureRead::ready && seq != member.analysedSeq;
    float bands[ErbAnalyzer::kBands] {};
    if (fresh)
    {
        member.analysedSeq = seq;
        analyser.analyse (page.get(), ring.captureRate.load (std::memory_order_relaxed), bands);
    }
    const float level = levelOfMeanSquare (ring.meanSquare.load (std::memory_order_relaxed));

    std::lock_guard lock (member.mutex);
    if (fresh)
        std::copy (std::begin (bands), std::end (bands), member.bandLevels.begin());
    member.levelDb = level;
}

void StageService::writeFacts (StageMemberRecord& member, const StageFacts& facts)
{
    member.membersOnStage.store (std::max (facts.membersOnStage, 1u), std::memory_order_relaxed);

    std::lock_guard lock (member.mutex);
    // One-shot facts of an earlier uuid say nothing about the new one.
    if (member.factsUuid != facts.uuid)
    {
        member.factsUuid = facts.uuid;
        member.cloneDetected = false;
        member.hasStageIdOffer = false;
    }
    if (facts.cloneDetected)
        member.cloneDetected = true;
    if (facts.hasStageIdOffer)
    {
        member.stageIdOffer = facts.stageIdOffer;
        member.hasStageIdOffer = true;
    }
    member.peersMaxRevision = facts.peersMaxRevision;
    member.hasCandidate = facts.hasCandidate;
    if (facts.hasCandidate)
        member.candidateStageId = facts.candidateStageId;
    member.hasSavedStage = facts.hasSavedStage;
    if (facts.hasSavedStage)
    {
        member.savedStageId = facts.savedStageId;
        member.savedStageFrom = facts.stageId;
    }
}

void StageService::turn()
{
    std::lock_guard lock (mutex);
    if (! tablesOpened)
        return;

    const auto now = uptimeNowMs();
    const bool somethingMissing = (! shared.isOpen() && ! options_.shmName.empty())
                                || (! fallback.isOpen() && ! options_.fallbackPath.empty());
    if (somethingMissing && now >= nextRetryMs)
    {
        nextRetryMs = now + static_cast<uint64_t> (kRetry.count());
        // A look in passing: a half-made object or file is finished here rather than waited for.
        auto retry = options_.open;
        retry.sizeWaitMs = 0;
        retry.headerWaitMs = 0;
        openSharedTables (retry);
    }
    states.resize (entries.size());

    for (size_t i = 0; i < entries.size(); ++i)
    {
        auto& entry = entries[i];
        auto& member = *entry.member;
        analyseMember (member);
        {
            std::lock_guard memberLock (member.mutex);
            states[i] = member.published;
            std::copy (member.bandLevels.begin(), member.bandLevels.end(), states[i].bandDb);
            states[i].levelDb = member.levelDb;
        }
        states[i] = stampedState (states[i], now);
        publishEntry (entry, states[i], now);
        pollEntry (entry);
    }

    back->collect (local, shared.isOpen() ? &shared : nullptr, fallback.isOpen() ? &fallback : nullptr, 0, 0);
    {
        std::lock_guard peersLock (peersMutex);
        std::swap (front, back);
    }

    // Every stage id this host mints is one and the same. An offer waits in its member until
    // the member's tick takes it, so a member offered a new id while it was the oldest (or alone)
    // may still take it after a newer turn offered a new id to another, older member of the same
    // millisecond: two fresh tracks would then sit on two stages for good. The same holds across
    // the host's helper processes, which mint before they see each other. Mints happen only while
    // no member of the host has a stage id, so repeating one never joins two live stages.
    auto mint = [this] { return mintedStageId; };
    for (size_t i = 0; i < entries.size(); ++i)
        writeFacts (*entries[i].member, computeStageFacts (states[i], front->entries.data(), front->count, mint, mintedStageId));

    cycles_.fetch_add (1, std::memory_order_release);
}

// ---- readers ----------------------------------------------------------------------------------

void StageService::copyPeers (std::vector<peers::MergedPeer>& out) const
{
    std::lock_guard lock (peersMutex);
    out.assign (front->entries.begin(), front->entries.begin() + front->count);
}

peers::PostResult StageService::post (const peers::Uuid& target, const peers::Command& command) noexcept
{
    if (! tablesReady.load (std::memory_order_acquire))
        return peers::PostResult::notFound;
    auto result = local->post (target, command);
    if (result == peers::PostResult::notFound && sharedReady.load (std::memory_order_acquire))
        result = shared.post (target, command);
    if (result == peers::PostResult::notFound && fallbackReady.load (std::memory_order_acquire))
        result = fallback.post (target, command);
    return result;
}

peers::PeerBus* StageService::localBus() const noexcept
{
    return tablesReady.load (std::memory_order_acquire) ? local : nullptr;
}

peers::PeerBus* StageService::sharedBus() const noexcept
{
    if (sharedReady.load (std::memory_order_acquire))
        return const_cast<peers::ShmSegment*> (&shared);
    return fallbackBus();
}

peers::PeerBus* StageService::fallbackBus() const noexcept
{
    if (fallbackReady.load (std::memory_order_acquire))
        return const_cast<peers::ShmSegment*> (&fallback);
    return nullptr;
}

bool StageService::threadRunning() const
{
    std::lock_guard lock (threadMutex);
    return thread.joinable();
}

size_t StageService::memberCount() const
{
    std::lock_guard lock (mutex);
    return entries.size();
}

bool StageService::entryOf (const StageMemberRecord& member, Entry& out) const
{
    std::lock_guard lock (mutex);
    const auto it = std::find_if (entries.begin(), entries.end(), [&] (const auto& e) { return e.member == &member; });
    if (it == entries.end())
        return false;
    out = *it;
    return true;
}

StageService::SegmentRecord StageService::segment() const
{
    std::lock_guard lock (mutex);
    return segment_;
}

// ---- the thread -------------------------------------------------------------------------------

void StageService::startThread()
{
    if (thread.joinable())
        return;
    stopping = false;
    try
    {
        thread = std::thread ([this] { threadMain(); });
    }
    catch (const std::system_error&)
    {
        // Out of threads: the members stay claimed with their first state; the next
        // registration tries again.
        events_.threadStartFailures.fetch_add (1, std::memory_order_relaxed);
    }
}

void StageService::stopThread()
{
    std::thread running;
    {
        std::lock_guard lock (threadMutex);
        if (! thread.joinable())
            return;
        stopping = true;
        running = std::move (thread);
    }
    wake.notify_all();
    running.join();
}

void StageService::threadMain()
{
    platform::setCurrentThreadName ("stage service");
    std::unique_lock lock (threadMutex);
    while (! stopping)
    {
        lock.unlock();
        turn();
        lock.lock();
        const auto deadline = std::chrono::steady_clock::now() + kRest;
        wake.wait_until (lock, deadline, [this] { return stopping; });
    }
}
} // namespace lumerand::stage
