/*
 * Drives the engine's control tick without real audio: a test writes a scene into the parameter
 * block, lets the tick run, and reads back ramp targets, early frames, tank settings and cue
 * figures. The rig stands in for the renderer by stepping the ramps and the early field one
 * control block per tick, so glides and crossfades progress as they would in playback. A snap
 * resets the engine and puts the scene in place at once; a plain tick takes it over from the state
 * before, with its glides and waits. Much of what is checked is timing, so the number and order of
 * these calls matter.
 */
#include "tests/dsp/DepthEngineProbe.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

using namespace lumerand::dsp;

namespace
{
// An engine driven tick by tick, with the little the renderer does between ticks: the ramps
// advance by a control block and an active early field renders (silence) so its crossfades end.
struct Rig
{
    // Members are initialised in the order written: engine has to stay above e, and e above ramps,
    // which takes addresses through it.
    std::unique_ptr<DepthEngineProbe> engine = std::make_unique<DepthEngineProbe>();
    DepthEngineProbe& e = *engine;
    std::vector<float> silence, roomL, roomR;

    // The buffers are sized after prepare(), because the control block depends on the rate (1024
    // samples at 192 kHz). A test that prepares the engine again at another rate has to resize all
    // three itself.
    explicit Rig (double rate = 48000.0)
    {
        e.prepare (rate, 256);
        silence.assign ((size_t) e.controlBlock, 0.0f);
        roomL = roomR = silence;
    }

    // The ramps that advance() steps. One left out of this list would stand still here, and a test
    // that waits for its glide would fail.
    GainRamp* ramps[13] = { &e.directLeft[0], &e.directLeft[1], &e.directRight[0], &e.directRight[1], &e.earlyGain,
                            &e.tailGain[0], &e.tailGain[1], &e.monitorDirect, &e.monitorRoom, &e.monitorMono,
                            &e.bypassMix, &e.arrayMixSame, &e.arrayMixCross };

    // Steps sample by sample instead of assigning the end value, so a ramp carries the rounding of
    // its sum. That is why the end of a glide is compared with a small tolerance before a tick has
    // put the ramp to rest.
    void advance()
    {
        for (GainRamp* r : ramps)
            for (int i = 0; i < e.controlBlock; ++i)
                r->next();
        // The crossfade is used up by rendered samples. Without this call crossfading() would stay
        // true, and room and array changes would go on waiting for it.
        if (e.earlyActive)
            e.earlyField.render (silence.data(), nullptr, roomL.data(), roomR.data(), e.controlBlock);
    }

    // The tick comes first, then the ramps: after tick (n) the targets are those of the last tick
    // and the ramps have already run one block towards them. Tests that need the state between the
    // two call controlTick() and advance() separately.
    void tick (int count = 1)
    {
        for (int i = 0; i < count; ++i)
        {
            e.controlTick();
            advance();
        }
    }

    /** Jumps to the scene in the parameter block, as the first tick after a reset does. */
    void snap()
    {
        // The tests write the parameters and inputChannels before they snap, so reset() has to
        // leave both as they are.
        e.reset();
        tick();
    }
};

// Field by field: taps carry padding bytes.
bool sameFrame (const EarlyField::Frame& a, const EarlyField::Frame& b)
{
    // The count is compared first, and it bounds the loop below: slots past it are not part of the
    // frame, and what is left in them must not make equal frames differ. The comparisons are
    // exact, since equal scenes are expected to give the same bits.
    if (a.count != b.count)
        return false;
    for (int i = 0; i < a.count; ++i)
    {
        const EarlyTap &x = a.taps[i], &y = b.taps[i];
        if (x.key != y.key || x.delay != y.delay || x.gain != y.gain || x.bus != y.bus || x.channel != y.channel)
            return false;
    }
    for (int k = 0; k < EarlyField::kBuses; ++k)
        if (a.bus[k].lowShelfDb != b.bus[k].lowShelfDb || a.bus[k].highShelfDb != b.bus[k].highShelfDb
            || a.bus[k].airDb != b.bus[k].airDb)
            return false;
    return true;
}

// Both halves are needed. A zero step alone could be a ramp that stopped short of its target; a
// value on the target alone could be a ramp that leaves it again with the next sample.
bool resting (const GainRamp& r) { return r.step == 0.0f && r.value == r.target; }
} // namespace

// Goes through the modes twice: once by a snap, where the three gains are in place after one tick,
// and once by a change from another mode, where they glide.
TEST (ControlTick, MonitorModesSetTheirTargetsAndRestAfterFourBlocks)
{
    struct Case
    {
        int mode;
        float direct, room, mono;
    };
    // Columns are mode, direct, room, mono. Modes 5, 7 and -1 have no setting of their own and
    // give the gains of mode 0.
    const Case cases[] = { { 0, 1, 1, 0 }, { 1, 1, 1, 1 }, { 2, 0, 1, 0 }, { 3, 1, 0, 0 },
                           { 4, 0, 0, 0 }, { 5, 1, 1, 0 }, { 7, 1, 1, 0 }, { -1, 1, 1, 0 } };
    Rig rig;
    DepthEngineProbe& e = rig.e;
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.mode);
        // First tick: the mode is in place at once.
        e.params.monitor = c.mode;
        rig.snap();
        for (const GainRamp* r : { &e.monitorDirect, &e.monitorRoom, &e.monitorMono })
            EXPECT_TRUE (resting (*r) && r->out == r->value);
        EXPECT_EQ (e.monitorDirect.target, c.direct);
        EXPECT_EQ (e.monitorRoom.target, c.room);
        EXPECT_EQ (e.monitorMono.target, c.mono);

        // From another mode, a change ramps over four blocks and then rests on its targets.
        e.params.monitor = c.mode == 4 ? 0 : 4;
        rig.snap();
        const float from = e.monitorDirect.target;
        e.params.monitor = c.mode;
        rig.tick();
        EXPECT_EQ (e.monitorDirect.target, c.direct);
        EXPECT_EQ (e.monitorRoom.target, c.room);
        EXPECT_EQ (e.monitorMono.target, c.mono);
        // The step spreads the whole way over four blocks. From mode 4 to mode 0 the direct gain
        // goes from 0 to 1, so one block covers a quarter; to mode 2 it stays at 0 and the step is
        // 0.
        EXPECT_EQ (e.monitorDirect.step * (float) (4 * e.controlBlock), c.direct - from);
        rig.tick (3);
        // Four ticks have run and the ramps have covered their way, but the countdown still holds
        // one block. The fifth tick uses it up and sets the ramps to rest, so a glide of four
        // blocks takes five ticks to finish.
        EXPECT_EQ (e.monitorCountdown, e.controlBlock);
        rig.tick();
        for (const GainRamp* r : { &e.monitorDirect, &e.monitorRoom, &e.monitorMono })
            EXPECT_TRUE (resting (*r));
        EXPECT_NEAR (e.monitorDirect.value, c.direct, 1e-6);
    }
}

TEST (ControlTick, AMonitorChangeMidGlideTurnsRoundWithoutAJump)
{
    Rig rig;
    DepthEngineProbe& e = rig.e;
    e.params.monitor = 4;
    rig.snap();
    e.params.monitor = 0;
    // Two of the four blocks have run, so the direct gain is half way from 0 to 1.
    rig.tick (2);
    const float halfway = e.monitorDirect.value;
    ASSERT_NEAR (halfway, 0.5f, 1e-4);

    e.params.monitor = 4;
    // The tick runs here without advance(), so the value can be compared exactly before the ramp
    // takes its first step back. The advance() that follows completes this tick, and with four
    // more the new glide has its five.
    e.controlTick();
    EXPECT_EQ (e.monitorDirect.value, halfway);
    EXPECT_EQ (e.monitorDirect.target, 0.0f);
    rig.advance();
    rig.tick (4);
    EXPECT_TRUE (resting (e.monitorDirect));
    EXPECT_NEAR (e.monitorDirect.value, 0.0f, 1e-6);
}

TEST (ControlTick, BypassChangesAreTakenNoSoonerThanFourTicksApart)
{
    Rig rig;
    DepthEngineProbe& e = rig.e;
    // Starts bypassed and at rest with a mix of 1, so that switching bypass off begins a falling
    // crossfade.
    e.params.bypass = true;
    rig.snap();
    EXPECT_TRUE (resting (e.bypassMix) && e.bypassMix.out == 1.0f);

    e.params.bypass = false;
    rig.tick();
    EXPECT_EQ (e.bypassMix.target, 0.0f);
    EXPECT_LT (e.bypassMix.step, 0.0f);

    // The host toggles back at once: the crossfade runs its four blocks first.
    e.params.bypass = true;
    // With the tick above, these three make up the four blocks of the fade to 0. The parameter
    // already asks for bypass again, yet the target has to stay at 0; the fifth tick takes the
    // change and turns the ramp upward.
    for (int i = 0; i < 3; ++i)
    {
        rig.tick();
        EXPECT_EQ (e.bypassMix.target, 0.0f) << "tick " << i;
    }
    EXPECT_NEAR (e.bypassMix.value, 0.0f, 1e-6);
    rig.tick();
    EXPECT_EQ (e.bypassMix.target, 1.0f);
    EXPECT_GT (e.bypassMix.step, 0.0f);

    // Left alone, the ramp comes to rest on its target.
    rig.tick (4);
    EXPECT_TRUE (resting (e.bypassMix));
    EXPECT_EQ (e.bypassMix.value, 1.0f);
}

TEST (ControlTick, OutOfRangeRoomsAndArraysRenderTheFirstOnes)
{
    Rig rig;
    DepthEngineProbe& e = rig.e;
    e.params.x = 0.4f;
    e.params.room = 0;
    e.params.array = 0;
    rig.snap();
    // A copy, not a reference: the engine's own frame is rewritten by each snap below.
    const EarlyField::Frame expected = e.frame;

    // Past the last room and array, below the first, and the last slot of the "room" parameter.
    const int outsideRooms[] = { rooms::kCount + 1, rooms::kCount, -1, 15 };
    const int outsideArrays[] = { arrays::kCount + 2, arrays::kCount, -2, 0 };
    // Rooms and arrays are paired by index, so both can be out of range in the same scene. The
    // last pair joins room 15 with the valid array 0.
    for (int i = 0; i < 4; ++i)
    {
        SCOPED_TRACE (i);
        e.params.room = outsideRooms[i];
        e.params.array = outsideArrays[i];
        rig.snap();
        EXPECT_EQ (e.model.room, 0);
        EXPECT_EQ (e.cues.room, 0);
        EXPECT_EQ (e.appliedArray, 0);
        EXPECT_EQ (e.cues.array, 0);
        EXPECT_TRUE (sameFrame (e.frame, expected));
    }
}

TEST (ControlTick, CueFiguresOfTheTrackingRoom)
{
    Rig rig;
    DepthEngineProbe& e = rig.e;
    e.params.seat = 0.3f;

    struct Case
    {
        float x, z, aim;
        double distanceGainDb, facingDb;
    };
    // In amplitude, -5.10 dB is about 0.556 and -9.22 dB about 0.346. Turning the source takes its
    // facing figure to a half at aim 0.5 (-6.02 dB) and a tenth at aim 1 (-20 dB), while the
    // distance gain at the same depth stays at -5.10 dB.
    const Case cases[] = {
        { 0.0f, 0.0f, 0.0f, 0.0, 0.0 },   { 0.0f, 0.5f, 0.0f, -5.10, 0.0 }, { 0.0f, 1.0f, 0.0f, -9.22, 0.0 },
        { 0.0f, 0.5f, 0.5f, -5.10, -6.02 }, { 0.0f, 0.5f, 1.0f, -5.10, -20.0 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "z " << c.z << " aim " << c.aim);
        e.params.x = c.x;
        e.params.z = c.z;
        e.params.aim = c.aim;
        rig.snap();
        EXPECT_NEAR (e.cues.distanceGainDb, c.distanceGainDb, 0.01);
        EXPECT_NEAR (e.cues.facingDb, c.facingDb, 0.01);
        // The shelf is an identity exactly when the source faces forward: aim 0 has to leave it
        // out, and the other aims in the table have to put it in.
        EXPECT_EQ (e.directShelf[0].isIdentity(), c.aim == 0.0f);
        // Beyond the reference distance the direct path loses air and bass; not in front of it.
        if (c.z == 0.0f)
        {
            EXPECT_EQ (e.cues.airLossDb, 0.0);
            EXPECT_EQ (e.cues.proximityDb, 0.0);
            EXPECT_TRUE (e.directAir[0].isIdentity() && e.directBass[0].isIdentity());
        }
        else
        {
            EXPECT_GT (e.cues.airLossDb, 0.0);
            EXPECT_LT (e.cues.proximityDb, -0.5);
        }
        EXPECT_GT (e.cues.firstReflectionMs, 0.0);
        EXPECT_EQ (e.cues.appliedPreDelayMs, 0.0);
        EXPECT_GT (e.cues.tapCount, 0);
        EXPECT_GT (e.cues.markCount, 0);
    }
}

TEST (ControlTick, PreDelayMovesTheEarlyTapsAndTheTankInputAndFadesOutWithDepth)
{
    Rig rig;
    DepthEngineProbe& e = rig.e;
    struct Case
    {
        float z, preDelayMs;
        double appliedMs;
    };
    // At the front 20 ms is applied in full, and 45 ms is held to 30 ms. At z 0.3 half of the 20
    // ms is left, and at z 0.7 nothing.
    const Case cases[] = { { 0.0f, 20.0f, 20.0 }, { 0.3f, 20.0f, 10.0 }, { 0.0f, 45.0f, 30.0 }, { 0.7f, 20.0f, 0.0 } };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "z " << c.z << " pre-delay " << c.preDelayMs);
        e.params.z = c.z;
        e.params.preDelayMs = 0.0f;
        rig.snap();
        // Both figures are first read at the same depth with no pre-delay, so the differences
        // below hold the pre-delay alone and not the delay that comes with the position.
        const double first = e.cues.firstReflectionMs;
        const int tankDelay = e.tankDelayTo;
        e.params.preDelayMs = c.preDelayMs;
        rig.snap();
        EXPECT_NEAR (e.cues.appliedPreDelayMs, c.appliedMs, 1e-9);
        EXPECT_NEAR (e.cues.firstReflectionMs - first, c.appliedMs, 1e-9);
        // The tank input has to move by the same time as the early taps, or the tail would drift
        // against them. At 48 kHz there are 48 samples per millisecond: 10 ms is 480 samples and
        // 30 ms is 1440.
        EXPECT_EQ (e.tankDelayTo - tankDelay, (int) std::lround (c.appliedMs * 48.0));
        EXPECT_EQ (e.cues.tankDelaySamples, e.tankDelayTo);
    }
}

TEST (ControlTick, AboveNinetySixKilohertzTheDistanceFilterRunsInDoublePrecision)
{
    Rig low (48000.0), high (192000.0);
    for (Rig* r : { &low, &high })
    {
        r->e.params.z = 1.0f;
        r->snap();
    }
    // At either rate one of the two bass filters works and the other is an identity. With both in
    // the path the bass loss would be applied twice, with neither it would be missing.
    EXPECT_FALSE (low.e.directBass[0].isIdentity());
    EXPECT_TRUE (low.e.directBassPrecise[0].isIdentity());
    EXPECT_TRUE (high.e.directBass[0].isIdentity());
    EXPECT_FALSE (high.e.directBassPrecise[0].isIdentity());
    EXPECT_EQ (high.e.controlBlock, 1024);
    // The same analogue filter at either rate: the same bass loss and loudness figures.
    EXPECT_LT (low.e.cues.proximityDb, -1.0);
    EXPECT_NEAR (high.e.cues.proximityDb, low.e.cues.proximityDb, 0.05);
    EXPECT_NEAR (high.e.cues.drrDb, low.e.cues.drrDb, 0.5);
}

TEST (ControlTick, RoomAmountSetsTheRoomEnergyAtTheFrontCentre)
{
    // At the reference position with trims at 0 dB, the room carries amount³ of the direct energy:
    // early and late together, or early alone in eco. Eco sends nothing to the tanks.
    Rig rig;
    DepthEngineProbe& e = rig.e;
    e.params.x = 0.0f;
    e.params.z = 0.0f;
    e.params.amount = 0.5f;
    // 30 log10 of the amount is its cube in decibels of energy: 0.5 cubed is 0.125, which is -9.03
    // dB.
    const double expectedDb = 30.0 * std::log10 (0.5);

    e.params.eco = 0;
    rig.snap();
    // Early and late energies add as powers, so both levels leave the decibel scale before the
    // sum. The direct path is at 0 dB here, so the direct-to-room ratio is the same figure with
    // its sign turned, +9.03 dB.
    const double roomDb = 10.0 * std::log10 (std::pow (10.0, e.cues.earlyLevelDb / 10.0) + std::pow (10.0, e.cues.tailLevelDb / 10.0));
    EXPECT_NEAR (roomDb, expectedDb, 1e-6);
    EXPECT_NEAR (e.cues.drrDb, -expectedDb, 1e-6);
    EXPECT_GT (e.cues.tailSend[0], 0.0);
    EXPECT_GT (e.tailGain[0].target, 0.0f);

    e.params.eco = 1;
    // A tick without a reset: eco has to take effect at once in a running engine. The early part
    // now carries the -9.03 dB by itself, and -200 dB is the figure the silent tail reports.
    rig.tick();
    EXPECT_NEAR (e.cues.earlyLevelDb, expectedDb, 1e-6);
    EXPECT_EQ (e.cues.tailLevelDb, -200.0);
    EXPECT_EQ (e.cues.tailSend[0], 0.0);
    EXPECT_EQ (e.cues.tailSend[1], 0.0);
    EXPECT_EQ (e.tailGain[0].target, 0.0f);
    EXPECT_NEAR (e.cues.drrDb, -e.cues.earlyLevelDb, 1e-6);
}

TEST (ControlTick, TrimsAtOrBelowMinus30SwitchTheirPartOff)
{
    struct Case
    {
        float erTrim, tailTrim;
        bool earlyOn, tailOn;
    };
    // The limit itself counts as off: -30 silences a part and -29.9 leaves it sounding. The first
    // four rows also show that one trim does not switch the other part.
    const Case cases[] = { { -30.0f, 0.0f, false, true }, { -45.0f, 0.0f, false, true }, { 0.0f, -30.0f, true, false },
                           { -29.9f, -29.9f, true, true }, { -30.0f, -30.0f, false, false } };
    Rig rig;
    DepthEngineProbe& e = rig.e;
    e.params.z = 0.6f;
    for (const Case& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.erTrim << " / " << c.tailTrim);
        e.params.erTrim = c.erTrim;
        e.params.tailTrim = c.tailTrim;
        rig.snap();
        EXPECT_EQ (e.earlyGain.target > 0.0f, c.earlyOn);
        EXPECT_EQ (e.cues.earlyLevelDb > -200.0, c.earlyOn);
        EXPECT_EQ (e.tailGain[0].target > 0.0f, c.tailOn);
        EXPECT_EQ (e.cues.tailLevelDb > -200.0, c.tailOn);
    }
}

TEST (ControlTick, LevelLockKeepsTheFrontCentreLoudness)
{
    Rig rig;
    DepthEngineProbe& e = rig.e;
    e.params.levelLock = true;
    e.params.x = 0.0f;
    e.params.z = 0.0f;
    rig.snap();
    EXPECT_NEAR (e.cues.levelLockDb, 0.0, 1e-9);
    // Kept as the reference for the direct gain. x stays at 0 in the loop below, so the pan is the
    // same in both readings and cancels in their ratio.
    const float frontGain = e.directLeft[0].target;

    // Moving back raises the makeup step by step, never beyond +24 dB.
    double previous = e.cues.levelLockDb;
    // Each depth is reached by a snap, so the makeup is compared at its settled value and not in
    // mid-glide. The small allowance on the lower bound is for rounding.
    for (int i = 1; i <= 10; ++i)
    {
        e.params.z = 0.1f * (float) i;
        rig.snap();
        EXPECT_GE (e.cues.levelLockDb, previous - 1e-9) << "z " << e.params.z;
        EXPECT_LE (e.cues.levelLockDb, 24.0);
        previous = e.cues.levelLockDb;
    }
    EXPECT_GT (previous, 3.0);
    // The makeup is applied to the direct path: the direct level falls by less than the distance.
    EXPECT_NEAR (20.0 * std::log10 (e.directLeft[0].target / frontGain), e.cues.distanceGainDb + e.cues.levelLockDb, 1e-3);

    // Far beyond the usual range the makeup stops at +24 dB.
    e.params.room = 5;
    e.params.seat = 0.0f;
    e.params.z = 1.0f;
    e.params.amount = 0.0f;
    e.params.air = 2.0f;
    e.params.aim = 1.0f;
    rig.snap();
    EXPECT_LE (e.cues.levelLockDb, 24.0);

    // Switched off, the makeup fades to nothing with its smoother.
    e.params.room = 0;
    e.params.seat = 0.3f;
    e.params.amount = 0.2f;
    e.params.air = 1.0f;
    e.params.aim = 0.0f;
    rig.snap();
    const double locked = e.cues.levelLockDb;
    e.params.levelLock = false;
    // One tick has to land strictly between the old makeup and none, which shows that it glides.
    // After 40 more the figure is exactly 0, so the smoother has to arrive on its target and not
    // just come close.
    rig.tick();
    EXPECT_GT (e.cues.levelLockDb, 0.0);
    EXPECT_LT (e.cues.levelLockDb, locked);
    rig.tick (40);
    EXPECT_EQ (e.cues.levelLockDb, 0.0);
}

TEST (ControlTick, ReferencePassRunsOnlyWhenItsInputsChange)
{
    Rig rig;
    DepthEngineProbe& e = rig.e;
    rig.snap();
    // The counter starts from the single pass of the first snap. The checks that follow compare
    // against it, so a scene that needed further passes to settle would spoil them.
    ASSERT_EQ (e.referencePasses, 1);

    // Position alone, however long it glides, never repeats the pass.
    for (int i = 0; i < 50; ++i)
    {
        e.params.x = std::sin (0.3 * i);
        e.params.z = 0.5f + 0.5f * (float) std::cos (0.2 * i);
        rig.tick();
    }
    EXPECT_EQ (e.referencePasses, 1);
    // So does the width of a mono source, which does not exist.
    e.params.width = 0.3f;
    rig.tick (5);
    EXPECT_EQ (e.referencePasses, 1);

    struct Change
    {
        const char* name;
        void (*apply) (DepthEngineProbe::Params&);
    };
    // The changes add up: a row alters one parameter on top of those before it, and nothing is put
    // back. Each value has to differ from the one in force, or no pass would be due.
    const Change changes[] = {
        { "seat", [] (DepthEngineProbe::Params& p) { p.seat = 0.8f; } },
        { "aim", [] (DepthEngineProbe::Params& p) { p.aim = 0.4f; } },
        { "air", [] (DepthEngineProbe::Params& p) { p.air = 1.5f; } },
        { "size", [] (DepthEngineProbe::Params& p) { p.size = 1.2f; } },
        { "brightness", [] (DepthEngineProbe::Params& p) { p.bright = -0.5f; } },
        { "array", [] (DepthEngineProbe::Params& p) { p.array = 2; } },
        { "eco", [] (DepthEngineProbe::Params& p) { p.eco = 1; } },
        { "room", [] (DepthEngineProbe::Params& p) { p.room = 3; } },
    };
    for (const Change& c : changes)
    {
        const int64_t before = e.referencePasses;
        c.apply (e.params);
        rig.tick();
        // More than, not exactly one more: a parameter that glides changes the inputs over several
        // ticks and may repeat the pass in each. Once it has settled, the count has to stand
        // still.
        EXPECT_GT (e.referencePasses, before) << c.name;
        rig.tick (200); // the glide settles
        const int64_t settled = e.referencePasses;
        rig.tick (5);
        EXPECT_EQ (e.referencePasses, settled) << c.name;
    }

    // Width counts once the source is stereo.
    e.inputChannels = 2;
    // The change of channel count is taken in by a snap before the count is read, so the pass seen
    // below comes from the width alone.
    rig.snap();
    const int64_t before = e.referencePasses;
    e.params.width = 0.9f;
    rig.tick();
    EXPECT_GT (e.referencePasses, before);
}

TEST (ControlTick, IdenticalScenesGiveIdenticalFrames)
{
    // One engine wanders through other scenes first; the other jumps straight to the scene.
    Rig wandering, direct;
    // Leaves gliding values, arrays and frames of other scenes behind. x runs from -1 to 1.03 and
    // z from 0 to 0.87, with a new array index on each tick.
    wandering.snap();
    for (int i = 0; i < 30; ++i)
    {
        wandering.e.params.x = -1.0f + 0.07f * (float) i;
        wandering.e.params.z = 0.03f * (float) i;
        wandering.e.params.array = i % arrays::kCount;
        wandering.tick();
    }
    for (Rig* r : { &wandering, &direct })
    {
        r->e.inputChannels = 2;
        r->e.params.x = 0.25f;
        r->e.params.z = 0.4f;
        r->e.params.width = 0.6f;
        r->e.params.array = 1;
        r->e.params.room = 2;
        // The snap has to clear that history completely. The comparisons below are exact, so even
        // a trace left in a smoother would show.
        r->snap();
    }
    const EarlyField::Frame& a = wandering.e.frame;
    const EarlyField::Frame& b = direct.e.frame;
    ASSERT_GT (a.count, 0);
    EXPECT_TRUE (sameFrame (a, b));
    // Keys rise strictly, so the taps are in order and no key occurs twice in a frame.
    for (int i = 1; i < a.count; ++i)
        ASSERT_LT (a.taps[i - 1].key, a.taps[i].key);
    const DepthEngineProbe::Cues& ca = wandering.e.cues;
    const DepthEngineProbe::Cues& cb = direct.e.cues;
    EXPECT_EQ (ca.levelLockDb, cb.levelLockDb);
    EXPECT_EQ (ca.drrDb, cb.drrDb);
    EXPECT_EQ (ca.earlyLevelDb, cb.earlyLevelDb);
    EXPECT_EQ (ca.tailLevelDb, cb.tailLevelDb);
    EXPECT_EQ (ca.firstReflectionMs, cb.firstReflectionMs);
    EXPECT_EQ (ca.markCount, cb.markCount);
    for (int m = 0; m < ca.markCount; ++m)
        EXPECT_EQ (ca.markLevelDb[m], cb.markLevelDb[m]);
}

TEST (ControlTick, ArrayMixGlidesOverEightBlocksWhateverTheTicksBetween)
{
    Rig rig;
    DepthEngineProbe& e = rig.e;
    e.params.array = 0;
    rig.snap();
    e.earlyActive = true; // the early field now crossfades on every hand-over
    const float from = e.arrayMixSame.value;

    e.params.array = 1;
    rig.tick();
    ASSERT_EQ (e.appliedArray, 1);
    // One block has already been rendered inside tick() and the crossfade still runs: an array
    // change takes a longer one than the single block of a plain move.
    ASSERT_TRUE (e.earlyField.crossfading());
    const float to = e.arrayMixSame.target;
    const float step = e.arrayMixSame.step;
    ASSERT_NE (from, to);
    EXPECT_NEAR (step * (float) (8 * e.controlBlock), to - from, 1e-6);
    // Still the full length after a tick, because the rig steps the ramps and the early field but
    // does not run these filters.
    EXPECT_EQ (e.arrayFilters[0].remaining, 8 * e.controlBlock);

    // Changed ticks (the source moves) and quiet ones alternate; the glide keeps its pace.
    for (int i = 1; i < 8; ++i)
    {
        // The odd ticks move the source, four times in all; the even ones change nothing. Neither
        // kind may start the ramp afresh, since a new step worked out from the remaining way would
        // change the pace or stretch the glide.
        if (i % 2 == 1)
            e.params.x += 0.05f;
        rig.tick();
        EXPECT_EQ (e.arrayMixSame.target, to) << "tick " << i;
        EXPECT_EQ (e.arrayMixSame.step, step) << "tick " << i;
        EXPECT_NE (e.arrayMixSame.value, to) << "tick " << i;
    }
    // Ticks one to eight have run the eight blocks, and the value so far is a sum of steps. The
    // ninth tick puts it exactly on the target and clears the step.
    rig.tick();
    EXPECT_TRUE (resting (e.arrayMixSame));
    EXPECT_TRUE (resting (e.arrayMixCross));
    EXPECT_EQ (e.arrayMixSame.value, to);

    // The same array later is not ramped again.
    e.params.x = -0.3f;
    rig.tick();
    EXPECT_TRUE (resting (e.arrayMixSame));
}

TEST (ControlTick, RoomAndArrayChangesWaitForARunningCrossfade)
{
    Rig rig;
    DepthEngineProbe& e = rig.e;
    rig.snap();
    e.earlyActive = true;

    e.params.x = 0.5f;
    e.controlTick(); // starts a one-block crossfade, not yet rendered
    ASSERT_TRUE (e.earlyField.crossfading());
    e.params.room = 4;
    e.params.array = 2;
    // No block has been rendered since the last tick, so the crossfade is still open. The new room
    // and array stay pending in the parameters and are not lost: the next tick after advance()
    // takes both together.
    e.controlTick();
    EXPECT_EQ (e.appliedRoom, 0);
    EXPECT_EQ (e.appliedArray, 0);

    rig.advance(); // the crossfade ends
    rig.tick();
    EXPECT_EQ (e.appliedRoom, 4);
    EXPECT_EQ (e.model.room, 4);
    EXPECT_EQ (e.appliedArray, 2);
    // A room or array change fades over eight blocks, against one for a change of position.
    EXPECT_EQ (e.earlyField.fadeLength(), 8 * e.controlBlock);
}

TEST (ControlTick, TanksFollowRoomSizeAndBrightness)
{
    Rig rig;
    DepthEngineProbe& e = rig.e;
    rig.snap();
    EXPECT_EQ (e.tankRoom, 0);
    EXPECT_EQ (e.tankDelayFrom, e.tankDelayTo);
    EXPECT_EQ (e.cues.tankDelaySamples, e.tankDelayTo);

    // With the tail idle the new room is loaded at once.
    e.params.room = 1;
    rig.tick();
    EXPECT_EQ (e.tankRoom, 1);
    EXPECT_EQ (e.tankFadeState, 0);

    // A glide of size and brightness retunes the same tanks, tick by tick.
    e.params.size = 1.3f;
    e.params.bright = 0.5f;
    rig.tick();
    EXPECT_EQ (e.tankSizeBright[0], e.model.size);
    EXPECT_EQ (e.tankSizeBright[1], e.model.bright);
    EXPECT_GT (e.model.size, 1.0);
    // Strictly between the old and the new size: after one tick the model is still gliding, and
    // the tanks follow this smoothed value and not the parameter.
    EXPECT_LT (e.model.size, 1.3);
    // The tank input delay follows the larger room through a one-block change.
    EXPECT_EQ (e.tankDelayFade, e.controlBlock);
    EXPECT_GT (e.tankDelayTo, e.tankDelayFrom);

    // With the tail sounding, a room change fades the old tail out first.
    e.tailActive = true;
    e.params.room = 5;
    rig.tick();
    EXPECT_EQ (e.appliedRoom, 5);
    // The early part already uses room 5 while the tanks keep room 1 until their old tail has
    // faded. That takes 0.35 s, 16800 samples at 48 kHz, and the fade-in after it eight blocks.
    EXPECT_EQ (e.tankRoom, 1);
    EXPECT_EQ (e.tankFadeState, 1);
    EXPECT_EQ (e.tankFadeOutLength, (int) (0.35 * e.sampleRate));
    EXPECT_EQ (e.tankFadeInLength, 8 * e.controlBlock);
    // A further room change waits for that fade.
    e.params.room = 2;
    // The rig does not render the tanks, so their fade makes no progress and is still in its first
    // state here.
    rig.tick();
    EXPECT_EQ (e.appliedRoom, 5);
}

TEST (ControlTick, PansAreEqualPowerAndStereoChannelsSendToTheTanks)
{
    Rig rig;
    DepthEngineProbe& e = rig.e;
    e.params.z = 0.3f;
    for (float x : { -1.0f, -0.4f, 0.0f, 0.7f, 1.0f })
    {
        SCOPED_TRACE (x);
        e.params.x = x;
        rig.snap();
        const double l = e.directLeft[0].target, r = e.directRight[0].target;
        const double g = std::pow (10.0, e.cues.distanceGainDb / 20.0);
        // Equal power: the squares of the two gains add up to the square of the distance gain
        // wherever the source stands, so panning does not change the loudness.
        EXPECT_NEAR (l * l + r * r, g * g, 1e-6);
        // At x 0 the right gain may not exceed the left one, so the comparison has to be false
        // there.
        EXPECT_EQ (x > 0.0f, r > l);
        EXPECT_EQ (e.directLeft[1].target, 0.0f);
        EXPECT_EQ (e.tailGain[1].target, 0.0f);
        EXPECT_EQ (e.cues.pan[0], e.cues.pan[1]);
    }

    // Two channels at the centre spread to opposite sides: the first leans left, the second right,
    // and the second now sends to the tanks too.
    e.inputChannels = 2;
    e.params.x = 0.0f;
    e.params.width = 0.5f;
    rig.snap();
    EXPECT_LT (e.cues.pan[0], 0.0);
    EXPECT_GT (e.cues.pan[1], 0.0);
    EXPECT_GT (e.directLeft[0].target, e.directRight[0].target);
    EXPECT_GT (e.directRight[1].target, e.directLeft[1].target);
    EXPECT_GT (e.tailGain[1].target, 0.0f);
}

TEST (ControlTick, EnergyModelsOfTheDirectPathAndTheEarlyBuses)
{
    Rig rig;
    DepthEngineProbe& e = rig.e;
    const double airLoss = std::pow (10.0, -0.1); // 1 dB at 8 kHz

    struct Case
    {
        const char* name;
        double gain, airDbPerMetre, excess, ratio, facing;
        double low, mid, high; // expected energy at 63 Hz, 1 kHz and 8 kHz (−1: below the mid)
    };
    const Case cases[] = {
        { "flat", 1.0, 0.0, 0.0, 1.0, 1.0, 1.0, 1.0, 1.0 },
        { "gain", 0.5, 0.0, 0.0, 1.0, 1.0, 0.25, 0.25, 0.25 },
        { "air", 1.0, 0.1, 10.0, 1.0, 1.0, 1.0, -1.0, airLoss },
        { "far", 1.0, 0.0, 0.0, 3.0, 1.0, -1.0, -1.0, 1.0 },
        { "turned away", 1.0, 0.0, 0.0, 1.0, 0.1, 1.0, -1.0, -1.0 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.name);
        const DepthEngineProbe::Energies en = e.directEnergies (c.gain, c.airDbPerMetre, c.excess, c.ratio, c.facing);
        // The total is the squared gain alone. Air, bass loss and facing shape the bands but leave
        // it unchanged, also in the last three cases.
        EXPECT_DOUBLE_EQ (en.total, c.gain * c.gain);
        const double tol = 0.01 * c.gain * c.gain;
        if (c.low >= 0.0)
        {
            EXPECT_NEAR (en.band[0], c.low, tol);
        }
        else
        {
            EXPECT_LT (en.band[0], en.band[4]);
        }
        // A mid of -1 sets no figure for this band.
        if (c.mid >= 0.0)
        {
            EXPECT_NEAR (en.band[4], c.mid, tol);
        }
        if (c.high >= 0.0)
        {
            EXPECT_NEAR (en.band[7], c.high, tol);
        }
        else
        {
            EXPECT_LT (en.band[7], 0.02);
        }
    }

    // Early buses: each channel's energy passes its bus's tone; the total is read at 1 kHz.
    BusAcc acc[EarlyField::kBuses] {};
    EarlyBusSettings settings[EarlyField::kBuses] {};
    acc[0].channelEnergy[0] = 2.0;
    acc[3].channelEnergy[1] = 1.0;
    settings[0].lowShelfDb = -6.0f;
    settings[3].highShelfDb = -12.0f;
    DepthEngineProbe::Energies out[2];
    e.earlyEnergies (acc, settings, out);
    // Bus 0 feeds the first channel alone and bus 3 the second. The -6 dB low shelf turns 2.0 into
    // about 0.50 at 63 Hz and leaves 8 kHz as it was; the -12 dB high shelf turns 1.0 into about
    // 0.063 at 8 kHz.
    EXPECT_NEAR (out[0].band[0], 2.0 * std::pow (10.0, -0.6), 0.02);
    EXPECT_NEAR (out[0].band[7], 2.0, 0.01);
    EXPECT_NEAR (out[1].band[0], 1.0, 0.01);
    EXPECT_NEAR (out[1].band[7], std::pow (10.0, -1.2), 0.005);
    EXPECT_DOUBLE_EQ (out[0].total, out[0].band[4]);
    EXPECT_DOUBLE_EQ (out[1].total, out[1].band[4]);
}

TEST (ControlTick, AnEngineMovedToAnotherRateTicksAsAFreshOne)
{
    // The tick keeps figures that depend on the rate alone; an engine prepared again at another
    // rate (or whose rate is changed under it) must use the new rate's figures.
    const double rates[] = { 44100.0, 96000.0, 192000.0 };
    for (double rate : rates)
    {
        SCOPED_TRACE (rate);
        auto setScene = [] (DepthEngineProbe& e) {
            e.params.room = 3;
            e.params.x = -0.4f;
            e.params.aim = 0.3f;
            e.params.air = 1.5f;
            e.params.levelLock = true;
            e.inputChannels = 2;
        };
        Rig moved;
        setScene (moved.e);
        moved.snap();
        moved.e.prepare (rate, 256);
        // The control block may have grown with the rate, and advance() hands the early field a
        // whole block of these buffers. At their old size it would read and write past the end.
        moved.silence.assign ((size_t) moved.e.controlBlock, 0.0f);
        moved.roomL = moved.roomR = moved.silence;
        moved.snap();
        Rig fresh (rate);
        setScene (fresh.e);
        fresh.snap();

        EXPECT_TRUE (sameFrame (moved.e.frame, fresh.e.frame));
        EXPECT_EQ (moved.e.earlyGain.target, fresh.e.earlyGain.target);
        EXPECT_EQ (moved.e.tailGain[0].target, fresh.e.tailGain[0].target);
        EXPECT_EQ (moved.e.directLeft[0].target, fresh.e.directLeft[0].target);
        EXPECT_EQ (moved.e.cues.levelLockDb, fresh.e.cues.levelLockDb);
        EXPECT_EQ (moved.e.cues.drrDb, fresh.e.cues.drrDb);

        // Energy models asked between a rate change and the next tick.
        Rig other;
        setScene (other.e);
        other.snap();
        // The rate is written directly, with no prepare() and no tick, so figures kept from 48 kHz
        // are still in the engine when the energy models are asked. The choice of bass filter is
        // copied along, so that both engines model the same one.
        other.e.sampleRate = rate;
        other.e.preciseBass = fresh.e.preciseBass;
        const DepthEngineProbe::Energies a = other.e.directEnergies (0.7, 0.05, 3.0, 2.0, 0.4);
        const DepthEngineProbe::Energies b = fresh.e.directEnergies (0.7, 0.05, 3.0, 2.0, 0.4);
        for (int k = 0; k < DepthEngineProbe::kLoudBands; ++k)
            EXPECT_EQ (a.band[k], b.band[k]) << "band " << k;
        BusAcc acc[EarlyField::kBuses] {};
        acc[1].channelEnergy[0] = 1.0;
        acc[4].channelEnergy[1] = 0.5;
        EarlyBusSettings settings[EarlyField::kBuses] {};
        settings[1] = { -4.0f, 2.0f, 1.5f };
        settings[4] = { 3.0f, -9.0f, 0.25f };
        DepthEngineProbe::Energies ea[2], eb[2];
        other.e.earlyEnergies (acc, settings, ea);
        fresh.e.earlyEnergies (acc, settings, eb);
        for (int c = 0; c < 2; ++c)
            for (int k = 0; k < DepthEngineProbe::kLoudBands; ++k)
                EXPECT_EQ (ea[c].band[k], eb[c].band[k]) << "channel " << c << " band " << k;
    }
}

TEST (ControlTick, TicksNeverAllocate)
{
    Rig rig;
    DepthEngineProbe& e = rig.e;
    // The engine is built and prepared, and its first tick has run, before the counting scope
    // opens. What set-up allocates is not counted.
    rig.snap();
    e.earlyActive = true;
    lumerand::test::AllocationScope scope;
    // The parameters change with different periods, so the switches meet in many combinations and
    // some fall in the middle of a glide or fade.
    for (int i = 0; i < 400; ++i)
    {
        DepthEngineProbe::Params& p = e.params;
        p.x = (float) std::sin (0.05 * i);
        p.z = (float) (i % 100) / 100.0f;
        p.size = i % 40 < 20 ? 0.7f : 1.4f;
        p.bright = i % 60 < 30 ? -1.0f : 1.0f;
        // Every room and array, and one index past each table.
        p.room = (i / 50) % (rooms::kCount + 1);
        p.array = (i / 30) % (arrays::kCount + 1);
        p.eco = (i / 70) % 2;
        p.monitor = (i / 25) % 6;
        p.bypass = (i / 45) % 2 == 1;
        p.levelLock = (i / 35) % 2 == 1;
        p.preDelayMs = (float) (i % 31);
        e.tailActive = (i / 20) % 2 == 1;
        if (i == 200)
        {
            // Half way through, the source becomes stereo and the primed smoothers and the stored
            // reference key are dropped, so the next tick takes its first-run paths inside the
            // counted scope as well.
            e.inputChannels = 2;
            e.smoothersPrimed = false;
            e.referenceKeyValid = false;
        }
        rig.tick();
    }
    EXPECT_EQ (scope.count(), 0u);
}
