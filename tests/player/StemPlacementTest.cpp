/*
 * Checks the parameter values that placeStems leaves on a loaded session's track processors. Stems
 * recognised as the demo song must carry the values of their own catalogue entries; four other
 * stems must match what the stage library's assign returns for the default plot. The values are
 * read back from the processors, so load has to come first, then placeStems, then the comparison.
 * The last test runs the lumerand-mix program on a folder and checks its messages and the WAV file
 * it writes.
 */
#include "StemTestSupport.h"

#include "player/MixExport.h"
#include "player/PlayerInstance.h"
#include "player/StemPlacement.h"
#include "stage/PlotLibrary.h"

#include <gtest/gtest.h>

using namespace lumerand::player;
using namespace lumerand::test;

namespace
{
// Builds a session whose tracks come from makeInstance, because these tests read parameters back
// from the processors. Without an argument the catalogue is empty, and the song goes down the plot
// path.
std::unique_ptr<StemSession> realSession (DemoCatalogue catalogue = {})
{
    return std::make_unique<StemSession> ([] { return makeInstance(); }, std::move (catalogue));
}

juce::File demoSource() { return juce::File (LUMERAND_TEST_SOURCE_DIR).getChildFile ("resources/demo/Call Back"); }
} // namespace

TEST (StemPlacement, TheDemoSongTakesItsCatalogueValues)
{
    const auto catalogue = DemoCatalogue::fromCompiled (true);
    juce::Array<juce::File> files;
    // Load order differs from catalogue order: every stem must still find its own values.
    for (int i = (int) catalogue.stems.size(); --i >= 0;)
        files.add (demoSource().getChildFile (catalogue.stems[size_t (i)].fileName));
    auto session = realSession (catalogue);
    // The false keeps the files in the order given; with true the load would sort them by path and
    // undo the reversed order set up above.
    ASSERT_TRUE (session->load (files, 48000, false).error.isEmpty());
    ASSERT_TRUE (session->demoSession);
    placeStems (*session);

    for (const auto& stem : session->stems)
    {
        SCOPED_TRACE (stem->name);
        // The digest links a stem to its catalogue entry, because the stem's index says nothing
        // here: the files were loaded last to first.
        const auto demo = std::find_if (catalogue.stems.begin(), catalogue.stems.end(),
                                        [&] (const DemoStem& d) { return d.digest == stem->digest; });
        ASSERT_NE (demo, catalogue.stems.end());
        auto& p = *stem->processor;
        // The first six values belong to the single stem; the other six are held once by the
        // catalogue and must be the same on each of its tracks.
        const std::pair<const char*, float> expected[] = {
            { "x", demo->x },           { "z", demo->z },          { "width", demo->width },
            { "erTrim", demo->erTrim }, { "tailTrim", demo->tailTrim }, { "output", demo->output },
            { "room", float (catalogue.room) }, { "size", catalogue.size }, { "bright", catalogue.bright },
            { "amount", catalogue.amount }, { "seat", catalogue.seat }, { "array", float (catalogue.array) },
        };
        for (const auto& [id, value] : expected)
            EXPECT_NEAR (readParameter (p, id, -999.0f), value, 1e-3f) << id;
    }
}

TEST (StemPlacement, AnyOtherSongIsPlacedByThePopVocalForwardPlot)
{
    TempFolder folder ("plot");
    const char* names[] = { "Bass.wav", "Kick.wav", "Lead Vocal.wav", "Thing.wav" };
    juce::Array<juce::File> files;
    for (auto name : names)
    {
        files.add (folder[name]);
        ASSERT_TRUE (writeRawWav (files.getLast(), 48000, 1, 4800, 4800));
    }
    auto session = realSession();
    ASSERT_EQ (session->load (files, 48000, true).stemsLoaded, 4);
    placeStems (*session);

    const auto plots = lumerand::stage::factoryPlots();
    const auto plot = std::find_if (plots.begin(), plots.end(), [] (const auto& p) { return p.id == kDefaultPlotId; });
    ASSERT_NE (plot, plots.end());
    // The expected placement is computed here a second time from the same inputs: the role guessed
    // from the stem's name, with width 100 and level -120 for each source.
    std::vector<lumerand::stage::PlotSource> sources;
    for (size_t i = 0; i < session->stems.size(); ++i)
    {
        lumerand::stage::PlotSource s;
        uint8_t bytes[16] {};
        // The stem's index travels in the last byte of the id, so a placement can be traced to its
        // stem in whatever order assign returns them: stem 2 gets byte 2, and the loop below reads
        // it back as stems[2].
        bytes[15] = uint8_t (i);
        s.id = lumerand::peers::Uuid::fromBytes (bytes);
        s.role = lumerand::stage::guessRole (session->stems[i]->name);
        s.name = session->stems[i]->name;
        s.width = 100.0f;
        s.level = -120.0f;
        sources.push_back (s);
    }
    const auto placements = lumerand::stage::assign (*plot, sources);
    ASSERT_EQ (placements.size(), 4u);
    for (const auto& placement : placements)
    {
        uint8_t bytes[16];
        placement.id.toBytes (bytes);
        auto& p = *session->stems[bytes[15]]->processor;
        SCOPED_TRACE (session->stems[bytes[15]]->name);
        EXPECT_NEAR (readParameter (p, "x", -999.0f), placement.x, 1e-4f);
        EXPECT_NEAR (readParameter (p, "z", -999.0f), placement.z, 1e-4f);
        EXPECT_NEAR (readParameter (p, "width", -999.0f), placement.width, 1e-3f);
    }
}

TEST (StemPlacement, TheMixToolExportsAFolder)
{
    TempFolder folder ("tool");
    // One second at 44.1 kHz becomes 48000 frames at 48 kHz, while the FLAC file holds 24000
    // frames, half a second. The mix must be as long as the longer stem, hence the 48000 expected
    // below.
    ASSERT_TRUE (writeAudio (folder["Lead Vocal.wav"], Kind::wav, 44100, 1, 16, 44100));
    ASSERT_TRUE (writeAudio (folder["Keys.flac"], Kind::flac, 48000, 2, 16, 24000));
    const auto out = folder["out.wav"];
    juce::ChildProcess tool;
    ASSERT_TRUE (tool.start (juce::StringArray { juce::String (LUMERAND_TEST_BINARY_DIR) + "/tools/lumerand-mix",
                                                folder.dir.getFullPathName(), "--out", out.getFullPathName() }));
    // Reading the output to its end waits for the tool to finish writing, so the exit code is
    // asked for afterwards; the text is also shown when a check fails.
    const auto text = tool.readAllProcessOutput();
    ASSERT_EQ (tool.getExitCode(), 0u) << text;
    EXPECT_TRUE (text.contains ("loaded 2 stems at 48000 Hz")) << text;
    EXPECT_TRUE (text.contains ("placed by the plot pop-vocal-forward")) << text;
    EXPECT_TRUE (text.contains ("x real time")) << text;

    juce::WavAudioFormat wav;
    // The reader takes over the file stream, and the true has the stream deleted as well when no
    // reader can be made.
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (new juce::FileInputStream (out), true));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->lengthInSamples, 48000);
    EXPECT_EQ (reader->bitsPerSample, 24u);
    EXPECT_EQ (reader->numChannels, 2u);
    juce::Range<float> levels[2];
    reader->readMaxLevels (0, reader->lengthInSamples, levels, 2);
    // The range runs from the lowest to the highest sample of the left channel, so its length is
    // the peak-to-peak level.
    EXPECT_GT (levels[0].getLength(), 0.01f) << "the mix is not silent";
}
