/*
 * Shows a window with known colours at known points and checks those pixels along two paths: a
 * snapshot rendered by the component itself, written to PNG and read back, and a grab of the
 * window from the X display. The fixture opens a new window for each test and goes on only once it
 * has been painted, so both tests start from a visible, drawn window. Images go to a temporary
 * folder, which can be copied aside before it is destroyed.
 */
#include "tests/support/BareDisplay.h"
#include "tests/support/MessagePump.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <unistd.h>

namespace
{
const juce::Colour kBackground (0xff1e3a5f);
const juce::Colour kBlock (0xffe0402a);
const juce::Rectangle<int> kBlockArea (20, 20, 80, 60);
// Both points are in content coordinates. (60, 50) is the centre of the block, which spans x 20 to
// 99 and y 20 to 79; (200, 150) lies outside it and below the line of text that starts at y 100,
// so only the background shows there.
const juce::Point<int> kInsideBlock (60, 50), kOutsideBlock (200, 150);

struct Painted final : juce::Component
{
    void paint (juce::Graphics& g) override
    {
        g.fillAll (kBackground);
        g.setColour (kBlock);
        g.fillRect (kBlockArea);
        g.setColour (juce::Colours::white);
        g.setFont (juce::Font (18.0f));
        g.drawText ("Lumerand smoke", getLocalBounds().withTrimmedTop (100), juce::Justification::centredTop);
        ++paints;
    }
    // Polled by the fixture to learn that a first paint has happened; paint and the polling both
    // run on the message thread, so a plain int is enough.
    int paints = 0;
};

struct Window final : juce::DocumentWindow
{
    Window() : DocumentWindow ("Lumerand smoke", juce::Colours::darkgrey, DocumentWindow::closeButton)
    {
        setUsingNativeTitleBar (false);
        content.setSize (320, 200);
        // The content is a member, so the window must not take ownership and delete it. The true
        // makes the window size itself around the 320 by 200 content.
        setContentNonOwned (&content, true);
        setTopLeftPosition (40, 40);
        setVisible (true);
    }
    void closeButtonPressed() override {}
    Painted content;
};

bool writePng (const juce::Image& image, const juce::File& file)
{
    // A FileOutputStream on an existing file appends to it, which would leave the old image at the
    // front, so the file is removed first.
    file.deleteFile();
    juce::FileOutputStream out (file);
    return out.openedOk() && juce::PNGImageFormat().writeImageToStream (image, out);
}

/** Keeps the screenshots for a look when LUMERAND_KEEP_SCREENSHOTS is set. */
struct OutputFolder
{
    OutputFolder() : dir ("lumerand-smoke-window") {}
    // The body runs before the dir member is destroyed, so the images are still there to copy. The
    // kept folder is a sibling of the temporary one, not a child, and the process id in its name
    // keeps parallel runs apart.
    ~OutputFolder()
    {
        if (std::getenv ("LUMERAND_KEEP_SCREENSHOTS") != nullptr)
        {
            const auto kept = juce::File (dir.path()).getSiblingFile ("lumerand-smoke-window-kept-" + juce::String (static_cast<int> (::getpid())));
            kept.createDirectory();
            for (const auto& file : juce::File (dir.path()).findChildFiles (juce::File::findFiles, false))
                file.copyFileTo (kept.getChildFile (file.getFileName()));
            std::printf ("screenshots kept in %s\n", kept.getFullPathName().toRawUTF8());
        }
    }
    juce::File file (const char* name) const { return juce::File (dir.path()).getChildFile (name); }
    lumerand::test::TempDir dir;
};

class WindowSmoke : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE (std::getenv ("DISPLAY"), nullptr) << "window tests need a display (run under Xvfb)";
        lumerand::test::prepareBareDisplay();
        window = std::make_unique<Window>();
        lumerand::test::pumpMessages (lumerand::test::kPatience, [this] { return window->content.paints > 0; });
        // A fatal failure in SetUp skips the test body, so the tests can use the window and its
        // peer without checking them again.
        ASSERT_GT (window->content.paints, 0) << "the window was never painted";
        ASSERT_NE (window->getPeer(), nullptr);
        // Let the painted image reach the X server.
        lumerand::test::pumpMessages (std::chrono::milliseconds (200));
    }
    void TearDown() override { window.reset(); }

    std::unique_ptr<Window> window;
    OutputFolder output;
};
} // namespace

TEST_F (WindowSmoke, ComponentSnapshotIsWrittenAsPng)
{
    // At scale 1.0 one component unit is one pixel, so the two points index the image directly.
    const auto snapshot = window->content.createComponentSnapshot (window->content.getLocalBounds(), true, 1.0f);
    ASSERT_EQ (snapshot.getWidth(), 320);
    EXPECT_EQ (snapshot.getPixelAt (kInsideBlock.x, kInsideBlock.y), kBlock);
    EXPECT_EQ (snapshot.getPixelAt (kOutsideBlock.x, kOutsideBlock.y), kBackground);

    const auto file = output.file ("component.png");
    ASSERT_TRUE (writePng (snapshot, file));
    const auto reloaded = juce::ImageFileFormat::loadFrom (file);
    ASSERT_TRUE (reloaded.isValid());
    // PNG is lossless, so the colour must come back exactly, not just nearly.
    EXPECT_EQ (reloaded.getPixelAt (kInsideBlock.x, kInsideBlock.y), kBlock);
}

TEST_F (WindowSmoke, ScreenOfTheDisplayShowsThePaintedWindow)
{
    const juce::File import ("/usr/bin/import");
    if (! import.existsAsFile())
        GTEST_SKIP() << "no X screenshot tool installed";

    // Grab the window itself: other tests' windows may share the display.
    const auto windowId = static_cast<juce::uint64> (reinterpret_cast<juce::pointer_sized_uint> (window->getPeer()->getNativeHandle()));
    const auto file = output.file ("screen.png");
    const auto scale = window->getPeer()->getPlatformScaleFactor();
    // The grab covers the whole window, title bar included, while the test points count from the
    // content's corner; this is the distance between the two origins.
    const auto offset = window->content.getScreenPosition() - window->getScreenPosition();

    // The X server may show the painted image some time after the paint on a busy machine.
    juce::Image grabbed;
    const auto end = std::chrono::steady_clock::now() + lumerand::test::kPatience;
    while (std::chrono::steady_clock::now() < end)
    {
        // Raised again on each try, since another window on top could hide the pixels; false
        // leaves the keyboard focus alone.
        window->toFront (false);
        lumerand::test::pumpMessages (std::chrono::milliseconds (100));
        juce::ChildProcess grab;
        ASSERT_TRUE (grab.start (juce::StringArray { import.getFullPathName(), "-window", juce::String (windowId), file.getFullPathName() }));
        ASSERT_TRUE (grab.waitForProcessToFinish (20000));
        ASSERT_EQ (grab.getExitCode(), 0u) << grab.readAllProcessOutput();
        grabbed = juce::ImageFileFormat::loadFrom (file);
        ASSERT_TRUE (grabbed.isValid());
        const auto at = [&] (juce::Point<int> p) {
            // Shifts a content point into window coordinates, then scales to physical pixels. With
            // an offset of (0, 26) and a scale of 2, (60, 50) becomes (120, 152).
            const auto q = ((p + offset).toDouble() * scale).roundToInt();
            return grabbed.getPixelAt (q.x, q.y);
        };
        if (at (kInsideBlock) == kBlock && at (kOutsideBlock) == kBackground)
            break;
    }
    // When the deadline passes without a match, grabbed still holds the last try, so these checks
    // fail with the colours actually seen. Comparing strings makes the message readable.
    const auto q = ((kInsideBlock + offset).toDouble() * scale).roundToInt();
    EXPECT_EQ (grabbed.getPixelAt (q.x, q.y).toString(), kBlock.toString());
    const auto r = ((kOutsideBlock + offset).toDouble() * scale).roundToInt();
    EXPECT_EQ (grabbed.getPixelAt (r.x, r.y).toString(), kBackground.toString());
}
