/*
 * Keeps one track in step with the other tracks of its host: it publishes the track's state,
 * carries out queued commands and settles the track's identity, shared values and place. The work
 * runs on a timer tick: commands first, then the identity facts, glides and idle gestures, then a
 * refresh of the published state, and last the steps that take values or a place from peers. The
 * saved document is guarded by the host's document lock, the published state and the incoming
 * facts by the member's mutex. Where both are held, the document lock is taken first. Parameter
 * writes are made with neither lock held, and a refresh follows them so that peers see the result.
 */
#include "stage/StageMember.h"

#include "platform/Platform.h"
#include "stage/PlotLibrary.h"
#include "stage/ServiceLink.h"
#include "stage/StageService.h"
#include "stage/TrackFields.h"
#include "stage/Utf8Text.h"
#include "track/Parameters.h"
#include "track/StateDocument.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

namespace lumerand::stage
{
namespace
{
    using params::stageWideIds;

    // Measured with spotDistance, so two places are far enough apart at 0.16 in width alone or at
    // about 0.107 in depth alone.
    constexpr float kSpotClearance = 0.16f;
    // The answer of nearestSpot when there is no spot at all, and its upper limit; it must stay
    // above kSpotClearance so that an empty stage counts as free.
    constexpr double kFarthestSpot = 9.0;
    // In normalised units: smaller differences are not written when values are taken from a peer,
    // which spares the host needless change notices.
    constexpr float kAdoptTolerance = 1e-7f;
    // The same level is handed to the plot for each newcomer, so a track's measured level has no
    // part in where it is placed.
    constexpr float kPlacedLevelDb = -120.0f;
    // When no plot carries this id, autoPlace uses the first one in the list.
    constexpr const char* kDefaultPlotId = "pop-vocal-forward";

    peers::Uuid toPeer (const juce::Uuid& u) noexcept { return peers::Uuid::fromBytes (u.getRawData()); }

    juce::Uuid toJuce (const peers::Uuid& u)
    {
        uint8_t bytes[16];
        u.toBytes (bytes);
        return juce::Uuid (bytes);
    }

    bool isStageWide (const juce::String& id) noexcept
    {
        for (const char* s : stageWideIds)
            if (id == s)
                return true;
        return false;
    }

    /** The published field of a stage-wide value; null for any other id. */
    constexpr float peers::PeerState::* publishedField (std::string_view id) noexcept
    {
        using S = peers::PeerState;
        // The ids must match the entries of stageWideIds letter for letter; an id without a pair
        // here yields null and trips the assertion below.
        constexpr std::pair<std::string_view, float S::*> fields[] {
            { "room", &S::room }, { "size", &S::size }, { "bright", &S::bright },
            { "amount", &S::amount }, { "seat", &S::seat }, { "array", &S::array },
        };
        for (const auto& [name, field] : fields)
            if (name == id)
                return field;
        return nullptr;
    }

    /** The published fields of the stage-wide values, in the order of their ids. */
    constexpr auto kStageWideFields = [] {
        // Resolved at compile time, so hashing and adoption can go by index without comparing
        // strings.
        std::array<float peers::PeerState::*, stageWideIds.size()> fields {};
        for (size_t i = 0; i < fields.size(); ++i)
            fields[i] = publishedField (stageWideIds[i]);
        return fields;
    }();
    // A null entry would be dereferenced by stageWideField, so a new stage-wide id has to get its
    // published field before this builds.
    static_assert (std::find (kStageWideFields.begin(), kStageWideFields.end(), nullptr) == kStageWideFields.end(),
                   "every stage-wide parameter is published");

    // The index must be below stageWideIds.size(), and the pointer leads into the given state, so
    // it lives only as long as that state.
    const float* stageWideField (const peers::PeerState& s, size_t i) noexcept { return &(s.*kStageWideFields[i]); }

    // A zero id means no stage yet and goes with any stage. The relation is therefore not
    // transitive: A and B may each match zero without matching each other.
    bool compatibleStages (const peers::Uuid& a, const peers::Uuid& b) noexcept
    {
        return a.isZero() || b.isZero() || a == b;
    }

    /** Distance between places on the stage, depth counting half again as much as width. */
    double spotDistance (double x0, double z0, double x1, double z1) noexcept
    {
        return std::hypot (x1 - x0, 1.5 * (z1 - z0));
    }

    // A place that counts as taken while newcomers are being placed.
    struct Spot
    {
        float x, z;
    };

    // Distance to the closest taken place, at most kFarthestSpot. A distance that is not a number
    // loses the comparison in std::min and so leaves the result as it was.
    double nearestSpot (const std::vector<Spot>& spots, double x, double z) noexcept
    {
        double best = kFarthestSpot;
        for (const auto& s : spots)
            best = std::min (best, spotDistance (x, z, s.x, s.z));
        return best;
    }

    /** Position of a parameter id in the table, or the table's size. */
    size_t specIndex (const char* id) noexcept
    {
        for (size_t i = 0; i < params::specs.size(); ++i)
            if (std::strcmp (params::specs[i].id, id) == 0)
                return i;
        return params::specs.size();
    }

    /** Stage keys in table order. */
    constexpr auto kStageKeys = [] {
        // The index here is the index into ranged and raws as well, which is what lets paramByHash
        // go from a key to its parameter.
        std::array<uint32_t, params::specs.size()> keys {};
        for (size_t i = 0; i < keys.size(); ++i)
            keys[i] = params::stageKeyOf (params::specs[i].id);
        return keys;
    }();

    // A track still waiting for its place; self marks the one this member stands for, where
    // autoPlace stops.
    struct Newcomer
    {
        peers::PeerState state;
        bool self;
    };
/** The revision and hash of a saved "<revision>:<hash hex>" stamp; nothing for any other text. */
std::optional<std::pair<uint32_t, uint32_t>> parseStamp (const juce::String& stamp)
{
    // A text without a colon gives -1 here; the substrings are still well defined, and the check
    // below turns it away together with an empty revision. "12:1f" yields revision 12 and hash 31.
    const int colon = stamp.indexOfChar (':');
    const auto revisionText = stamp.substring (0, colon);
    const auto hashText = stamp.substring (colon + 1);
    if (colon <= 0 || revisionText.length() > 10 || hashText.isEmpty() || hashText.length() > 8
        || ! revisionText.containsOnly ("0123456789") || ! hashText.containsOnly ("0123456789abcdef"))
        return std::nullopt;
    // Ten digits can exceed 32 bits, so the number is read as 64 bits first: 4294967295 passes,
    // 4294967296 is refused rather than wrapped to 0.
    const auto revision = revisionText.getLargeIntValue();
    if (revision > static_cast<juce::int64> (std::numeric_limits<uint32_t>::max()))
        return std::nullopt;
    return std::pair { static_cast<uint32_t> (revision), static_cast<uint32_t> (hashText.getHexValue64()) };
}
} // namespace

// ---- construction ----------------------------------------------------------------------------

/** The member's timer. The framework's timer thread picks a timer under its lock and calls it
    after letting go, so stopping a timer on another thread does not wait for a tick already
    picked or running: a plug-in destroyed by its host on the host's thread freed the member under
    the message thread's tick. The ticker waits for a running tick and forgets its member, and is
    itself deleted on the message thread, after any call the timer thread has picked it for. */
class StageMember::Ticker final : public juce::Timer
{
public:
    explicit Ticker (StageMember& m) : member (&m) {}

    void timerCallback() override
    {
        // Held for the whole tick, which is how retire waits for a running one. The mutex is not
        // recursive, so nothing called from a tick may destroy the member.
        const std::lock_guard hold (lock);
        if (member != nullptr)
            member->timerCallback();
    }

    /** Ends the ticks of its member; from here on the ticker only waits to be deleted. */
    static void retire (Ticker* ticker)
    {
        ticker->stopTimer();
        {
            // Blocks until a running tick has returned; a tick that was already picked but starts
            // later finds the null pointer and does nothing.
            const std::lock_guard hold (ticker->lock);
            ticker->member = nullptr;
        }
        // Without a message loop (or on it) no tick can be picked; a loop that refuses the message
        // is ending, and the ticker is left to it rather than freed under a tick.
        if (juce::MessageManager::getInstanceWithoutCreating() == nullptr || juce::MessageManager::existsAndIsCurrentThread())
            delete ticker;
        else
            juce::MessageManager::callAsync ([ticker] { delete ticker; });
    }

private:
    std::mutex lock;
    // Guarded by lock; null once the ticker is retired.
    StageMember* member;
};

StageMember::StageMember (MemberHost& h, bool standalone)
    : StageMember (h, standalone, StageService::instance())
{
}

StageMember::StageMember (MemberHost& h, bool standalone, StageService& svc)
    : StageMember (h, standalone, nullptr, std::make_unique<ServiceLink> (svc))
{
}

// The caller keeps ownership of the link, which must outlive the member because the destructor
// still calls leave on it.
StageMember::StageMember (MemberHost& h, bool standalone, StageLink& stage)
    : StageMember (h, standalone, &stage, nullptr)
{
}

// Exactly one of stage and owned is expected to be set. The link is read from ownedLink because
// owned has been moved from by then, so ownedLink has to be declared ahead of link.
StageMember::StageMember (MemberHost& h, bool standalone, StageLink* stage, std::unique_ptr<StageLink> owned)
    : StageMemberRecord (h, standalone),
      ownedLink (std::move (owned)),
      link (stage != nullptr ? *stage : *ownedLink)
{
    // The pointers are looked up once and kept in table order. An entry stays null when the tree
    // has no such parameter, so readers check before use.
    auto& tree = host.stageParams();
    for (size_t i = 0; i < params::specs.size(); ++i)
    {
        ranged[i] = tree.getParameter (params::specs[i].id);
        raws[i] = tree.getRawParameterValue (params::specs[i].id);
    }
    // The order matters: join expects a first state to be built already, and the ticker starts
    // last so that no tick meets a member that is not yet published.
    refreshState();
    link.join (*this);
    ticker = new Ticker (*this);
    ticker->startTimer (kTickMs);
}

StageMember::~StageMember()
{
    // Ticks end before the member leaves, since a tick still uses the link and the members that
    // are about to be destroyed.
    Ticker::retire (ticker);
    link.leave (*this);
}

void StageMember::stopTimer()
{
    // Prevents further ticks but does not wait for one that is running; that wait belongs to
    // Ticker::retire.
    ticker->stopTimer();
}

// ---- parameters ------------------------------------------------------------------------------

juce::RangedAudioParameter* StageMember::param (const char* id) const
{
    const size_t i = specIndex (id);
    return i < ranged.size() ? ranged[i] : nullptr;
}

float StageMember::rawValue (const char* id) const
{
    // Returns the plain value in the parameter's own units, not the normalised one. An unknown id
    // or a missing parameter reads as 0, which for a switch means off.
    const size_t i = specIndex (id);
    return i < raws.size() && raws[i] != nullptr ? raws[i]->load() : 0.0f;
}

juce::RangedAudioParameter* StageMember::paramByHash (uint32_t key) const
{
    // Null both for a key that is not in the table and for a parameter the tree does not have;
    // apply drops the command in either case.
    for (size_t i = 0; i < kStageKeys.size(); ++i)
        if (kStageKeys[i] == key)
            return ranged[i];
    return nullptr;
}

void StageMember::beginGesture (juce::RangedAudioParameter& parameter)
{
    // A parameter has at most one open gesture. A second begin only renews its time of last use,
    // so the host gets one begin for the one end that follows.
    const uint64_t now = link.uptimeMs();
    for (auto& g : openGestures)
        if (g.parameter == &parameter)
        {
            g.lastUseMs = now;
            return;
        }
    parameter.beginChangeGesture();
    openGestures.push_back ({ &parameter, now });
}

void StageMember::endFirstGesture (juce::RangedAudioParameter& parameter)
{
    // An end without an open gesture does nothing, so the host never gets an unmatched end from
    // here. The entry is removed before the host is told, and the list is already up to date while
    // the host reacts.
    for (auto it = openGestures.begin(); it != openGestures.end(); ++it)
        if (it->parameter == &parameter)
        {
            openGestures.erase (it);
            parameter.endChangeGesture();
            return;
        }
}

void StageMember::removeGlides (const juce::RangedAudioParameter& parameter)
{
    // Drops the movement but leaves the gesture open; the caller either goes on using it or lets
    // the idle check in the tick close it.
    std::erase_if (glides, [&] (const Glide& g) { return g.parameter == &parameter; });
}

// The single road for normalised writes: a value that is not finite is dropped whole, anything
// else is clamped to 0..1.
void StageMember::writeParam (juce::RangedAudioParameter& parameter, float normalised, bool inGesture)
{
    if (! std::isfinite (normalised))
        return;
    const float v = std::clamp (normalised, 0.0f, 1.0f);
    // Tells the next refreshState that a changed stage-wide hash came through this member's own
    // writing and not from the user at the host, so it is not announced as a local change.
    if (isStageWide (parameter.getParameterID()))
        syncedChange = true;

    // With a gesture already open, another begin and end pair around the value would close the
    // user's gesture or glide too early.
    if (inGesture)
    {
        parameter.setValueNotifyingHost (v);
        return;
    }
    parameter.beginChangeGesture();
    parameter.setValueNotifyingHost (v);
    parameter.endChangeGesture();
}

// ---- published state -------------------------------------------------------------------------

uint32_t StageMember::stageHash (const peers::PeerState& state) noexcept
{
    // Hashes the values in the order of stageWideIds. Changing that order or the scaling changes
    // the hash for the same values, and saved stamps would then no longer match.
    uint32_t h = params::kFnv1aBasis;
    for (size_t i = 0; i < stageWideIds.size(); ++i)
    {
        const double v = *stageWideField (state, i);
        // Rounds to thousandths, halves away from zero, because the conversion below truncates.
        // 0.5 becomes 500.5, then the word 500; differences too small to reach another thousandth
        // leave the hash alone.
        double scaled = v >= 0.0 ? v * 1000.0 + 0.5 : v * 1000.0 - 0.5;
        // Values come from the parameter ranges; a hostile or broken value must still not be an
        // undefined conversion.
        if (! std::isfinite (scaled))
            scaled = 0.0;
        scaled = std::clamp (scaled, -2147483648.0, 2147483647.0);
        const auto word = static_cast<uint32_t> (static_cast<int32_t> (scaled));
        // The bytes are laid out lowest first by shifting, so 500 is hashed as F4 01 00 00 on any
        // machine.
        const uint8_t bytes[4] = { static_cast<uint8_t> (word), static_cast<uint8_t> (word >> 8),
                                   static_cast<uint8_t> (word >> 16), static_cast<uint8_t> (word >> 24) };
        h = params::fnv1a32 (h, bytes, 4);
    }
    return h;
}

uint32_t StageMember::publishedColour (const state::Document& document)
{
    // Three sources in turn: the colour chosen for the track if it has a clear hue, then the
    // colour of its role, then a spare hue drawn from its uuid.
    const auto c = document.colour;
    const int r = c.getRed(), g = c.getGreen(), b = c.getBlue();
    const int hi = std::max ({ r, g, b });
    // Black has no hue and would make the saturation a division by zero, so it is treated like no
    // colour.
    if (c.getARGB() != state::Document::kNoColourArgb && hi != 0)
    {
        const int lo = std::min ({ r, g, b });
        const float s = static_cast<float> (hi - lo) / static_cast<float> (hi);
        float hue = 0.0f;
        if (hi != lo)
        {
            // The usual hue formula, in sixths of the circle from the largest channel. For 200,
            // 100, 50 the distances are 0, 0.667 and 1, so the hue is 0.333 / 6 = 0.056. With blue
            // and green swapped it is -0.056 and wraps to 0.944.
            const auto d = static_cast<float> (hi - lo);
            const float rc = static_cast<float> (hi - r) / d;
            const float gc = static_cast<float> (hi - g) / d;
            const float bc = static_cast<float> (hi - b) / d;
            if (r == hi)
                hue = bc - gc;
            else if (g == hi)
                hue = 2.0f + rc - bc;
            else
                hue = 4.0f + gc - rc;
            hue /= 6.0f;
            if (hue < 0.0f)
                hue += 1.0f;
        }
        // A colour this grey falls through to the role. Others keep their hue but are brought to
        // full brightness and a saturation of 0.35 to 0.7: the 0.75 of 200, 100, 50 becomes 0.7.
        if (s >= 0.3f)
            return juce::Colour::fromHSV (hue, std::clamp (s, 0.35f, 0.7f), 1.0f, 1.0f).getARGB();
    }

    const int role = state::roleIndex (document.role);
    // The role "other" says nothing about the track, so it goes on to the spare hues like an
    // unknown role. kRoleHues is indexed in the order of state::roles.
    if (role >= 0 && document.role != "other")
        return kRoleHues[static_cast<size_t> (role)];

    // The low ten bits of the hash pick the entry, so a track keeps its spare colour for as long
    // as it keeps its uuid.
    const uint32_t h = params::fnv1a32 (params::kFnv1aBasis, document.uuid.getRawData(), 16);
    return spareHue (static_cast<int> ((h & 0x3FFu) % kSpareHueOrder.size())).getARGB();
}

void StageMember::refreshState()
{
    // Held to the end, with the mutex taken inside it. Code that needs both locks must keep this
    // order or two threads can block each other.
    std::lock_guard documentLock (host.stageDocumentLock());
    const auto& doc = host.stageDocument();

    // Fields that are not set below stay zero. Among them are hostPid and hostStartUs, which
    // collectPeers fills in its own copy.
    peers::PeerState s {};
    s.uuid = toPeer (doc.uuid);
    s.clonedFrom = toPeer (doc.clonedFrom);
    s.stageId = toPeer (doc.stageId);
    s.pid = static_cast<uint32_t> (platform::currentPid());
    s.token = token;
    s.createdMs = createdMs;
    s.wrapper = host.stageWrapper();

    uint32_t flags = flagAlways;
    if (mintedOwnUuid)
        flags |= flagMintedUuid;
    if (doc.roleConfirmed)
        flags |= flagRoleConfirmed;
    if (doc.placed)
        flags |= flagPlaced;
    if (isStandalone)
        flags |= flagStandalone;
    if (host.stageIsStereo())
        flags |= flagStereo;
    if (rawValue ("bypass") >= 0.5f)
        flags |= flagBypassed;
    if (std::lround (rawValue ("monitor")) != 0)
        flags |= flagMonitoring;

    s.colour = publishedColour (doc);
    const int role = state::roleIndex (doc.role);
    // An unknown role is published as index 0, because the field has no value for "none".
    s.role = static_cast<uint8_t> (role >= 0 ? role : 0);

    // Rows without a record field are not published and are skipped.
    for (const auto& field : kTrackFields)
        if (field.record != nullptr)
            s.*field.record = rawValue (field.id);

    s.membersOnStage = membersOnStage.load();
    copyUtf8Field (doc.name, s.name, sizeof (s.name), CutMark::ellipsis);
    copyUtf8Field (host.stageHostDescription(), s.hostDescription, sizeof (s.hostDescription));
    s.group = doc.group;
    copyUtf8Field (doc.groupName, s.groupName, sizeof (s.groupName), CutMark::ellipsis);

    // Must come after the parameter fields are filled, since the hash reads them from s.
    const uint32_t hash = stageHash (s);
    uint32_t rev = 0;
    uint32_t hashNow = 0;
    {
        // From here to the end of the block the stamp, the flags and the published copy change
        // together, so a reader holding the mutex never sees a revision with the wrong hash.
        std::lock_guard lock (mutex);
        // A track loaded from saved state whose stage-wide values are still the saved ones keeps
        // the saved stamp: how many refreshes happened to run while the host built and restored
        // it must not show in its next save.
        const auto saved = keepRestoredStamp.exchange (false) ? parseStamp (doc.globalsStamp) : std::nullopt;
        // A restored track with stamp "12:1f" whose values still hash to 1f goes on as revision
        // 12. The request is used up by the first refresh that sees it, whether or not the stamp
        // matched.
        if (saved && saved->second == hash)
        {
            revision = saved->first;
            changeHash = hash;
        }
        else if (hash != changeHash)
        {
            const uint64_t now = link.uptimeMs();
            // The change counts as the user's own only if this member did not write it, it is not
            // the first hash ever computed (changeHash is still 0 then), and no hold is running.
            if (! syncedChange && changeHash != 0 && now >= holdUntilMs.load())
                lastLocalChangeMs = now;
            // One above the member's own and the highest seen among peers, so the newest change
            // wins: own 3 and peers 7 give 8.
            revision = std::max (revision, peersMaxRevision) + 1u;
            changeHash = hash;
        }
        // Covers one refresh only, even when the hash stayed the same; left standing, it would
        // hide the user's next real change.
        syncedChange = false;

        const uint64_t now = link.uptimeMs();
        // The flag stays up for kLocalChangeMs after the change, giving peers time to see it and
        // wait for the values to come to rest.
        if (lastLocalChangeMs != 0 && now - lastLocalChangeMs < kLocalChangeMs)
            flags |= flagLocalChange;
        if (now < holdUntilMs.load())
            flags |= flagHolding;
        s.flags = flags;

        s.changeHash = changeHash;
        s.revision = revision;
        // Rises on each refresh, also when nothing else changed, unlike the revision.
        s.refreshSerial = published.refreshSerial + 1u;
        std::copy (bandLevels.begin(), bandLevels.end(), s.bandDb);
        s.levelDb = levelDb;
        published = s;
        rev = revision;
        hashNow = changeHash;
    }

    // Written in the form parseStamp reads, lower-case hex included. The longest text is 10
    // digits, a colon and 8 hex digits, well within the buffer.
    char stamp[32];
    std::snprintf (stamp, sizeof (stamp), "%u:%x", rev, hashNow);
    host.stageDocument().globalsStamp = stamp;

    // Zero means no refresh yet; the tick counts its settling time from this moment.
    if (firstRefreshMs.load() == 0)
        firstRefreshMs.store (link.uptimeMs());
    const uint32_t members = membersOnStage.load();
    if (members > peakMembersOnStage.load())
        peakMembersOnStage.store (members);
}

// ---- commands --------------------------------------------------------------------------------

void StageMember::apply (const peers::Command& command)
{
    using Op = peers::CommandOp;
    // Commands that write parameters and commands that edit the document take separate paths,
    // because the first must run without the document lock. Both end in a refresh, also when the
    // command was ignored.
    const auto op = command.opcode;

    if (op == Op::setParam || op == Op::beginGesture || op == Op::endGesture || op == Op::setMonitor
        || op == Op::recallScene)
    {
        // Parameter writes reach the host, so they happen without the document lock.
        if (op == Op::recallScene)
            recallScene (command);
        else if (op == Op::setMonitor)
        {
            if (auto* p = param ("monitor"))
            {
                // The key comes from the sender, so it is capped at 7 before it is converted to
                // the parameter's range.
                const auto mode = static_cast<float> (std::min<uint32_t> (command.key, 7u));
                p->setValueNotifyingHost (p->convertTo0to1 (mode));
            }
        }
        else if (auto* p = paramByHash (command.key))
        {
            if (op == Op::beginGesture)
                beginGesture (*p);
            else if (op == Op::endGesture)
                endFirstGesture (*p);
            else
            {
                bool open = false;
                const uint64_t now = link.uptimeMs();
                for (auto& g : openGestures)
                    if (g.parameter == p)
                    {
                        // Counts as use of the gesture; otherwise the tick would close it as idle
                        // during a long drag.
                        g.lastUseMs = now;
                        open = true;
                    }
                // A direct write beats a running glide, which would overwrite the value on the
                // next tick.
                removeGlides (*p);
                writeParam (*p, command.value, open);
            }
        }
        refreshState();
        return;
    }

    {
        std::lock_guard documentLock (host.stageDocumentLock());
        auto& doc = host.stageDocument();
        switch (op)
        {
            case Op::touch:
                ++touchCount;
                break;

            case Op::holdFor:
            {
                // The value comes from another process: a NaN or a huge count of seconds must not
                // turn into an undefined conversion.
                double seconds = command.value;
                if (! std::isfinite (seconds))
                    seconds = 0.0;
                seconds = std::clamp (seconds, 0.0, kMaxHoldSeconds);
                // Each command replaces the end set by the one before, even with an earlier one. A
                // value of 2.5 sets it 2500 ms from now.
                holdForUntilMs = link.uptimeMs() + static_cast<uint64_t> (seconds * 1000.0);
                break;
            }

            case Op::setGroup:
                // The 64-bit group id travels in two halves, the upper one as the raw bits of the
                // float: key 5 with value bits 1 gives 0x100000005. Zero in both means no group,
                // and the name goes with it.
                doc.group = uint64_t { command.key } | (uint64_t { command.valueBits() } << 32);
                if (doc.group == 0)
                    doc.groupName = {};
                break;

            case Op::storeScene:
                // Stores plain values, which recallScene converts to normalised ones. Numbers
                // above 3 have no slot and are ignored.
                if (command.key <= 3)
                    doc.scenes[command.key] = { true, rawValue ("x"), rawValue ("z"), rawValue ("width"),
                                                rawValue ("aim"), rawValue ("levelLock") >= 0.5f };
                break;

            case Op::setRole:
                // The key is an index into state::roles, the same index refreshState publishes;
                // the value says whether the role counts as confirmed.
                if (command.key < state::roles.size())
                {
                    doc.role = state::roles[command.key].key;
                    doc.roleConfirmed = command.value >= 0.5f;
                }
                break;

            case Op::setText:
                setText (command);
                break;

            case Op::setColour:
                // The key is the colour as ARGB; kNoColourArgb takes the choice back, and
                // publishedColour then goes on to the role.
                doc.colour = juce::Colour (command.key);
                break;

            default:
                break;
        }
    }
    // Outside the block on purpose: refreshState takes the document lock itself.
    refreshState();
}

void StageMember::recallScene (const peers::Command& command)
{
    if (command.key > 3)
        return;
    state::Document::Scene scene;
    {
        // The scene is copied under the lock and used after it, since the writes below reach the
        // host.
        std::lock_guard documentLock (host.stageDocumentLock());
        scene = host.stageDocument().scenes[command.key];
    }
    if (! scene.valid)
        return;

    // A NaN length from another process would never end its glide: treat it as "at once".
    const float seconds = std::isfinite (command.value) ? std::clamp (command.value, 0.0f, kMaxGlideSeconds) : 0.0f;
    // Whole milliseconds: 1.5 seconds gives 1500, and anything that rounds to 0 is set at once.
    const auto length = static_cast<uint64_t> (std::lround (seconds * 1000.0f));
    const uint64_t now = link.uptimeMs();

    const std::pair<const char*, float> targets[] = {
        { "x", scene.x }, { "z", scene.z }, { "width", scene.width }, { "aim", scene.aim }
    };
    for (const auto& [id, value] : targets)
    {
        auto* p = param (id);
        if (p == nullptr)
            continue;
        const float target = p->convertTo0to1 (value);
        // The new target replaces a glide still under way, so two glides never pull at one
        // parameter.
        removeGlides (*p);
        if (length == 0)
            writeParam (*p, target, false);
        else
        {
            // Opened once for the whole glide, or shared if one is open already. The glide starts
            // from where the parameter is now, so a recall in mid-glide does not jump.
            beginGesture (*p);
            glides.push_back ({ p, p->getValue(), target, now, length });
        }
    }
    // A switch has nothing between off and on, so it changes at once whatever the length.
    if (auto* p = param ("levelLock"))
        writeParam (*p, scene.levelLock ? 1.0f : 0.0f, false);
}

void StageMember::setText (const peers::Command& command)
{
    // Called with the document lock held. Bits 0 to 23 of the key carry three text bytes, bits 24
    // to 27 the chunk number, bit 28 picks the track name (0) or the group name (1), and the bits
    // above must be zero. Key 0x12414243 is chunk 2 of the group name and puts "ABC" at bytes 14
    // to 16, with the value's four bytes at 17 to 20.
    const uint32_t key = command.key;
    const uint32_t chunk = (key >> 24) & 0x0Fu;
    if ((key >> 29) != 0 || chunk >= 5)
        return;

    auto& buffer = textChunks[(key >> 28) & 1u];
    // Chunk 0 starts a new text, so it has to arrive first; without the clearing, a shorter name
    // would keep the tail of a longer one.
    if (chunk == 0)
        buffer.fill (0);
    uint8_t* at = buffer.data() + chunk * 7;
    at[0] = static_cast<uint8_t> (key >> 16);
    at[1] = static_cast<uint8_t> (key >> 8);
    at[2] = static_cast<uint8_t> (key);
    // The four bytes are copied as they lie in memory; the float only carries them and is never
    // read as a number.
    std::memcpy (at + 3, &command.value, 4);

    // Byte 35 is never written, so the text always ends inside the buffer.
    const auto text = decodeUtf8Lenient (buffer.data(), buffer.size(), kMaxTextCodePoints);
    auto& doc = host.stageDocument();
    // Each chunk updates the text at once, so a name sent in several chunks grows until the last
    // one is in.
    if (((key >> 28) & 1u) == 0)
    {
        doc.name = text;
        doc.nameSource = state::Document::nameFromUser;
    }
    else
        doc.groupName = text;
}

// ---- the tick --------------------------------------------------------------------------------

void StageMember::timerCallback()
{
    {
        std::lock_guard lock (mutex);
        // The queue is swapped out so that commands run without the mutex, which refreshState
        // takes. runningCommands is empty at this point, so the next commands start a fresh queue.
        std::swap (pendingCommands, runningCommands);
    }
    for (const auto& command : runningCommands)
        apply (command);
    runningCommands.clear();

    TakenFacts facts;
    peers::Uuid factsFor;
    {
        std::lock_guard lock (mutex);
        // The clone and the stage offer are used up by being read, so each is acted on at most
        // once. The candidate and the saved stage are only copied, because settleIdentity has to
        // see them over many ticks.
        facts.clone = std::exchange (cloneDetected, false);
        facts.offer = std::exchange (hasStageIdOffer, false);
        facts.offered = stageIdOffer;
        facts.candidate = hasCandidate;
        facts.candidateId = candidateStageId;
        facts.saved = hasSavedStage;
        facts.savedId = savedStageId;
        facts.savedFrom = savedStageFrom;
        factsFor = factsUuid;
    }
    bool joinedSavedStage = false;
    {
        std::lock_guard documentLock (host.stageDocumentLock());
        // Facts computed for a uuid this track no longer carries describe someone else.
        if (factsFor != toPeer (host.stageDocument().uuid))
            facts = {};
        joinedSavedStage = settleIdentity (facts);
    }
    // A track that came without values of its own (new, or its saved state refused) takes those
    // of the stage it joins, as a track added to that stage would; one restored keeps its own.
    if (joinedSavedStage && ! restored.load() && lastLocalChangeMs == 0)
        globalsPending.store (true);

    const uint64_t now = link.uptimeMs();
    for (size_t i = 0; i < glides.size();)
    {
        // A copy, because the entry may be erased below while it is still in use; the loop goes by
        // index for the same reason.
        const Glide g = glides[i];
        // A start time ahead of now counts as no time passed, and a length of 0 as 1, which avoids
        // unsigned wrap and division by zero.
        const double t = std::min (1.0, static_cast<double> (now - std::min (now, g.startMs))
                                            / static_cast<double> (std::max<uint64_t> (g.durationMs, 1)));
        // Eases in and out: a quarter of the time covers 0.0625 * 2.5, about 0.16 of the way, half
        // the time covers half.
        const double eased = t * t * (3.0 - 2.0 * t);
        writeParam (*g.parameter, static_cast<float> (g.from + (g.to - g.from) * eased), true);
        if (t >= 1.0)
        {
            // At t = 1 the target itself has just been written, so the gesture can close with the
            // glide.
            endFirstGesture (*g.parameter);
            glides.erase (glides.begin() + static_cast<std::ptrdiff_t> (i));
        }
        else
            ++i;
    }

    for (size_t i = 0; i < openGestures.size();)
    {
        const auto g = openGestures[i];
        // Glide writes do not renew lastUseMs, so a glide longer than kGestureIdleMs would lose
        // its gesture without this test.
        const bool gliding = std::any_of (glides.begin(), glides.end(),
                                          [&] (const Glide& x) { return x.parameter == g.parameter; });
        if (! gliding && now > g.lastUseMs && now - g.lastUseMs > kGestureIdleMs)
        {
            openGestures.erase (openGestures.begin() + static_cast<std::ptrdiff_t> (i));
            g.parameter->endChangeGesture();
        }
        else
            ++i;
    }

    // Publishes what the glides and the identity step changed before the peers are compared with
    // this track below.
    refreshState();

    const uint64_t first = firstRefreshMs.load();
    const uint64_t later = link.uptimeMs();
    // Shared values and the place wait until kSettleMs after the first refresh, which gives the
    // tables time to show the other tracks.
    const bool settled = first != 0 && later >= first && later - first >= kSettleMs;

    // The order of the tests matters: the pending mark is only cleared once settled, so a request
    // made too early is kept. A standalone member clears it without acting.
    if (settled && globalsPending.exchange (false) && ! isStandalone)
        adoptNewestGlobals();
    followStage();
    if (settled && autoPlacePending.exchange (false) && ! isStandalone)
        autoPlace();
}

bool StageMember::settleIdentity (const TakenFacts& facts)
{
    // Works on the document without locking, so the caller holds the document lock. Returns true
    // only on the tick that moves the track to the saved stage.
    auto& doc = host.stageDocument();
    if (facts.clone)
    {
        // The copy takes a new uuid and remembers the old one. The facts are bound to the old
        // uuid, so those still stored no longer apply on the next tick.
        doc.clonedFrom = doc.uuid;
        doc.uuid = randomUuid();
        mintedOwnUuid = true;
    }
    // An offer only fills a gap; a track that already has a stage keeps it.
    if (facts.offer && doc.stageId.isNull())
        doc.stageId = toJuce (facts.offered);

    const uint64_t now = link.uptimeMs();
    // Only a restored track that is alone on its stage rejoins another, and only after the
    // conditions have held for kRejoinMs without a break. One tick on which they fail sets the
    // wait back to zero.
    if (facts.candidate && restored.load() && ! doc.stageId.isNull() && membersOnStage.load() <= 1)
    {
        if (candidateSinceMs == 0)
            candidateSinceMs = now;
        else if (now - candidateSinceMs >= kRejoinMs)
        {
            doc.stageId = toJuce (facts.candidateId);
            candidateSinceMs = 0;
        }
    }
    else
        candidateSinceMs = 0;

    // The same wait as above: the host may still be bringing tracks back.
    if (facts.saved && ! doc.stageId.isNull() && toPeer (doc.stageId) == facts.savedFrom)
    {
        if (savedStageSinceMs == 0)
            savedStageSinceMs = now;
        else if (now - savedStageSinceMs >= kRejoinMs)
        {
            // The facts were computed for savedFrom, the stage the track was still on; returning
            // true lets the tick decide whether to take that stage's values too.
            doc.stageId = toJuce (facts.savedId);
            savedStageSinceMs = 0;
            return true;
        }
    }
    else
        savedStageSinceMs = 0;
    return false;
}

bool StageMember::standsAtDefault (float x, float z) noexcept
{
    return params::standsAtDefaultPlace (x, z);
}

void StageMember::markPlaced()
{
    // Takes the document lock, so it must be called without it. Once the refresh publishes the
    // mark, other tracks treat this place as taken.
    std::lock_guard documentLock (host.stageDocumentLock());
    host.stageDocument().placed = true;
}

juce::Uuid StageMember::randomUuid()
{
    uint8_t bytes[16];
    platform::randomBytes (bytes, sizeof (bytes));
    // Sets the version to 4 and the variant bits, keeping the rest random: 0xAB in byte 6 becomes
    // 0x4B, 0xFF in byte 8 becomes 0xBF.
    bytes[6] = static_cast<uint8_t> ((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<uint8_t> ((bytes[8] & 0x3F) | 0x80);
    return juce::Uuid (bytes);
}

// ---- keeping one stage -----------------------------------------------------------------------

void StageMember::collectPeers (peers::PeerState& own, std::vector<const peers::PeerState*>& passing, bool anyStage)
{
    {
        std::lock_guard lock (mutex);
        own = published;
    }
    // The published state carries no host fields, and the comparison below needs them.
    own.hostPid = link.hostPid();
    own.hostStartUs = link.hostStartUs();

    // The pointers in passing lead into peerScratch, so they are good only until it is filled
    // again; callers copy the state they want to keep.
    link.copyPeers (peerScratch);
    passing.clear();
    for (const auto& peer : peerScratch)
    {
        const auto& s = peer.state;
        // Keeps current members of the same host, leaves out this member itself and, unless
        // anyStage is set, those on a different stage.
        if (peer.verdict == peers::Verdict::current && s.hostPid == own.hostPid && s.hostStartUs == own.hostStartUs
            && (anyStage || compatibleStages (s.stageId, own.stageId)) && ! (s.pid == own.pid && s.token == own.token))
            passing.push_back (&s);
    }
}

void StageMember::adoptNewestGlobals()
{
    peers::PeerState own;
    std::vector<const peers::PeerState*> passing;
    collectPeers (own, passing);

    const peers::PeerState* newest = nullptr;
    for (const auto* s : passing)
    {
        if ((s->flags & (flagStandalone | flagIgnored)) != 0)
            continue;
        // The highest revision wins and the older track breaks a tie, so tracks that see the same
        // peers choose alike.
        if (newest == nullptr || s->revision > newest->revision
            || (s->revision == newest->revision && s->createdMs < newest->createdMs))
            newest = s;
    }
    // Equal hashes mean the values already agree to the thousandth, so nothing is written.
    if (newest != nullptr && newest->changeHash != own.changeHash)
    {
        const peers::PeerState chosen = *newest;
        takeGlobalsFrom (chosen);
    }
}

void StageMember::followStage()
{
    if (isStandalone)
        return;

    const uint64_t now = link.uptimeMs();
    peers::PeerState own;
    std::vector<const peers::PeerState*> passing;
    collectPeers (own, passing);
    const uint64_t holdUntil = holdUntilMs.load();

    // Rebuilt from the peers present on this tick, so the record of a peer that has gone is
    // dropped.
    std::vector<SeenStamp> stamps;
    stamps.reserve (passing.size());
    const peers::PeerState* best = nullptr;
    size_t bestStamp = 0;
    int changers = 0;

    for (const auto* s : passing)
    {
        if ((s->flags & (flagStandalone | flagIgnored)) != 0)
            continue;
        const auto pid = static_cast<int32_t> (s->pid);
        auto found = std::find_if (seenStamps.begin(), seenStamps.end(),
                                   [&] (const SeenStamp& x) { return x.pid == pid && x.token == s->token; });
        if (found == seenStamps.end())
        {
            // A peer seen for the first time starts with its present revision as baseline: what it
            // changed before is not followed, only what it changes from now on.
            stamps.push_back ({ pid, s->token, s->revision, s->revision, now });
            continue;
        }

        SeenStamp stamp = *found;
        if (s->revision != stamp.lastRevision)
        {
            stamp.lastRevision = s->revision;
            stamp.lastRevisionChangeMs = now;
        }
        if (now < holdUntil || (s->flags & flagHolding) != 0)
            stamp.baselineRevision = s->revision;
        else if ((s->flags & flagLocalChange) != 0 && s->changeHash != own.changeHash)
        {
            // Counted even when its revision is not above the baseline, because two tracks being
            // changed at once is a conflict in which neither is followed.
            ++changers;
            if (s->revision > stamp.baselineRevision && (best == nullptr || s->revision > best->revision))
            {
                best = s;
                // The index this peer's stamp gets when it is pushed at the end of the loop body.
                bestStamp = stamps.size();
            }
        }
        stamps.push_back (stamp);
    }
    seenStamps = std::move (stamps);

    // A change the user is making on this track also goes before a peer's. The baseline stays
    // where it is, so the peer is considered again on the next tick.
    if (best == nullptr || changers >= 2 || (own.flags & flagLocalChange) != 0)
        return;
    auto& stamp = seenStamps[bestStamp];
    // Waits until the revision has been still for kStillnessMs. A peer moving from baseline 5
    // through 6 to 7 is followed once, at 7, not at each step of the drag.
    if (now < stamp.lastRevisionChangeMs || now - stamp.lastRevisionChangeMs < kStillnessMs)
        return;
    // Marks this revision as dealt with, so the same change is not taken a second time.
    stamp.baselineRevision = best->revision;
    const peers::PeerState chosen = *best; // peerScratch is refilled by the refresh that follows
    takeGlobalsFrom (chosen);
}

void StageMember::takeGlobalsFrom (const peers::PeerState& state)
{
    {
        std::lock_guard lock (mutex);
        // Set before the values are written, so that the refresh finds the hash it expects and
        // keeps the peer's revision. Otherwise each track that follows would raise the revision
        // itself and the tracks would chase one another.
        changeHash = state.changeHash;
        revision = std::max (revision, state.revision);
    }
    for (size_t i = 0; i < stageWideIds.size(); ++i)
    {
        auto* p = param (stageWideIds[i]);
        if (p == nullptr)
            continue;
        // The published value is in plain units, while comparing and writing are done in
        // normalised ones.
        const float n = p->convertTo0to1 (*stageWideField (state, i));
        if (std::abs (n - p->getValue()) > kAdoptTolerance)
            writeParam (*p, n, false);
    }
    // Taking values from the stage is never a change of this track's own, even when the peer's
    // values could not be taken as they are (out of range, or not numbers at all).
    syncedChange = true;
    refreshState();
}

void StageMember::autoPlace()
{
    // Works out the places of the waiting tracks in a fixed order, up to and including its own,
    // and writes only its own. Tracks that do this from the same view arrive at different places
    // without exchanging a message.
    auto* px = param ("x");
    auto* pz = param ("z");
    auto* pw = param ("width");
    const auto* specX = params::find ("x");
    const auto* specZ = params::find ("z");
    if (px == nullptr || pz == nullptr || pw == nullptr || specX == nullptr || specZ == nullptr)
        return;

    // Every track of the host keeps its place, whatever stage it is on for the moment: a track
    // that came back without its stage is placed before it joins the others.
    peers::PeerState own;
    std::vector<const peers::PeerState*> passing;
    collectPeers (own, passing, true);

    const auto atDefault = [] (const peers::PeerState& s) { return standsAtDefault (s.x, s.z); };
    // A track that has been moved already keeps its place and is only marked.
    if (! atDefault (own))
    {
        markPlaced();
        return;
    }

    const auto plots = factoryPlots();
    if (plots.empty())
        return;
    const auto chosenPlot = std::find_if (plots.begin(), plots.end(), [] (const Plot& p) { return p.id == kDefaultPlotId; });
    const Plot& plot = chosenPlot != plots.end() ? *chosenPlot : plots.front();

    // Wall-clock time, because it is compared with the creation times of the peers.
    const uint64_t wallNow = link.wallClockMs();
    std::vector<Newcomer> newcomers;
    std::vector<Spot> spots;
    for (const auto* s : passing)
    {
        if ((s->flags & flagIgnored) != 0)
            continue;
        // Only a recent, unplaced track still at the default place is waiting for one. The rest
        // count as taken places, including one whose creation time lies ahead of this clock.
        if ((s->flags & flagPlaced) == 0 && wallNow >= s->createdMs && wallNow - s->createdMs < kNewcomerMs && atDefault (*s))
            newcomers.push_back ({ *s, false });
        else
            spots.push_back ({ s->x, s->z });
    }
    // Added whatever its age, so the loop below is sure to reach it.
    newcomers.push_back ({ own, true });
    // Oldest first, then by uuid bytes for tracks created in the same millisecond; the order must
    // not depend on how the peers happen to be listed.
    std::stable_sort (newcomers.begin(), newcomers.end(), [] (const Newcomer& a, const Newcomer& b) {
        if (a.state.createdMs != b.state.createdMs)
            return a.state.createdMs < b.state.createdMs;
        uint8_t ua[16], ub[16];
        a.state.uuid.toBytes (ua);
        b.state.uuid.toBytes (ub);
        return std::memcmp (ua, ub, 16) < 0;
    });

    juce::String ownRole;
    {
        // The member's own role comes from the document; for peers only the published index is
        // known.
        std::lock_guard documentLock (host.stageDocumentLock());
        ownRole = host.stageDocument().role;
    }

    for (const auto& n : newcomers)
    {
        const juce::String role = n.self ? ownRole
                                         : juce::String (state::roles[peers::roleIndexOf (n.state)].key);
        // Each track is given to the plot alone, so two with the same role can get the same place;
        // the clearance test below moves them apart.
        const auto placements = assign (plot, { PlotSource { n.state.uuid, role, {}, n.state.width, kPlacedLevelDb } });
        if (placements.empty())
            return;

        float x = placements.front().x;
        float z = placements.front().z;
        if (! spots.empty() && nearestSpot (spots, x, z) < kSpotClearance)
        {
            // bestFree only marks whether a free point was found. The far point is kept for a
            // crowded stage: it is the one with the most room around it.
            double bestFree = -1.0, bestFreeDistance = 0.0;
            double fallback = -1.0;
            float freeX = x, freeZ = z, farX = x, farZ = z;
            for (int i = 0; i <= 36; ++i)
                for (int j = 0; j <= 18; ++j)
                {
                    // The grid runs from -0.9 to 0.9 across and from 0.05 to 0.95 in depth in
                    // steps of 0.05, 37 by 19 points.
                    const double gx = -0.9 + 0.05 * i;
                    const double gz = 0.05 + 0.05 * j;
                    const double clearance = nearestSpot (spots, gx, gz);
                    if (clearance >= kSpotClearance)
                    {
                        // Among the free points, the one nearest to the place the plot asked for
                        // wins; on equal distance the first one found stays.
                        const double d = spotDistance (gx, gz, placements.front().x, placements.front().z);
                        if (bestFree < 0.0 || d < bestFreeDistance)
                        {
                            bestFree = 1.0;
                            bestFreeDistance = d;
                            freeX = static_cast<float> (gx);
                            freeZ = static_cast<float> (gz);
                        }
                    }
                    if (clearance > fallback)
                    {
                        fallback = clearance;
                        farX = static_cast<float> (gx);
                        farZ = static_cast<float> (gz);
                    }
                }
            x = bestFree > 0.0 ? freeX : farX;
            z = bestFree > 0.0 ? freeZ : farZ;
        }
        // Taken from now on, so the next newcomer keeps clear of it.
        spots.push_back ({ x, z });

        if (n.self)
        {
            // Later newcomers do not matter to this track, so it writes its place and stops. The
            // place is marked before the refresh, so the new position and the mark are published
            // together.
            writeParam (*px, px->convertTo0to1 (x), false);
            writeParam (*pz, pz->convertTo0to1 (z), false);
            writeParam (*pw, pw->convertTo0to1 (placements.front().width), false);
            markPlaced();
            refreshState();
            return;
        }
    }
}
} // namespace lumerand::stage
