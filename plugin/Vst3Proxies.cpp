/*
 * Wraps a VST3 component, controller or view in a proxy whose methods forward to the wrapped
 * object inside a try and turn a throw into an error code or a neutral value. On construction the
 * proxy asks the wrapped object for each interface it can guard, and from then on answers the
 * host's queries itself. A component's saved state may pass a filter first, and a controller's
 * views come out wrapped too. The view's guard puts a frame of its own between client and host, so
 * handlers called from the host's loop are guarded as well.
 */
#include "plugin/Vst3Proxies.h"

#include "plugin/Guarded.h"

#include <pluginterfaces/base/iupdatehandler.h>
#include <pluginterfaces/gui/iplugviewcontentscalesupport.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstchannelcontextinfo.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstmidicontrollers.h>
#include <pluginterfaces/vst/ivstunits.h>

#include <atomic>
#include <memory>
#include <source_location>
#include <type_traits>
#include <utility>
#include <vector>

using namespace Steinberg;

namespace lumerand::plugin::vst3
{
// Proxy::queryInterface uses this to tell the ids by which the client's own objects find each
// other from interfaces meant for the host. With a count of 0 nothing matches.
bool InnerIds::has (const TUID iid) const noexcept
{
    for (std::size_t i = 0; i < count; ++i)
        if (FUnknownPrivate::iidEqual (ids[i], iid))
            return true;
    return false;
}

namespace
{
// The default for the location is evaluated where guardedCall is called, so a note names the
// guard's method; it has to be passed on, or the note would name this helper. The once-only flag
// follows the lambda's type, so it stays separate per call site as well.
template <typename Call>
tresult guardedCall (Call&& call, std::source_location where = std::source_location::current()) noexcept
{
    return guarded (static_cast<tresult> (kInternalError), std::forward<Call> (call), where);
}

// For calls that return a count, a value or a pointer instead of a status. The fallback should be
// one the host can act on, as it cannot tell it from a real answer.
template <typename Result, typename Call>
Result guardedValue (Result fallback, Call&& call, std::source_location where = std::source_location::current()) noexcept
{
    return guarded (fallback, std::forward<Call> (call), where);
}

// ---- the guard of each interface -------------------------------------------------------------

/** The wrapped object's side of one interface; the guard of that interface forwards to it. */
template <typename Interface>
class Holds : public Interface
{
public:
    using Guarded = Interface;
    // Null until Proxy::ask gets the interface, and still null if the wrapped object lacks it.
    // When set it holds one reference, which Proxy::drop gives back. The forwarding methods do not
    // test it, because mineAs refuses to hand out a guard whose pointer is null.
    Interface* theirs = nullptr;
};

// Declared without a body: each supported interface has its own specialisation, and listing one
// without it in a Proxy fails to compile.
template <typename Interface>
class Guard;

// Shared by the guards of interfaces that derive from IPluginBase. The lambdas are distinct types
// per Interface, so the component's initialize and the controller's are noted separately.
template <typename Interface>
class GuardsPluginBase : public Holds<Interface>
{
public:
    // The pointer sits in a base that depends on the template parameter, so it is found only
    // through this->.
    tresult PLUGIN_API initialize (FUnknown* context) override { return guardedCall ([&] { return this->theirs->initialize (context); }); }
    tresult PLUGIN_API terminate() override { return guardedCall ([&] { return this->theirs->terminate(); }); }
};

// The component's main interface, and the one guard with a step of its own on the way in: setState
// can go through a filter.
template <>
class Guard<Vst::IComponent> : public GuardsPluginBase<Vst::IComponent>
{
public:
    tresult PLUGIN_API getControllerClassId (TUID classId) override { return guardedCall ([&] { return theirs->getControllerClassId (classId); }); }
    tresult PLUGIN_API setIoMode (Vst::IoMode mode) override { return guardedCall ([&] { return theirs->setIoMode (mode); }); }
    int32 PLUGIN_API getBusCount (Vst::MediaType type, Vst::BusDirection dir) override
    {
        // A throw reports 0 buses of that type and direction.
        return guardedValue (int32 {}, [&] { return theirs->getBusCount (type, dir); });
    }
    tresult PLUGIN_API getBusInfo (Vst::MediaType type, Vst::BusDirection dir, int32 index, Vst::BusInfo& bus) override
    {
        return guardedCall ([&] { return theirs->getBusInfo (type, dir, index, bus); });
    }
    tresult PLUGIN_API getRoutingInfo (Vst::RoutingInfo& in, Vst::RoutingInfo& out) override
    {
        return guardedCall ([&] { return theirs->getRoutingInfo (in, out); });
    }
    tresult PLUGIN_API activateBus (Vst::MediaType type, Vst::BusDirection dir, int32 index, TBool state) override
    {
        return guardedCall ([&] { return theirs->activateBus (type, dir, index, state); });
    }
    tresult PLUGIN_API setActive (TBool state) override { return guardedCall ([&] { return theirs->setActive (state); }); }
    tresult PLUGIN_API getState (IBStream* state) override { return guardedCall ([&] { return theirs->getState (state); }); }
    tresult PLUGIN_API setState (IBStream* state) override
    {
        // Tested before the guard because the filter takes the stream by reference. With a filter
        // set, the filter decides what reaches the wrapped component, and its result is what the
        // host gets; without one the host's stream goes on unchanged.
        if (state == nullptr)
            return kInvalidArgument;
        return guardedCall ([&] { return filter != nullptr ? filter (*theirs, *state) : theirs->setState (state); });
    }

    // Set by guardComponent after construction and before the host can see the object, so setState
    // needs no lock to read it.
    StateFilter filter = nullptr;
};

template <>
class Guard<Vst::IAudioProcessor> : public Holds<Vst::IAudioProcessor>
{
public:
    tresult PLUGIN_API setBusArrangements (Vst::SpeakerArrangement* inputs, int32 numIns, Vst::SpeakerArrangement* outputs, int32 numOuts) override
    {
        return guardedCall ([&] { return theirs->setBusArrangements (inputs, numIns, outputs, numOuts); });
    }
    tresult PLUGIN_API getBusArrangement (Vst::BusDirection dir, int32 index, Vst::SpeakerArrangement& arrangement) override
    {
        return guardedCall ([&] { return theirs->getBusArrangement (dir, index, arrangement); });
    }
    tresult PLUGIN_API canProcessSampleSize (int32 size) override { return guardedCall ([&] { return theirs->canProcessSampleSize (size); }); }
    // A throw reports 0 samples of latency, so the host has no delay to make up for.
    uint32 PLUGIN_API getLatencySamples() override { return guardedValue (uint32 {}, [&] { return theirs->getLatencySamples(); }); }
    tresult PLUGIN_API setupProcessing (Vst::ProcessSetup& setup) override { return guardedCall ([&] { return theirs->setupProcessing (setup); }); }
    tresult PLUGIN_API setProcessing (TBool state) override { return guardedCall ([&] { return theirs->setProcessing (state); }); }
    // The audio thread's call: the try costs nothing until something throws.
    tresult PLUGIN_API process (Vst::ProcessData& data) override { return guardedCall ([&] { return theirs->process (data); }); }
    // On a throw, 0 is the VST3 value for no tail.
    uint32 PLUGIN_API getTailSamples() override { return guardedValue (uint32 {}, [&] { return theirs->getTailSamples(); }); }
};

template <>
class Guard<Vst::IProcessContextRequirements> : public Holds<Vst::IProcessContextRequirements>
{
public:
    uint32 PLUGIN_API getProcessContextRequirements() override
    {
        // A throw gives 0, no requirement flags set, which asks the host for nothing extra in the
        // process context.
        return guardedValue (uint32 {}, [&] { return theirs->getProcessContextRequirements(); });
    }
};

template <>
class Guard<Vst::IUnitInfo> : public Holds<Vst::IUnitInfo>
{
public:
    int32 PLUGIN_API getUnitCount() override { return guardedValue (int32 {}, [&] { return theirs->getUnitCount(); }); }
    tresult PLUGIN_API getUnitInfo (int32 index, Vst::UnitInfo& info) override { return guardedCall ([&] { return theirs->getUnitInfo (index, info); }); }
    int32 PLUGIN_API getProgramListCount() override { return guardedValue (int32 {}, [&] { return theirs->getProgramListCount(); }); }
    tresult PLUGIN_API getProgramListInfo (int32 index, Vst::ProgramListInfo& info) override
    {
        return guardedCall ([&] { return theirs->getProgramListInfo (index, info); });
    }
    tresult PLUGIN_API getProgramName (Vst::ProgramListID list, int32 program, Vst::String128 name) override
    {
        return guardedCall ([&] { return theirs->getProgramName (list, program, name); });
    }
    tresult PLUGIN_API getProgramInfo (Vst::ProgramListID list, int32 program, Vst::CString attribute, Vst::String128 value) override
    {
        return guardedCall ([&] { return theirs->getProgramInfo (list, program, attribute, value); });
    }
    tresult PLUGIN_API hasProgramPitchNames (Vst::ProgramListID list, int32 program) override
    {
        return guardedCall ([&] { return theirs->hasProgramPitchNames (list, program); });
    }
    tresult PLUGIN_API getProgramPitchName (Vst::ProgramListID list, int32 program, int16 pitch, Vst::String128 name) override
    {
        return guardedCall ([&] { return theirs->getProgramPitchName (list, program, pitch, name); });
    }
    // Falls back to the root unit, the one VST3 defines for every plug-in, so the host gets an id
    // it can use even after a throw.
    Vst::UnitID PLUGIN_API getSelectedUnit() override { return guardedValue (Vst::UnitID { Vst::kRootUnitId }, [&] { return theirs->getSelectedUnit(); }); }
    tresult PLUGIN_API selectUnit (Vst::UnitID unit) override { return guardedCall ([&] { return theirs->selectUnit (unit); }); }
    tresult PLUGIN_API getUnitByBus (Vst::MediaType type, Vst::BusDirection dir, int32 bus, int32 channel, Vst::UnitID& unit) override
    {
        return guardedCall ([&] { return theirs->getUnitByBus (type, dir, bus, channel, unit); });
    }
    tresult PLUGIN_API setUnitProgramData (int32 listOrUnit, int32 program, IBStream* data) override
    {
        return guardedCall ([&] { return theirs->setUnitProgramData (listOrUnit, program, data); });
    }
};

// The peer the host passes to connect may be another proxy. The client then queries it for its
// private ids, and Proxy::queryInterface lets those through to the real object.
template <>
class Guard<Vst::IConnectionPoint> : public Holds<Vst::IConnectionPoint>
{
public:
    tresult PLUGIN_API connect (Vst::IConnectionPoint* other) override { return guardedCall ([&] { return theirs->connect (other); }); }
    tresult PLUGIN_API disconnect (Vst::IConnectionPoint* other) override { return guardedCall ([&] { return theirs->disconnect (other); }); }
    tresult PLUGIN_API notify (Vst::IMessage* message) override { return guardedCall ([&] { return theirs->notify (message); }); }
};

// The controller's main interface. Conversions, counts and the view need fallbacks other than an
// error code, so they go through guardedValue.
template <>
class Guard<Vst::IEditController> : public GuardsPluginBase<Vst::IEditController>
{
public:
    tresult PLUGIN_API setComponentState (IBStream* state) override { return guardedCall ([&] { return theirs->setComponentState (state); }); }
    tresult PLUGIN_API setState (IBStream* state) override { return guardedCall ([&] { return theirs->setState (state); }); }
    tresult PLUGIN_API getState (IBStream* state) override { return guardedCall ([&] { return theirs->getState (state); }); }
    int32 PLUGIN_API getParameterCount() override { return guardedValue (int32 {}, [&] { return theirs->getParameterCount(); }); }
    tresult PLUGIN_API getParameterInfo (int32 index, Vst::ParameterInfo& info) override
    {
        return guardedCall ([&] { return theirs->getParameterInfo (index, info); });
    }
    tresult PLUGIN_API getParamStringByValue (Vst::ParamID id, Vst::ParamValue value, Vst::String128 text) override
    {
        return guardedCall ([&] { return theirs->getParamStringByValue (id, value, text); });
    }
    tresult PLUGIN_API getParamValueByString (Vst::ParamID id, Vst::TChar* text, Vst::ParamValue& value) override
    {
        return guardedCall ([&] { return theirs->getParamValueByString (id, text, value); });
    }
    // A conversion that throws gives back what it was given: the value a host holds stays in range.
    Vst::ParamValue PLUGIN_API normalizedParamToPlain (Vst::ParamID id, Vst::ParamValue value) override
    {
        return guardedValue (value, [&] { return theirs->normalizedParamToPlain (id, value); });
    }
    Vst::ParamValue PLUGIN_API plainParamToNormalized (Vst::ParamID id, Vst::ParamValue value) override
    {
        return guardedValue (value, [&] { return theirs->plainParamToNormalized (id, value); });
    }
    Vst::ParamValue PLUGIN_API getParamNormalized (Vst::ParamID id) override
    {
        // Falls back to 0, the low end of the normalised range from 0 to 1.
        return guardedValue (Vst::ParamValue {}, [&] { return theirs->getParamNormalized (id); });
    }
    tresult PLUGIN_API setParamNormalized (Vst::ParamID id, Vst::ParamValue value) override
    {
        return guardedCall ([&] { return theirs->setParamNormalized (id, value); });
    }
    tresult PLUGIN_API setComponentHandler (Vst::IComponentHandler* handler) override
    {
        return guardedCall ([&] { return theirs->setComponentHandler (handler); });
    }
    IPlugView* PLUGIN_API createView (FIDString name) override
    {
        return guardedValue (static_cast<IPlugView*> (nullptr), [&]() -> IPlugView* {
            // The client's view arrives with one reference, which the guard takes over, so nothing
            // is released here. A null view stays null, because the host reads that as "no such
            // view" and a proxy around null could not work.
            auto* view = theirs->createView (name);
            return view != nullptr ? guardView (view) : nullptr;
        });
    }
};

template <>
class Guard<Vst::IEditController2> : public Holds<Vst::IEditController2>
{
public:
    tresult PLUGIN_API setKnobMode (Vst::KnobMode mode) override { return guardedCall ([&] { return theirs->setKnobMode (mode); }); }
    tresult PLUGIN_API openHelp (TBool onlyCheck) override { return guardedCall ([&] { return theirs->openHelp (onlyCheck); }); }
    tresult PLUGIN_API openAboutBox (TBool onlyCheck) override { return guardedCall ([&] { return theirs->openAboutBox (onlyCheck); }); }
};

template <>
class Guard<Vst::IMidiMapping> : public Holds<Vst::IMidiMapping>
{
public:
    tresult PLUGIN_API getMidiControllerAssignment (int32 bus, int16 channel, Vst::CtrlNumber controller, Vst::ParamID& id) override
    {
        return guardedCall ([&] { return theirs->getMidiControllerAssignment (bus, channel, controller, id); });
    }
};

template <>
class Guard<Vst::ChannelContext::IInfoListener> : public Holds<Vst::ChannelContext::IInfoListener>
{
public:
    tresult PLUGIN_API setChannelContextInfos (Vst::IAttributeList* list) override
    {
        return guardedCall ([&] { return theirs->setChannelContextInfos (list); });
    }
};

template <>
class Guard<IDependent> : public Holds<IDependent>
{
public:
    // Returns nothing, so it uses the void form of guarded: a throw is noted and the host simply
    // carries on.
    void PLUGIN_API update (FUnknown* changed, int32 message) override { guarded ([&] { theirs->update (changed, message); }); }
};

// ---- one object for all the guards of a wrapped object -------------------------------------

/** Answers queryInterface for every guard whose interface the wrapped object has, counts its own
    references, and gives the wrapped object's back when the last goes. */
template <typename... Guards>
class Proxy : public Guards...
{
public:
    // Takes over the caller's reference to the wrapped object instead of adding one. The fold asks
    // for each guard's interface in the order of the list, and an interface that is missing leaves
    // its guard unused without stopping the rest.
    Proxy (FUnknown* wrapped, InnerIds inner) : wrapped (wrapped), inner (inner) { (ask<Guards>(), ...); }
    // A copy would hold the same references without having added any, and both destructors would
    // release them.
    Proxy (const Proxy&) = delete;
    Proxy& operator= (const Proxy&) = delete;

    // Each guard brings its own queryInterface, addRef and release from FUnknown; these overrides
    // replace them all, so it does not matter through which interface the host counts. The order
    // is own guards, then the client's private ids, then a refusal, and obj is cleared first so
    // that a refusal leaves it null.
    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        if (obj == nullptr)
            return kInvalidArgument;
        *obj = nullptr;
        return guardedCall ([&] {
            if (void* mine = find (iid); mine != nullptr)
            {
                // Counts on the proxy, not on the wrapped object, since the host will release what
                // it gets here.
                addRef();
                *obj = mine;
                return static_cast<tresult> (kResultOk);
            }
            // Here the answer is the wrapped object's own pointer, with its reference counted
            // there and not in this proxy. The client's component and controller need the real
            // object behind these ids.
            if (inner.has (iid))
                return wrapped->queryInterface (iid, obj);
            // An interface the wrapped object has but no guard covers is hidden from the host. To
            // offer a new one, write its Guard and add it to the Proxy's list.
            return static_cast<tresult> (kNoInterface);
        });
    }

    uint32 PLUGIN_API addRef() override { return ++references; }

    uint32 PLUGIN_API release() override
    {
        // The decrement's own result is kept: after it another thread may release too, and after
        // the delete the member is gone. Exactly one caller sees 0.
        const auto left = --references;
        if (left == 0)
            delete this;
        return left;
    }

protected:
    // Protected, so the object ends only through release. The queried interfaces go back first and
    // the reference taken over at construction last. Each release has its own guard, so a throw in
    // one does not keep the others from happening. Base members are destroyed after this body, so
    // a view's GuardedFrame is still there while the wrapped view is being released.
    virtual ~Proxy()
    {
        (drop<Guards>(), ...);
        guarded ([&] { wrapped->release(); });
    }

private:
    using First = std::tuple_element_t<0, std::tuple<Guards...>>;

    template <typename G>
    void ask()
    {
        void* theirs = nullptr;
        // A failed query and one that throws come to the same: the guard's pointer stays null. On
        // success the reference added by the query is kept there. The cast to G picks one base, as
        // every guard has a member named theirs.
        if (guarded (tresult { kInternalError }, [&] { return wrapped->queryInterface (G::Guarded::iid, &theirs); }) == kResultOk)
            static_cast<G&> (*this).theirs = static_cast<typename G::Guarded*> (theirs);
    }

    template <typename G>
    void drop()
    {
        // The counterpart of ask: releases exactly what was obtained, and passes over interfaces
        // the wrapped object did not have.
        if (auto* theirs = static_cast<G&> (*this).theirs)
            guarded ([&] { theirs->release(); });
    }

    void* find (const TUID iid)
    {
        // FUnknown is a base once per guard, so the cast has to name a path. It takes the first
        // guard's each time because hosts compare FUnknown pointers to tell whether two interfaces
        // belong to one object.
        if (FUnknownPrivate::iidEqual (iid, FUnknown::iid))
            return static_cast<FUnknown*> (static_cast<typename First::Guarded*> (static_cast<First*> (this)));
        // The fold keeps the first match and asks no guard after it. For IUnitInfo on a controller
        // proxy the first four guards give null and the fifth gives its address.
        void* mine = nullptr;
        ((mine = mine != nullptr ? mine : mineAs<Guards> (iid)), ...);
        return mine;
    }

    template <typename G>
    void* mineAs (const TUID iid)
    {
        using Interface = typename G::Guarded;
        // The pointer must have the exact interface type before it turns into void*. With several
        // bases each interface sits at its own address, and the host will treat the void* as the
        // interface it asked for.
        auto* mine = static_cast<Interface*> (static_cast<G*> (this));
        // Without this test the host could get a guard with nothing behind it, and its first call
        // would go through a null pointer.
        if (static_cast<G&> (*this).theirs == nullptr)
            return nullptr;
        if (FUnknownPrivate::iidEqual (iid, Interface::iid))
            return mine;
        // IPluginBase has no guard of its own; IComponent and IEditController answer for it. The
        // test is made at compile time because the cast does not compile for interfaces that do
        // not derive from it.
        if constexpr (std::is_base_of_v<IPluginBase, Interface>)
            if (FUnknownPrivate::iidEqual (iid, IPluginBase::iid))
                return static_cast<IPluginBase*> (mine);
        return nullptr;
    }

    // The reference taken over at construction. Together with the guards' own, a component proxy
    // whose wrapped object has all five interfaces holds six references to it.
    FUnknown* wrapped;
    InnerIds inner;
    // Starts at 1 for whoever created the proxy. When the factory makes an instance, its
    // queryInterface raises this to 2 and its release brings it back to 1, the host's. If that
    // query fails, the release brings it to 0 and the wrapped object goes too.
    std::atomic<uint32> references { 1 };
};

// ---- the view and its frame -------------------------------------------------------------------

/** The host's handler of one of the framework's event descriptors, called from the host's loop. */
class GuardedEventHandler final : public Linux::IEventHandler
{
public:
    explicit GuardedEventHandler (Linux::IEventHandler* theirs) : theirs (theirs) {}

    // The host's loop calls this directly, outside any other guard, so an exception from the
    // framework's handler has to stop here.
    void PLUGIN_API onFDIsSet (Linux::FileDescriptor fd) override { guarded ([&] { theirs->onFDIsSet (fd); }); }

    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        // Hands out this without counting: the frame's list alone decides how long the object
        // lives.
        const bool mine = FUnknownPrivate::iidEqual (iid, FUnknown::iid) || FUnknownPrivate::iidEqual (iid, Linux::IEventHandler::iid);
        *obj = mine ? this : nullptr;
        return mine ? kResultOk : kNoInterface;
    }
    // Owned by the frame, which outlives every registration the framework makes through it.
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    // Borrowed, with no reference added. It is also the key by which the frame finds this guard
    // again when the framework unregisters its own handler.
    Linux::IEventHandler* const theirs;
};

/** The host's frame as the wrapped view sees it: a resize names the guarded view (hosts compare
    it with the view they hold), and the handlers the framework puts on the host's run loop go
    there guarded. Owned by the view's guard. Timers pass as they are: the framework sets none. */
class GuardedFrame final : public IPlugFrame, public Linux::IRunLoop
{
public:
    // The outer view's guard owns this frame, so the reference lasts as long as the frame does.
    explicit GuardedFrame (IPlugView& outer) : outer (outer) {}

    // Replaces the host's frame only. The run loop in hostLoop changes when the view next asks for
    // it, and the handler guards are kept.
    void setHostFrame (IPlugFrame* frame) noexcept { host = frame; }

    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        *obj = nullptr;
        // The class has FUnknown as a base twice, through the frame and through the run loop; the
        // frame's is the one given for both ids.
        if (FUnknownPrivate::iidEqual (iid, FUnknown::iid) || FUnknownPrivate::iidEqual (iid, IPlugFrame::iid))
            *obj = static_cast<IPlugFrame*> (this);
        else if (FUnknownPrivate::iidEqual (iid, Linux::IRunLoop::iid))
        {
            // As the framework asks the host: one query per query, never released.
            void* loop = nullptr;
            // The run loop is offered only if the host has one, so the client sees the same answer
            // the host would give it.
            if (host == nullptr || host->queryInterface (iid, &loop) != kResultOk || loop == nullptr)
                return kNoInterface;
            // Remembered before this object is handed out as the loop, because registering and
            // unregistering go through it and refuse while it is null.
            hostLoop = static_cast<Linux::IRunLoop*> (loop);
            *obj = static_cast<Linux::IRunLoop*> (this);
        }
        else
            return host != nullptr ? host->queryInterface (iid, obj) : kNoInterface;
        return kResultOk;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    tresult PLUGIN_API resizeView (IPlugView*, ViewRect* size) override
    {
        // The view in the first argument is the client's own, which the host has not been given;
        // without a host frame the resize is declined.
        return host != nullptr ? host->resizeView (&outer, size) : kResultFalse;
    }

    tresult PLUGIN_API registerEventHandler (Linux::IEventHandler* handler, Linux::FileDescriptor fd) override
    {
        if (hostLoop == nullptr || handler == nullptr)
            return kInvalidArgument;
        // The host gets the guard in place of the handler. A handler registered for two
        // descriptors shares one guard, so unregistering by handler reaches both.
        return hostLoop->registerEventHandler (&guardFor (*handler), fd);
    }

    tresult PLUGIN_API unregisterEventHandler (Linux::IEventHandler* handler) override
    {
        // The host knows only the guard, so the framework's handler is translated back to it
        // first. The guard stays in the list after that; a handler that was not registered here
        // ends in kInvalidArgument.
        for (auto& guard : handlers)
            if (guard->theirs == handler && hostLoop != nullptr)
                return hostLoop->unregisterEventHandler (guard.get());
        return kInvalidArgument;
    }

    tresult PLUGIN_API registerTimer (Linux::ITimerHandler* handler, Linux::TimerInterval milliseconds) override
    {
        return hostLoop != nullptr ? hostLoop->registerTimer (handler, milliseconds) : kInvalidArgument;
    }

    tresult PLUGIN_API unregisterTimer (Linux::ITimerHandler* handler) override
    {
        return hostLoop != nullptr ? hostLoop->unregisterTimer (handler) : kInvalidArgument;
    }

private:
    /** One guard per handler for the frame's life: a host may still be inside one it was just
        told to forget. */
    GuardedEventHandler& guardFor (Linux::IEventHandler& handler)
    {
        for (auto& guard : handlers)
            if (guard->theirs == &handler)
                return *guard;
        // Each guard is allocated by itself, so its address holds when the vector grows; the host
        // keeps that raw address.
        return *handlers.emplace_back (std::make_unique<GuardedEventHandler> (&handler));
    }

    IPlugView& outer;
    IPlugFrame* host = nullptr;
    Linux::IRunLoop* hostLoop = nullptr;
    // Grows by one for each new handler and is freed with the frame.
    std::vector<std::unique_ptr<GuardedEventHandler>> handlers;
};

template <>
class Guard<IPlugView> : public Holds<IPlugView>
{
public:
    tresult PLUGIN_API isPlatformTypeSupported (FIDString type) override { return guardedCall ([&] { return theirs->isPlatformTypeSupported (type); }); }
    tresult PLUGIN_API attached (void* parent, FIDString type) override { return guardedCall ([&] { return theirs->attached (parent, type); }); }
    tresult PLUGIN_API removed() override { return guardedCall ([&] { return theirs->removed(); }); }
    tresult PLUGIN_API onWheel (float distance) override { return guardedCall ([&] { return theirs->onWheel (distance); }); }
    tresult PLUGIN_API onKeyDown (char16 key, int16 code, int16 modifiers) override
    {
        return guardedCall ([&] { return theirs->onKeyDown (key, code, modifiers); });
    }
    tresult PLUGIN_API onKeyUp (char16 key, int16 code, int16 modifiers) override
    {
        return guardedCall ([&] { return theirs->onKeyUp (key, code, modifiers); });
    }
    tresult PLUGIN_API getSize (ViewRect* size) override { return guardedCall ([&] { return theirs->getSize (size); }); }
    tresult PLUGIN_API onSize (ViewRect* size) override { return guardedCall ([&] { return theirs->onSize (size); }); }
    tresult PLUGIN_API onFocus (TBool state) override { return guardedCall ([&] { return theirs->onFocus (state); }); }
    tresult PLUGIN_API canResize() override { return guardedCall ([&] { return theirs->canResize(); }); }
    tresult PLUGIN_API checkSizeConstraint (ViewRect* rect) override { return guardedCall ([&] { return theirs->checkSizeConstraint (rect); }); }

    tresult PLUGIN_API setFrame (IPlugFrame* frame) override
    {
        return guardedCall ([&] {
            if (frame == nullptr)
            {
                // The view is told first, while the host's frame is still in place, so whatever it
                // undoes through the frame in this call still reaches the host. Only then is the
                // host's frame forgotten.
                const auto result = theirs->setFrame (nullptr);
                if (ours != nullptr)
                    ours->setHostFrame (nullptr);
                return result;
            }
            // Made at the first real frame and reused for later ones, so handlers registered
            // earlier are still found.
            if (ours == nullptr)
                ours = std::make_unique<GuardedFrame> (*this);
            // Must come before the view's setFrame: the view may query the frame for the run loop
            // during that call, and without a host the answer would be kNoInterface.
            ours->setHostFrame (frame);
            return theirs->setFrame (ours.get());
        });
    }

private:
    // Null until the host first sets a frame. It stays when the host clears its frame and ends
    // with this guard.
    std::unique_ptr<GuardedFrame> ours;
};

template <>
class Guard<IPlugViewContentScaleSupport> : public Holds<IPlugViewContentScaleSupport>
{
public:
    tresult PLUGIN_API setContentScaleFactor (ScaleFactor factor) override
    {
        return guardedCall ([&] { return theirs->setContentScaleFactor (factor); });
    }
};

using GuardedComponent = Proxy<Guard<Vst::IComponent>, Guard<Vst::IAudioProcessor>, Guard<Vst::IUnitInfo>,
                               Guard<Vst::IConnectionPoint>, Guard<Vst::IProcessContextRequirements>>;
using GuardedController = Proxy<Guard<Vst::IEditController>, Guard<Vst::IEditController2>, Guard<Vst::IConnectionPoint>,
                                Guard<Vst::IMidiMapping>, Guard<Vst::IUnitInfo>, Guard<Vst::ChannelContext::IInfoListener>,
                                Guard<IDependent>>;
using GuardedView = Proxy<Guard<IPlugView>, Guard<IPlugViewContentScaleSupport>>;
} // namespace

// Takes over the caller's reference to theirs; the caller owns the proxy's single reference in
// return. The filter is put in place before anyone else can call setState.
Vst::IComponent* guardComponent (Vst::IComponent* theirs, InnerIds inner, StateFilter filter)
{
    auto* component = new GuardedComponent (theirs, inner);
    component->filter = filter;
    return component;
}

// Ownership passes as in guardComponent. There is no filter here, so the controller's state calls
// are forwarded as they come.
Vst::IEditController* guardController (Vst::IEditController* theirs, InnerIds inner)
{
    return new GuardedController (theirs, inner);
}

// Takes over the view's reference. The empty ids mean that queries for interfaces outside the two
// guards are refused rather than passed to the wrapped view.
IPlugView* guardView (IPlugView* theirs)
{
    return new GuardedView (theirs, {});
}
} // namespace lumerand::plugin::vst3
