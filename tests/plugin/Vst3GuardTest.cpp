// The VST3 guards around small objects of the test's own that throw on demand: an exception in
// any wrapped call reaches the caller as the call's failure value, once noted; the guard answers
// every interface as one object and counts references the way a host expects; the audio call
// allocates nothing; and the view's frame and run loop, as the wrapped view sees them, hand the
// host the guarded view and guarded handlers.

#include "plugin/Guarded.h"
#include "plugin/Vst3Proxies.h"
#include "tests/support/AllocationCounter.h"

#include <pluginterfaces/gui/iplugviewcontentscalesupport.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstunits.h>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace Steinberg
{
// The SDK defines these ids in the framework's sources, which this test does not build.
DEF_CLASS_IID (IPlugView)
DEF_CLASS_IID (IPlugFrame)
DEF_CLASS_IID (IPlugViewContentScaleSupport)
DEF_CLASS_IID (Linux::IRunLoop)
DEF_CLASS_IID (Linux::IEventHandler)
} // namespace Steinberg

using namespace Steinberg;
namespace vst3 = lumerand::plugin::vst3;

namespace
{
// Each id is four 32-bit words that match no interface the fakes know. The fixture hands the first
// to guardComponent as a private id and FakeComponent answers it; nothing answers the second, so
// it stands for a plain miss.
const TUID kPrivateId = INLINE_UID (0x11111111, 0x22222222, 0x33333333, 0x44444444);
const TUID kUnknownId = INLINE_UID (0x55555555, 0x66666666, 0x77777777, 0x88888888);

/** Reference counting and the throw switch of every fake. */
struct Fake
{
    // Starts at one, the reference its creator holds. FAKE_UNKNOWN only moves this number and
    // never deletes, so a fake can live on the stack or in the fixture and the test can still read
    // the count after it has reached zero.
    int references = 1;
    bool throwing = false;

    // Either returns kResultOk or throws, never a failure code. Any other value a test sees
    // through the guard was therefore put there by the guard.
    tresult act()
    {
        if (throwing)
            throw std::runtime_error ("the fake was told to throw");
        return kResultOk;
    }
};

// Needs a member named fake in the class that uses it. The count is returned after the change, as
// callers of addRef and release expect.
#define FAKE_UNKNOWN                                                    \
    uint32 PLUGIN_API addRef() override { return (uint32) ++fake.references; } \
    uint32 PLUGIN_API release() override { return (uint32) --fake.references; }

/** A component with an audio processor and a connection point, but no unit info. */
struct FakeComponent final : Vst::IComponent, Vst::IAudioProcessor, Vst::IConnectionPoint
{
    Fake fake;
    // Only its address matters. It is a plain char and not an FUnknown, so nobody may call addRef
    // or release on the pointer handed out for it.
    char privateThing = 0;

    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        // Runs before obj is written, so a throw leaves the caller's pointer as it was. The null
        // that the first test finds after a throwing query cannot come from here.
        fake.act();
        *obj = nullptr;
        // FUnknown is reached three times through the three bases, so the cast has to name one
        // path, and IComponent serves as the identity. IPluginBase is not answered, although
        // IComponent derives from it.
        if (FUnknownPrivate::iidEqual (iid, FUnknown::iid) || FUnknownPrivate::iidEqual (iid, Vst::IComponent::iid))
            *obj = static_cast<Vst::IComponent*> (this);
        else if (FUnknownPrivate::iidEqual (iid, Vst::IAudioProcessor::iid))
            *obj = static_cast<Vst::IAudioProcessor*> (this);
        else if (FUnknownPrivate::iidEqual (iid, Vst::IConnectionPoint::iid))
            *obj = static_cast<Vst::IConnectionPoint*> (this);
        else if (FUnknownPrivate::iidEqual (iid, kPrivateId))
        {
            *obj = &privateThing;
            // Leaves before addRef because the char cannot be released; counting here would keep
            // the reference count from returning to zero in the test that checks it.
            return kResultOk;
        }
        else
            return kNoInterface;
        addRef();
        return kResultOk;
    }
    FAKE_UNKNOWN

    tresult PLUGIN_API initialize (FUnknown*) override { return fake.act(); }
    tresult PLUGIN_API terminate() override { return fake.act(); }
    tresult PLUGIN_API getControllerClassId (TUID) override { return fake.act(); }
    tresult PLUGIN_API setIoMode (Vst::IoMode) override { return fake.act(); }
    // A working call gives 1. Since act() throws instead of returning a failure, the 0 here is
    // never reached, and a 0 seen by the test is the guard's own failure value.
    int32 PLUGIN_API getBusCount (Vst::MediaType, Vst::BusDirection) override { return fake.act() == kResultOk ? 1 : 0; }
    tresult PLUGIN_API getBusInfo (Vst::MediaType, Vst::BusDirection, int32, Vst::BusInfo&) override { return fake.act(); }
    tresult PLUGIN_API getRoutingInfo (Vst::RoutingInfo&, Vst::RoutingInfo&) override { return fake.act(); }
    tresult PLUGIN_API activateBus (Vst::MediaType, Vst::BusDirection, int32, TBool) override { return fake.act(); }
    tresult PLUGIN_API setActive (TBool) override { return fake.act(); }
    tresult PLUGIN_API setState (IBStream*) override { return fake.act(); }
    tresult PLUGIN_API getState (IBStream*) override { return fake.act(); }

    tresult PLUGIN_API setBusArrangements (Vst::SpeakerArrangement*, int32, Vst::SpeakerArrangement*, int32) override { return fake.act(); }
    tresult PLUGIN_API getBusArrangement (Vst::BusDirection, int32, Vst::SpeakerArrangement&) override { return fake.act(); }
    tresult PLUGIN_API canProcessSampleSize (int32) override { return fake.act(); }
    // 64, like the 480 of getTailSamples, is simply not zero, so a working call can be told from
    // the guard's failure value of 0.
    uint32 PLUGIN_API getLatencySamples() override { return fake.act() == kResultOk ? 64 : 0; }
    tresult PLUGIN_API setupProcessing (Vst::ProcessSetup&) override { return fake.act(); }
    tresult PLUGIN_API setProcessing (TBool) override { return fake.act(); }
    tresult PLUGIN_API process (Vst::ProcessData&) override { return fake.act(); }
    uint32 PLUGIN_API getTailSamples() override { return fake.act() == kResultOk ? 480 : 0; }

    tresult PLUGIN_API connect (IConnectionPoint*) override { return fake.act(); }
    tresult PLUGIN_API disconnect (IConnectionPoint*) override { return fake.act(); }
    tresult PLUGIN_API notify (Vst::IMessage*) override { return fake.act(); }
};

/** A host's frame with its run loop, recording what the plug-in side hands it. */
struct HostFrame final : IPlugFrame, Linux::IRunLoop
{
    // Gives out pointers without counting: addRef and release are constant, and the test's stack
    // owns the object. It must outlive the view that uses it.
    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        *obj = nullptr;
        if (FUnknownPrivate::iidEqual (iid, Linux::IRunLoop::iid))
            *obj = static_cast<Linux::IRunLoop*> (this);
        else if (FUnknownPrivate::iidEqual (iid, IPlugFrame::iid) || FUnknownPrivate::iidEqual (iid, FUnknown::iid))
            *obj = static_cast<IPlugFrame*> (this);
        return *obj != nullptr ? kResultOk : kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    tresult PLUGIN_API resizeView (IPlugView* view, ViewRect*) override
    {
        // Kept for comparison only, with no reference taken, so the test can check which view the
        // host was shown.
        resizedView = view;
        return kResultOk;
    }
    tresult PLUGIN_API registerEventHandler (Linux::IEventHandler* handler, Linux::FileDescriptor) override
    {
        handlers.push_back (handler);
        return kResultOk;
    }
    tresult PLUGIN_API unregisterEventHandler (Linux::IEventHandler* handler) override
    {
        // Matches by address. Whoever registered a handler must pass the same pointer to remove
        // it, otherwise the entry stays in the list and the test's check for an empty list fails.
        std::erase (handlers, handler);
        return kResultOk;
    }
    tresult PLUGIN_API registerTimer (Linux::ITimerHandler*, Linux::TimerInterval) override { return kResultOk; }
    tresult PLUGIN_API unregisterTimer (Linux::ITimerHandler*) override { return kResultOk; }

    IPlugView* resizedView = nullptr;
    std::vector<Linux::IEventHandler*> handlers;
};

/** The framework's event handler: throws when its descriptor is ready. */
struct ThrowingHandler final : Linux::IEventHandler
{
    // Agrees to any id and counts nothing, as the handler is a member of FakeView and lives as
    // long as the view does.
    tresult PLUGIN_API queryInterface (const TUID, void** obj) override
    {
        *obj = this;
        return kResultOk;
    }
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }
    void PLUGIN_API onFDIsSet (Linux::FileDescriptor) override
    {
        // Counted before the throw, so a call that arrived can be told from one that was never
        // passed on.
        ++calls;
        throw std::runtime_error ("descriptor");
    }
    int calls = 0;
};

/** A view that, once attached, resizes itself and puts its handler on the frame's run loop. */
struct FakeView final : IPlugView
{
    Fake fake;
    // Borrowed from setFrame without a reference. attached() and removed() use it unchecked, so a
    // frame has to be set before either is called.
    IPlugFrame* frame = nullptr;
    ThrowingHandler handler;

    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        *obj = nullptr;
        if (! FUnknownPrivate::iidEqual (iid, FUnknown::iid) && ! FUnknownPrivate::iidEqual (iid, IPlugView::iid))
            return kNoInterface;
        *obj = this;
        addRef();
        return kResultOk;
    }
    FAKE_UNKNOWN

    tresult PLUGIN_API isPlatformTypeSupported (FIDString) override { return fake.act(); }
    tresult PLUGIN_API attached (void*, FIDString) override
    {
        fake.act();
        ViewRect size { 0, 0, 100, 100 };
        // Passes its own address, as a real view would. If the host then records a different
        // pointer, the frame in between has swapped it.
        frame->resizeView (this, &size);
        Linux::IRunLoop* loop = nullptr;
        // The loop is asked from whatever frame was set, so under the guard the request goes
        // through the guard's frame and not straight to the host. Descriptor 7 is never opened or
        // polled; the test calls the handler by hand.
        if (frame->queryInterface (Linux::IRunLoop::iid, (void**) &loop) == kResultOk)
            loop->registerEventHandler (&handler, 7);
        return kResultOk;
    }
    tresult PLUGIN_API removed() override
    {
        // Unregisters first and calls act() last, so a throwing removal has already taken the
        // handler off the host's loop by the time the exception leaves.
        Linux::IRunLoop* loop = nullptr;
        if (frame->queryInterface (Linux::IRunLoop::iid, (void**) &loop) == kResultOk)
            loop->unregisterEventHandler (&handler);
        return fake.act();
    }
    tresult PLUGIN_API onWheel (float) override { return fake.act(); }
    tresult PLUGIN_API onKeyDown (char16, int16, int16) override { return fake.act(); }
    tresult PLUGIN_API onKeyUp (char16, int16, int16) override { return fake.act(); }
    tresult PLUGIN_API getSize (ViewRect*) override { return fake.act(); }
    tresult PLUGIN_API onSize (ViewRect*) override { return fake.act(); }
    tresult PLUGIN_API onFocus (TBool) override { return fake.act(); }
    tresult PLUGIN_API setFrame (IPlugFrame* f) override
    {
        frame = f;
        return kResultOk;
    }
    tresult PLUGIN_API canResize() override { return fake.act(); }
    tresult PLUGIN_API checkSizeConstraint (ViewRect*) override { return fake.act(); }
};

// Gives null on any result but kResultOk. Interface must be the type that belongs to iid, because
// the pointer passes through void* and nothing checks the cast. On success the caller owns a
// reference and has to release it, except for the private id, whose pointer is not counted.
template <typename Interface>
Interface* ask (FUnknown* object, const TUID iid)
{
    void* obj = nullptr;
    return object->queryInterface (iid, &obj) == kResultOk ? static_cast<Interface*> (obj) : nullptr;
}

class Vst3Guard : public testing::Test
{
protected:
    void SetUp() override
    {
        fake.fake.references = 1;
        // The ids go in as a pointer and a length of one. The guard takes over the fake's starting
        // reference: the test never releases the fake itself, yet its count is expected to be zero
        // once the guard is gone.
        guard = vst3::guardComponent (&fake, { &kPrivateId, 1 }, nullptr);
    }

    void TearDown() override
    {
        // A test that gives up the last reference itself must set guard to null, or it would be
        // released twice. This runs before the fixture's members are destroyed, so the fake is
        // still there for the guard to let go of.
        if (guard != nullptr)
            guard->release();
    }

    FakeComponent fake;
    Vst::IComponent* guard = nullptr;
};
} // namespace

TEST_F (Vst3Guard, AnExceptionBecomesTheCallsFailureValue)
{
    auto* processor = ask<Vst::IAudioProcessor> (guard, Vst::IAudioProcessor::iid);
    auto* connection = ask<Vst::IConnectionPoint> (guard, Vst::IConnectionPoint::iid);
    ASSERT_NE (processor, nullptr);
    ASSERT_NE (connection, nullptr);
    Vst::ProcessData data {};
    Vst::ProcessSetup setup {};
    Vst::SpeakerArrangement arrangement = 0;
    Vst::BusInfo bus {};

    struct Case
    {
        const char* name;
        // Results are widened to int64 so that tresult, int32 and uint32 calls fit in one table
        // without changing value.
        std::function<int64 ()> call;
        int64 working;
        int64 failed;
    };
    // The lambdas capture by reference, so the interfaces and structures above must outlive the
    // table. Calls that return a code fail with kInternalError, while those that return a number
    // fail with 0.
    const std::vector<Case> cases {
        { "initialize", [&] { return guard->initialize (nullptr); }, kResultOk, kInternalError },
        { "getBusCount", [&] { return guard->getBusCount (Vst::kAudio, Vst::kInput); }, 1, 0 },
        { "getBusInfo", [&] { return guard->getBusInfo (Vst::kAudio, Vst::kInput, 0, bus); }, kResultOk, kInternalError },
        { "setActive", [&] { return guard->setActive (true); }, kResultOk, kInternalError },
        { "getState", [&] { return guard->getState (nullptr); }, kResultOk, kInternalError },
        { "setupProcessing", [&] { return processor->setupProcessing (setup); }, kResultOk, kInternalError },
        { "setBusArrangements", [&] { return processor->setBusArrangements (&arrangement, 1, &arrangement, 1); }, kResultOk, kInternalError },
        { "getLatencySamples", [&] { return processor->getLatencySamples(); }, 64, 0 },
        { "getTailSamples", [&] { return processor->getTailSamples(); }, 480, 0 },
        { "process", [&] { return processor->process (data); }, kResultOk, kInternalError },
        { "connect", [&] { return connection->connect (nullptr); }, kResultOk, kInternalError },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The row before left the switch on. Running the working call first shows that the failure
        // value seen next is caused by the throw and is not what the call always gives.
        fake.fake.throwing = false;
        EXPECT_EQ (c.call(), c.working);
        fake.fake.throwing = true;
        // The counter is shared across tests, so the check is on its growth: exactly one more for
        // one failed call, whatever its value was before.
        const auto caught = lumerand::plugin::caughtExceptions.load();
        EXPECT_EQ (c.call(), c.failed);
        EXPECT_EQ (lumerand::plugin::caughtExceptions.load(), caught + 1);
    }
    fake.fake.throwing = true;
    // Starts out non-null on purpose, since the fake throws before touching it; a null afterwards
    // proves that the guard cleared it.
    void* obj = &obj;
    EXPECT_EQ (guard->queryInterface (kPrivateId, &obj), kInternalError);
    EXPECT_EQ (obj, nullptr);
    fake.fake.throwing = false;
    processor->release();
    connection->release();
}

// A block that throws on every call must not fill the host's log.
TEST_F (Vst3Guard, NotesOnlyTheFirstThrowAtEachCall)
{
    auto* processor = ask<Vst::IAudioProcessor> (guard, Vst::IAudioProcessor::iid);
    ASSERT_NE (processor, nullptr);
    Vst::ProcessData data {};
    // Switched on only after the processor was obtained, because the fake's queryInterface throws
    // under the same switch.
    fake.fake.throwing = true;
    testing::internal::CaptureStderr();
    for (int block = 0; block < 100; ++block)
        processor->process (data);
    // A different call from process, so it gets a note of its own. Coming after the hundred
    // blocks, its line is the last in the log.
    guard->setIoMode (Vst::kSimple);
    const auto log = testing::internal::GetCapturedStderr();
    fake.fake.throwing = false;
    processor->release();

    std::vector<std::string> lines;
    // Collects text that ends in a newline: "a\nb\n" gives "a" and "b", and the search from
    // position 4 then finds nothing and stops.
    for (size_t from = 0, to; (to = log.find ('\n', from)) != std::string::npos; from = to + 1)
        lines.push_back (log.substr (from, to - from));
    // This run's first process() may have been noted by the test before; setIoMode never was.
    ASSERT_LE (lines.size(), 2u) << log;
    // Has to stop the test on an empty log, since back() on an empty vector is undefined. A test
    // that makes setIoMode throw earlier in the same process would take away the line looked for
    // below.
    ASSERT_GE (lines.size(), 1u);
    EXPECT_NE (lines.back().find ("setIoMode"), std::string::npos) << lines.back();
    EXPECT_NE (lines.back().find ("the fake was told to throw"), std::string::npos) << lines.back();
}

// A host may ask any of the guard's interfaces for any other and must meet one object; an
// interface the wrapped object lacks is not offered, and every reference given is taken back.
TEST_F (Vst3Guard, AnswersForOneObjectAndCountsItsReferences)
{
    auto* processor = ask<Vst::IAudioProcessor> (guard, Vst::IAudioProcessor::iid);
    ASSERT_NE (processor, nullptr);
    // The processor must be the guard's own and not the fake's, or calls on it would go round the
    // guard.
    EXPECT_NE (static_cast<void*> (processor), static_cast<void*> (static_cast<Vst::IAudioProcessor*> (&fake)));
    auto* back = ask<Vst::IComponent> (processor, Vst::IComponent::iid);
    EXPECT_EQ (back, guard);
    // A host compares FUnknown pointers to decide whether two interfaces belong to one object, so
    // both routes must lead to the same address.
    auto* identityFromComponent = ask<FUnknown> (guard, FUnknown::iid);
    auto* identityFromProcessor = ask<FUnknown> (processor, FUnknown::iid);
    EXPECT_EQ (identityFromComponent, identityFromProcessor);
    // The fake returns kNoInterface for this id, so the answer has to be the guard's own.
    auto* base = ask<IPluginBase> (processor, IPluginBase::iid);
    EXPECT_EQ (base, static_cast<IPluginBase*> (guard));

    EXPECT_EQ (ask<Vst::IUnitInfo> (guard, Vst::IUnitInfo::iid), nullptr);
    EXPECT_EQ (ask<FUnknown> (guard, kUnknownId), nullptr);
    // The framework's halves find each other through ids of their own: those reach the object.
    EXPECT_EQ (ask<char> (guard, kPrivateId), &fake.privateThing);

    // Five successful queries gave five references. The two null answers and the private char gave
    // none and are left out. The casts are there because the list needs one common type.
    for (auto* given : { static_cast<FUnknown*> (processor), static_cast<FUnknown*> (back), static_cast<FUnknown*> (base),
                         identityFromComponent, identityFromProcessor })
        given->release();
    // The count began at one, so a higher number shows that the guard holds further references of
    // its own on the fake while it lives.
    EXPECT_GT (fake.fake.references, 1);
    EXPECT_EQ (guard->release(), 0u);
    // The guard is gone after returning zero, so TearDown must not touch it.
    guard = nullptr;
    EXPECT_EQ (fake.fake.references, 0);
}

TEST_F (Vst3Guard, TheAudioCallAllocatesNothing)
{
    auto* processor = ask<Vst::IAudioProcessor> (guard, Vst::IAudioProcessor::iid);
    ASSERT_NE (processor, nullptr);
    Vst::ProcessData data {};
    // Opened after the query, so anything allocated while obtaining the processor is not counted.
    // The throw switch stays off, because raising an exception may itself allocate.
    const lumerand::test::AllocationScope scope;
    for (int block = 0; block < 1000; ++block)
        processor->process (data);
    EXPECT_EQ (scope.count(), 0u);
    processor->release();
}

// The wrapped view resizes itself and listens on the host's run loop through the guard's frame:
// the host sees its own view in the resize and a guarded handler on its loop, which it can call
// while the framework's handler throws.
TEST (Vst3GuardView, TheHostMeetsTheGuardedViewAndGuardedHandlers)
{
    // Both are declared before the guarded view and live on the stack, so they outlast its last
    // release near the end of the test.
    FakeView fake;
    HostFrame host;
    auto* view = vst3::guardView (&fake);
    ASSERT_EQ (view->setFrame (&host), kResultOk);
    ASSERT_NE (fake.frame, nullptr);
    // The wrapped view must hold a frame of the guard's and not the host's, since that is where
    // views and handlers are exchanged on the way out.
    EXPECT_NE (fake.frame, static_cast<IPlugFrame*> (&host));

    ASSERT_EQ (view->attached (nullptr, kPlatformTypeX11EmbedWindowID), kResultOk);
    // FakeView passed its own address to resizeView, so finding the guard here shows that the
    // frame replaced it.
    EXPECT_EQ (host.resizedView, view);
    ASSERT_EQ (host.handlers.size(), 1u);
    EXPECT_NE (host.handlers[0], static_cast<Linux::IEventHandler*> (&fake.handler));
    // Plays the host's loop. The fake's handler throws on this call, so merely getting to the next
    // line shows the exception was held back, and the count of 1 shows the call was passed on.
    host.handlers[0]->onFDIsSet (7);
    EXPECT_EQ (fake.handler.calls, 1);

    // With the switch on, removal reports failure although the handler was already unregistered.
    // The empty list also shows that the guard turned the fake's handler back into the pointer the
    // host had been given.
    fake.fake.throwing = true;
    EXPECT_EQ (view->removed(), kInternalError);
    EXPECT_TRUE (host.handlers.empty());
    ViewRect size {};
    EXPECT_EQ (view->getSize (&size), kInternalError);
    EXPECT_EQ (view->onKeyDown (u'a', 0, 0), kInternalError);
    fake.fake.throwing = false;

    // FakeView answers only FUnknown and IPlugView, so the guard must not offer content scaling on
    // its behalf.
    EXPECT_EQ (ask<IPlugViewContentScaleSupport> (view, IPlugViewContentScaleSupport::iid), nullptr);
    EXPECT_EQ (view->setFrame (nullptr), kResultOk);
    // Zero means that no query or callback above left a reference on the guard, and the fake's
    // count then shows that the guard gave back what it held.
    EXPECT_EQ (view->release(), 0u);
    EXPECT_EQ (fake.fake.references, 0);
}
