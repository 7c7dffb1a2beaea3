#pragma once
// The operations every peer table offers, whichever memory carries it.

#include "peers/PeerRecords.h"

namespace lumerand::peers
{
/** A place where members publish their state and receive commands. */
class PeerBus
{
public:
    PeerBus() = default;
    PeerBus (const PeerBus&) = delete;
    PeerBus& operator= (const PeerBus&) = delete;
    virtual ~PeerBus() = default;

    /** Short name of the transport, for diagnostics. */
    virtual const char* transportName() const noexcept = 0;
    /** True once the bus is bound to a table. */
    virtual bool isOpen() const noexcept = 0;

    /** Takes a slot for a member, fills it and publishes the state; {-1, 0} when none is free. */
    virtual SlotHandle claim (const ClaimInfo& info, const PeerState& state) noexcept = 0;
    /** Rewrites the state and refreshes the heartbeat; false when the handle no longer owns a live slot. */
    virtual bool publish (SlotHandle handle, const PeerState& state) noexcept = 0;
    /** Sets the heartbeat (uptime ms); false when the handle no longer owns a live slot. */
    virtual bool heartbeat (SlotHandle handle, uint64_t uptimeMs) noexcept = 0;
    /** Calls back once per valid live slot; returns the number reported. An exception thrown by the
        callback leaves the table consistent and propagates. */
    virtual uint32_t snapshot (FunctionRef<void (const PeerRecord&)> callback, SnapshotOptions options) = 0;
    /** Appends a command to the inbox of the member with that uuid. */
    virtual PostResult post (const Uuid& target, const Command& command) noexcept = 0;
    /** Hands waiting commands to the callback in position order; returns the number delivered. */
    virtual uint32_t poll (SlotHandle handle, InboxCursor& cursor, FunctionRef<void (const Command&)> callback) = 0;
    /** Gives the slot back and closes its inbox. */
    virtual void release (SlotHandle handle) noexcept = 0;
};
} // namespace lumerand::peers
