// The collision drawer in the stage window of a real track processor: two tracks fed the same
// noise at one place show a pair, APPLY moves one of them as one undo step, and Ctrl-Z in the
// window puts it back.

#include "tests/editor/EditorTestSupport.h"
#include "tests/editor/PeerInput.h"
#include "tests/editor/Screenshots.h"
#include "tests/support/Noise.h"
#include "ui/editor/EditorLayout.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace
{
/** The host's audio thread: one noise into every track, block after block, at the device's pace. */
class SameNoise
{
public:
    static constexpr int block = 256;

    explicit SameNoise (std::vector<LumerandAudioProcessor*> tracks)
    {
        // All tracks are prepared on the calling thread before the worker starts, so no block
        // reaches an unprepared one.
        for (auto* t : tracks)
            t->prepareToPlay (48000.0, block);
        // The list is captured by copy, since the parameter is gone once the constructor returns
        // while the thread runs on.
        worker = std::thread ([this, tracks] {
            juce::AudioBuffer<float> buffer (2, block);
            juce::MidiBuffer midi;
            for (uint32_t seed = 1; running; ++seed)
            {
                const auto samples = lumerand::test::noise (block, seed, 0.3f);
                for (auto* t : tracks)
                {
                    // Filled again for each track because processBlock works in place: the second
                    // track would otherwise get the first one's output.
                    for (int ch = 0; ch < 2; ++ch)
                        buffer.copyFrom (ch, 0, samples.data(), block);
                    t->processBlock (buffer, midi);
                }
                // 256 samples at 48 kHz last 5333 microseconds. The processing time comes on top,
                // so the pace is slightly slower than a device's.
                std::this_thread::sleep_for (std::chrono::microseconds (5333));
            }
        });
    }
    // The flag has to fall before the join, or the loop would not end. Destroying a thread that
    // was not joined would terminate the program.
    ~SameNoise()
    {
        running = false;
        worker.join();
    }

private:
    // Declared before worker, so it is already true when the thread first reads it.
    std::atomic<bool> running { true };
    std::thread worker;
};

class CollisionDrawerWindow : public lumerand::test::EditorTest
{
protected:
    LumerandAudioProcessor& track (const char* name, juce::uint32 colour)
    {
        auto& p = addProcessor();
        p.stageMember().autoPlacePending = false;
        p.stageMember().globalsPending = false;
        p.updateTrackProperties ({ name, juce::Colour (colour) });
        // Both tracks get this one place; it is what makes them collide and where the undo must
        // return to.
        setParameter (p, "x", 0.2f);
        setParameter (p, "z", 0.4f);
        return p;
    }

    static float raw (LumerandAudioProcessor& p, const char* id) { return p.parameters.getRawParameterValue (id)->load(); }

    /** A click at a point of the drawer, through the window's peer. */
    void click (juce::Point<float> inDrawer) { lumerand::test::click (*editor, inDrawer + editor->drawer.getPosition().toFloat()); }

    juce::Image shot() { return editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f); }
};
} // namespace

TEST_F (CollisionDrawerWindow, SameNoiseAtOnePlaceShowsAPairThatApplyPartsAndCtrlZRejoins)
{
    auto& bass = track ("Bass", 0xffe04040u);
    auto& keys = track ("Keys", 0xff40a0e0u);
    auto& e = openEditor (bass);
    e.setTopLeftPosition (0, 0);
    e.addToDesktop (0);
    e.setVisible (true);
    auto& drawer = e.drawer;

    ASSERT_TRUE (passUntil ([&] { return e.model.sources.size() == 2; }));
    // The condition is never met, so this simply lets 300 ms pass and gives a wrong pair the time
    // to show up.
    passUntil ([] { return false; }, std::chrono::milliseconds (300));
    EXPECT_EQ (drawer.collisionCount, 0) << "silent tracks mask nothing";

    const auto start = std::chrono::steady_clock::now();
    // Plays until the end of the test body, so the scores after the move and the undo are measured
    // on live sound.
    SameNoise noise ({ &bass, &keys });
    ASSERT_TRUE (passUntil ([&] { return drawer.collisionCount == 1; }, lumerand::test::kPatience));
    std::printf ("the pair showed %.3f s after the noise started\n",
                 std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());
    EXPECT_FALSE (drawer.rows.at (0).hasMove) << "folded, no moves are searched";
    EXPECT_TRUE (lumerand::test::writeScreenshot (shot(), "window_folded.png"));

    click ({ 100, 40 });
    ASSERT_TRUE (drawer.open);
    EXPECT_EQ (drawer.getBounds(), lumerand::ui::editor::layOutWindow (e.getWidth(), e.getHeight(), true).drawer);
    ASSERT_EQ (drawer.rows.size(), 1u);
    // A copy, because the drawer replaces its rows as it refreshes, and the old score and target
    // are needed after the move.
    const auto row = drawer.rows[0];
    ASSERT_TRUE (row.hasMove) << "opening searches the moves at once";
    EXPECT_TRUE (row.text.startsWith ("Move Keys ")) << row.text << ": keys rank below bass";
    EXPECT_TRUE (lumerand::test::writeScreenshot (shot(), "window_open.png"));

    const size_t steps = e.model.undoStack.size();
    click (drawer.applyRect (0).getCentre());
    ASSERT_EQ (e.model.undoStack.size(), steps + 1);
    EXPECT_EQ (e.model.undoStack.back().label, "Suggested move");
    // x and z are captured by value: the returned check outlives this call and is polled later.
    const auto keysAt = [&] (float x, float z) {
        return [&, x, z] { return std::abs (raw (keys, "x") - x) < 1e-3f && std::abs (raw (keys, "z") - z) < 1e-3f; };
    };
    ASSERT_TRUE (passUntil (keysAt (row.move.x, row.move.z), lumerand::test::kPatience));
    EXPECT_FLOAT_EQ (raw (bass, "x"), 0.2f);
    // A pair that scored 1 may keep at most 0.62: 0.6 of the old score plus 0.02 of tolerance.
    EXPECT_TRUE (passUntil ([&] { return drawer.rows.size() == 1 && drawer.rows[0].collision.score <= 0.6f * row.collision.score + 0.02f; },
                            lumerand::test::kPatience))
        << "the move clears at least 40 % of the pair";
    EXPECT_TRUE (lumerand::test::writeScreenshot (shot(), "window_applied.png"));

    // Sent through the peer, so the key takes the window's own path. commandModifier is Ctrl
    // except on macOS.
    ASSERT_TRUE (e.getPeer()->handleKeyPress (juce::KeyPress ('z', juce::ModifierKeys::commandModifier, 0)));
    EXPECT_EQ (e.model.undoStack.size(), steps);
    EXPECT_TRUE (passUntil (keysAt (0.2f, 0.4f), lumerand::test::kPatience)) << "Ctrl-Z puts the track back";
}
