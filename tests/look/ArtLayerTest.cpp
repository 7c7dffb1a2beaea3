#include "ui/art/ArtSets.h"
#include "ui/art/Cache.h"
#include "ui/art/ImageOps.h"
#include "ui/art/Lettering.h"
#include "ui/art/Resources.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cfloat>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

namespace art = lumerand::ui::art;

namespace
{
struct Argb
{
    int a, r, g, b;
    bool operator== (const Argb& o) const { return a == o.a && r == o.r && g == o.g && b == o.b; }
};

std::ostream& operator<< (std::ostream& os, const Argb& p)
{
    return os << "(a " << p.a << ", r " << p.r << ", g " << p.g << ", b " << p.b << ")";
}

juce::Image argbImage (int w, int h, Argb fill)
{
    juce::Image image (juce::Image::ARGB, w, h, true, juce::SoftwareImageType());
    juce::Image::BitmapData data (image, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            reinterpret_cast<juce::PixelARGB*> (data.getPixelPointer (x, y))
                ->setARGB ((juce::uint8) fill.a, (juce::uint8) fill.r, (juce::uint8) fill.g, (juce::uint8) fill.b);
    return image;
}

/** Writes raw premultiplied bytes, bypassing the framework's colour conversion. */
void setPixel (juce::Image& image, int x, int y, Argb p)
{
    juce::Image::BitmapData data (image, x, y, 1, 1, juce::Image::BitmapData::writeOnly);
    reinterpret_cast<juce::PixelARGB*> (data.getPixelPointer (0, 0))
        ->setARGB ((juce::uint8) p.a, (juce::uint8) p.r, (juce::uint8) p.g, (juce::uint8) p.b);
}

Argb pixel (const juce::Image& image, int x, int y)
{
    const juce::Image::BitmapData data (image, x, y, 1, 1);
    const auto* p = reinterpret_cast<const juce::PixelARGB*> (data.getPixelPointer (0, 0));
    return { p->getAlpha(), p->getRed(), p->getGreen(), p->getBlue() };
}

std::vector<juce::uint8> bytesOf (const juce::Image& image)
{
    std::vector<juce::uint8> out;
    if (! image.isValid())
        return out;
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < data.height; ++y)
        out.insert (out.end(), data.getLinePointer (y), data.getLinePointer (y) + data.width * data.pixelStride);
    return out;
}

/** Every colour byte at most its alpha byte: the premultiplied invariant. */
bool premultiplied (const juce::Image& image)
{
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (const auto p = pixel (image, x, y); p.r > p.a || p.g > p.a || p.b > p.a)
                return false;
    return true;
}

/** The resampler as first written: the whole horizontal pass into one float buffer, then the
    vertical pass. The row-by-row one must give the same bytes. */
juce::Image wholePictureScaledByArea (const juce::Image& source, int outW, int outH)
{
    const auto taps = [] (int n, int m)
    {
        std::vector<std::vector<std::pair<int, float>>> out ((size_t) m);
        const double f = (double) n / (double) m;
        for (int c = 0; c < m; ++c)
        {
            const double lo = c * f, hi = (c + 1) * f;
            for (int i = std::max (0, (int) std::floor (lo)); i < std::min ((int) std::ceil (hi), n); ++i)
                if (const double o = std::min (i + 1.0, hi) - std::max ((double) i, lo); o > 1e-9)
                    out[(size_t) c].push_back ({ i, (float) (o / f) });
            if (out[(size_t) c].empty())
                out[(size_t) c].push_back ({ std::clamp ((int) lo, 0, n - 1), 1.0f });
        }
        return out;
    };
    const int sw = source.getWidth(), sh = source.getHeight();
    const auto xTaps = taps (sw, outW), yTaps = taps (sh, outH);
    std::vector<float> rows ((size_t) sh * (size_t) outW * 4, 0.0f);
    for (int y = 0; y < sh; ++y)
        for (int x = 0; x < outW; ++x)
            for (const auto& [i, w] : xTaps[(size_t) x])
            {
                const auto p = pixel (source, i, y);
                float* acc = &rows[((size_t) y * (size_t) outW + (size_t) x) * 4];
                acc[0] += w * (float) p.a;
                acc[1] += w * (float) p.r;
                acc[2] += w * (float) p.g;
                acc[3] += w * (float) p.b;
            }
    juce::Image out (juce::Image::ARGB, outW, outH, true, juce::SoftwareImageType());
    const auto toByte = [] (float s) { return std::clamp ((int) std::trunc (s + 0.5f), 0, 255); };
    for (int y = 0; y < outH; ++y)
        for (int x = 0; x < outW; ++x)
        {
            float sum[4] = { 0.0f, 0.0f, 0.0f, 0.0f };
            for (const auto& [i, w] : yTaps[(size_t) y])
                for (int k = 0; k < 4; ++k)
                    sum[k] += w * rows[((size_t) i * (size_t) outW + (size_t) x) * 4 + (size_t) k];
            const int a = toByte (sum[0]);
            setPixel (out, x, y, { a, std::min (toByte (sum[1]), a), std::min (toByte (sum[2]), a), std::min (toByte (sum[3]), a) });
        }
    return out;
}

/** Each test starts from an empty cache, as a new process would. */
class ArtLayer : public ::testing::Test
{
protected:
    void SetUp() override { delete art::Cache::singletonHolder.load(); }
    static art::Cache& cache() { return art::Cache::get(); }

    template <typename Set>
    static void markMissing (art::Shelf<Set>& shelf, size_t only = SIZE_MAX)
    {
        for (size_t i = 0; i < shelf.states.size(); ++i)
            if (only == SIZE_MAX || i == only)
                shelf.states[i] = art::Shelf<Set>::missing;
    }

    template <typename Set>
    static std::vector<int> statesOf (const art::Shelf<Set>& shelf)
    {
        std::vector<int> out;
        for (const auto& state : shelf.states)
            out.push_back (state.load());
        return out;
    }

    /** Every picture of `set` has the bytes png() gives for its file at the set's density. */
    template <typename Set>
    static void expectDecodedAlone (const Set& set, const char* suffix)
    {
        for (const auto& [name, member] : Set::files)
        {
            SCOPED_TRACE (juce::String (name) + suffix);
            const auto alone = art::png (juce::String (name) + suffix);
            EXPECT_EQ ((set.*member).isValid(), alone.isValid());
            EXPECT_EQ (bytesOf (set.*member), bytesOf (alone));
        }
    }
};

// ---------------------------------------------------------------- sets and picking

TEST_F (ArtLayer, EveryKindPicksTheSetForTheWantedDensity)
{
    const struct { float density, scale; } table[] = { { 1.0f, 2.0f }, { 2.0f, 2.0f }, { 2.009f, 2.0f }, { 2.02f, 3.6f },
                                                        { 2.5f, 3.6f }, { 3.6f, 3.6f }, { 3.61f, 3.6f }, { 4.0f, 3.6f } };
    for (const auto& row : table)
    {
        SCOPED_TRACE (row.density);
        EXPECT_EQ (art::deckFor (row.density).scale, row.scale);
        EXPECT_EQ (art::headerFor (row.density).scale, row.scale);
        EXPECT_EQ (art::footerFor (row.density).scale, row.scale);
        EXPECT_EQ (art::drawerFor (row.density).scale, row.scale);
        EXPECT_EQ (art::knobsFor (row.density).scale, row.scale);
        EXPECT_TRUE (art::knobsFor (row.density).available);
    }
    // Layout scale times display scale: a 1.8 layout on a doubled display wants the dense set.
    EXPECT_EQ (art::headerFor (art::wantedDensity (1.8f, 2.0f)).scale, 3.6f);
    EXPECT_EQ (art::headerFor (art::wantedDensity (1.0f, 2.0f)).scale, 2.0f);
}

TEST_F (ArtLayer, SetsHoldTheirPicturesAtTheirDensity)
{
    const auto size = [] (const juce::Image& i) { return std::pair { i.getWidth(), i.getHeight() }; };
    using P = std::pair<int, int>;
    EXPECT_EQ (size (art::deckFor (2.0f).deck), (P { 784, 1392 }));
    EXPECT_EQ (size (art::deckFor (3.6f).deck), (P { 1411, 2506 }));
    EXPECT_EQ (size (art::deckFor (3.6f).arc_12), (P { 375, 374 }));
    EXPECT_EQ (size (art::deckFor (2.0f).key_roomonly), (P { 108, 84 }));
    EXPECT_EQ (size (art::headerFor (2.0f).header), (P { 2880, 156 }));
    EXPECT_EQ (size (art::headerFor (3.6f).hkey_plan), (P { 194, 122 }));
    EXPECT_EQ (size (art::footerFor (3.6f).ftime), (P { 2448, 43 }));
    EXPECT_EQ (size (art::drawerFor (2.0f).chip), (P { 448, 160 }));
    EXPECT_EQ (size (art::drawerFor (3.6f).dlamp), (P { 67, 67 }));

    // Pictures are software ARGB whatever the decoder made.
    const auto& jewel = art::deckFor (2.0f).jewel;
    EXPECT_EQ (jewel.getFormat(), juce::Image::ARGB);
    EXPECT_NE (dynamic_cast<juce::SoftwareImageType*> (jewel.getPixelData()->createType().get()), nullptr);
    EXPECT_TRUE (premultiplied (jewel));

    // The same set comes back, never rebuilt.
    EXPECT_EQ (&art::deckFor (2.0f), &art::deckFor (1.0f));
}

TEST_F (ArtLayer, WithNoSetBuiltEveryPickerGivesTheEmptySet)
{
    auto& c = cache();
    // Tried at every density, nothing came out.
    markMissing (c.decks);
    markMissing (c.headers);
    markMissing (c.footers);
    markMissing (c.drawers);
    c.knobsBuilt = true;

    for (const float density : { 1.0f, 2.0f, 3.6f })
    {
        EXPECT_EQ (art::deckFor (density).scale, 1.0f);
        EXPECT_FALSE (art::deckFor (density).deck.isValid());
        EXPECT_FALSE (art::headerFor (density).header.isValid());
        EXPECT_FALSE (art::footerFor (density).footer.isValid());
        EXPECT_EQ (art::drawerFor (density).scale, 1.0f);
        EXPECT_FALSE (art::drawerFor (density).chip.isValid());
        EXPECT_EQ (art::knobsFor (density).scale, 1.0f);
        EXPECT_FALSE (art::knobsFor (density).available);
    }
    EXPECT_FALSE (art::knobFrame (art::knobsFor (2.0f), "knob_secondary", 0, 32).isValid());
}

TEST_F (ArtLayer, APickDecodesOnlyTheDensitiesItLooksAt)
{
    using S = art::Shelf<art::HeaderSet>;
    auto& c = cache();
    art::headerFor (1.0f);
    EXPECT_EQ (statesOf (c.headers), (std::vector<int> { S::ready, S::untried }));
    art::deckFor (3.0f);
    EXPECT_EQ (statesOf (c.decks), (std::vector<int> { S::untried, S::ready }));
    EXPECT_EQ (statesOf (c.drawers), (std::vector<int> { S::untried, S::untried }));

    // A density whose set lacks its plates falls back to the densest set below it, decoded then.
    markMissing (c.drawers, 1);
    EXPECT_EQ (art::drawerFor (3.0f).scale, 2.0f);
    EXPECT_EQ (statesOf (c.drawers), (std::vector<int> { S::ready, S::missing }));
    // ... and a density beyond every set to the densest one.
    markMissing (c.footers, 0);
    EXPECT_EQ (art::footerFor (1.0f).scale, 3.6f);
}

TEST_F (ArtLayer, SetsDecodedOnWorkersHoldThePicturesDecodedAlone)
{
    expectDecodedAlone (art::headerFor (2.0f), "@2x.png");
    expectDecodedAlone (art::deckFor (3.6f), "@3.6x.png");
    expectDecodedAlone (art::drawerFor (2.0f), "@2x.png");
    expectDecodedAlone (art::footerFor (3.6f), "@3.6x.png");
}

TEST_F (ArtLayer, ThreadsPickingAtOnceShareOneDecodedSet)
{
    constexpr int kThreads = 6;
    std::atomic<int> ready { 0 };
    std::vector<const art::DeckSet*> got (kThreads, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back ([&, t]
        {
            ready.fetch_add (1);
            while (ready.load() < kThreads)
                std::this_thread::yield();
            got[(size_t) t] = &art::deckFor (t % 2 == 0 ? 1.0f : 2.0f);
        });
    for (auto& thread : threads)
        thread.join();
    for (const auto* set : got)
        EXPECT_EQ (set, got[0]);
    EXPECT_TRUE (got[0]->deck.isValid());
    EXPECT_TRUE (cache().holdsPixels (got[0]->deck.getPixelData()));
}

TEST_F (ArtLayer, WarmUpDecodesAWindowsFirstSetsOncePerDensity)
{
    using S = art::Shelf<art::HeaderSet>;
    auto& c = cache();
    art::warmUp (1.0f);
    art::warmUp (2.0f); // the same sets: nothing more to start
    EXPECT_EQ (c.warmers.size(), 1u);
    // A pick meets the warm-up's sets, waiting for any still decoding.
    const auto& header = art::headerFor (1.0f);
    EXPECT_TRUE (header.header.isValid());
    EXPECT_TRUE (art::drawerFor (2.0f).chip.isValid());
    EXPECT_TRUE (art::deckFor (1.5f).deck.isValid());
    EXPECT_EQ (&art::headerFor (1.0f), &header);
    EXPECT_EQ (statesOf (c.footers), (std::vector<int> { S::untried, S::untried })); // not a first paint's

    art::warmUp (3.0f);
    EXPECT_EQ (c.warmers.size(), 2u);
    art::warmUp (3.6f);
    EXPECT_EQ (c.warmers.size(), 2u);
    delete &c; // joins the warm-up threads, whatever they are doing
    art::headerFor (2.0f);
    art::deckFor (2.0f);
    art::drawerFor (2.0f);
    art::warmUp (1.0f); // sets looked at already: no thread for them
    EXPECT_TRUE (cache().warmers.empty());
}

TEST (Png, DecodedPicturesEqualThemDrawnOverTransparency)
{
    // Translucent and opaque files; the decoder's picture is kept when it is already ARGB.
    for (const char* name : { "deck@2x.png", "hkey_scene_A@3.6x.png", "ostrel-mark-320.png", "knob_secondary_000_x2.png",
                              "knob_secondary_lens_017_x36.png" })
    {
        SCOPED_TRACE (name);
        int size = 0;
        const char* data = art::resourceFor (name, size);
        ASSERT_NE (data, nullptr);
        juce::MemoryInputStream stream (data, (size_t) size, false);
        const auto decoded = juce::ImageFileFormat::loadFrom (stream);
        juce::Image drawn (juce::Image::ARGB, decoded.getWidth(), decoded.getHeight(), true, juce::SoftwareImageType());
        {
            juce::Graphics g (drawn);
            g.drawImageTransformed (decoded, juce::AffineTransform());
        }
        const auto picture = art::png (name);
        EXPECT_EQ (picture.getFormat(), juce::Image::ARGB);
        EXPECT_EQ (bytesOf (picture), bytesOf (drawn));
    }
}

TEST_F (ArtLayer, AMissingPlateDropsTheSetAtThatDensityOnly)
{
    const auto without = [] (const juce::String& missing) -> art::detail::PictureLoader
    {
        return [missing] (const juce::String& name) { return name == missing ? juce::Image() : art::png (name); };
    };

    // A missing lamp leaves a null lamp in an otherwise complete set.
    const auto headers = art::detail::buildHeaderSets (without ("hlamp@3.6x.png"));
    ASSERT_EQ (headers.size(), 2u);
    EXPECT_FALSE (headers[1].hlamp.isValid());
    EXPECT_TRUE (headers[1].hseat.isValid());
    EXPECT_TRUE (headers[0].hlamp.isValid());

    // A missing plate leaves only the 2x set, which then serves every density.
    const auto onlyLow = art::detail::buildHeaderSets (without ("header@3.6x.png"));
    ASSERT_EQ (onlyLow.size(), 1u);
    EXPECT_EQ (onlyLow[0].scale, 2.0f);
    const art::HeaderSet none;
    for (const float density : { 1.0f, 3.6f, 5.0f })
        EXPECT_EQ (&art::pick (onlyLow, density, none), &onlyLow[0]);

    // The drawer needs its chip as well as its plate.
    const auto drawers = art::detail::buildDrawerSets (without ("chip@2x.png"));
    ASSERT_EQ (drawers.size(), 1u);
    EXPECT_EQ (drawers[0].scale, 3.6f);

    EXPECT_TRUE (art::detail::buildFooterSets ([] (const juce::String&) { return juce::Image(); }).empty());
    EXPECT_EQ (art::detail::buildDeckSets (without ("jewel@2x.png")).size(), 2u);
}

// ---------------------------------------------------------------- knob frames

TEST_F (ArtLayer, KnobFramesClampTheFrameAndRefuseWhatCannotBeDrawn)
{
    const auto& low = art::knobsFor (2.0f);
    const auto& high = art::knobsFor (3.6f);

    const struct { const art::KnobSet* set; const char* strip; int frame; const char* file; } table[] = {
        { &low, "knob_secondary", -5, "knob_secondary_000_x2.png" },
        { &low, "knob_secondary", 75, "knob_secondary_060_x2.png" },
        { &high, "knob_secondary_lens", 7, "knob_secondary_lens_007_x36.png" },
        { &high, "knob_secondary_lensidle", 60, "knob_secondary_lensidle_060_x36.png" },
    };
    for (const auto& row : table)
    {
        const auto image = art::knobFrame (*row.set, row.strip, row.frame, 40);
        ASSERT_TRUE (image.isValid()) << row.file;
        EXPECT_EQ (image.getWidth(), 40);
        EXPECT_EQ (image.getHeight(), 40);
        EXPECT_EQ (cache().knobFrames.back().first, juce::String (row.file) + "|40");
        EXPECT_EQ (bytesOf (image), bytesOf (art::scaledByArea (art::png (row.file), 40, 40)));
    }

    const auto cached = cache().knobFrames.size();
    EXPECT_FALSE (art::knobFrame (low, "knob_secondary", 3, 0).isValid());
    EXPECT_FALSE (art::knobFrame (low, "knob_secondary", 3, -8).isValid());
    EXPECT_FALSE (art::knobFrame (art::KnobSet {}, "knob_secondary", 3, 40).isValid());
    EXPECT_FALSE (art::knobFrame (low, "knob_nonexistent", 3, 40).isValid());
    EXPECT_EQ (cache().knobFrames.size(), cached); // nothing cached for a refusal
}

TEST_F (ArtLayer, KnobFrameCacheEvictsTheLeastRecentlyUsed)
{
    const auto& set = art::knobsFor (2.0f);
    const auto key = [] (int frame, int px)
    { return "knob_secondary_" + juce::String (frame).paddedLeft ('0', 3) + "_x2.png|" + juce::String (px); };

    // A full cache: frames at four sizes each, so the frame numbers stay below 40.
    constexpr auto full = art::Cache::kMaxKnobFrames;
    static_assert (full % 4 == 0 && full / 4 <= 40, "the keys filling the cache and frame 40 must be distinct");
    for (size_t i = 0; i < full; ++i)
        art::knobFrame (set, "knob_secondary", (int) i / 4, 8 + (int) i % 4);
    ASSERT_EQ (cache().knobFrames.size(), full);
    const auto firstImage = art::knobFrame (set, "knob_secondary", 0, 8); // a hit: moves to the end
    EXPECT_EQ (cache().knobFrames.size(), full);
    EXPECT_EQ (cache().knobFrames.back().first, key (0, 8));
    EXPECT_EQ (cache().knobFrames.front().first, key (0, 9));

    // One key more evicts the least recently used, not the one just asked again.
    art::knobFrame (set, "knob_secondary", 40, 8);
    EXPECT_EQ (cache().knobFrames.size(), full);
    EXPECT_EQ (cache().knobFrames.front().first, key (0, 10));
    EXPECT_EQ (cache().knobFrames.back().first, key (40, 8));
    EXPECT_EQ (cache().knobFrames[full - 2].first, key (0, 8));

    // A hit hands out the cached pixels themselves.
    EXPECT_EQ (art::knobFrame (set, "knob_secondary", 0, 8).getPixelData(), firstImage.getPixelData());
}

TEST_F (ArtLayer, WarmedKnobFramesAreTheFramesAPaintWouldDecode)
{
    const auto& set = art::knobsFor (2.0f);
    auto& c = cache();
    const std::vector<art::KnobFrameWanted> wanted {
        { "knob_secondary", 30, 48 }, { "knob_secondary_lens", 30, 48 }, { "knob_secondary", 30, 48 },
        { "knob_secondary", 75, 48 }, // clamped to frame 60
        { "knob_nonexistent", 3, 48 }, { "knob_secondary", 3, 0 }, { nullptr, 3, 48 },
    };
    art::warmKnobFrames (set, wanted);
    ASSERT_EQ (c.warmers.size(), 1u);
    art::warmKnobFrames (set, wanted); // all kept or on their way: nothing more to start
    EXPECT_EQ (c.warmers.size(), 1u);
    // Once the warm-up is done, a frame whose file gives no picture is known to give none: asking
    // again starts nothing (it used to start a warm-up for it every time).
    ASSERT_TRUE (lumerand::test::waitUntil ([&c] {
        const std::lock_guard lock (c.knobLock);
        return c.knobsPending.empty();
    }));
    art::warmKnobFrames (set, wanted);
    EXPECT_EQ (c.warmers.size(), 1u);

    // The paint's calls wait for the warm-up and take its frames, bytes as they decode alone.
    const struct { const char* strip; int frame; const char* file; } table[] = {
        { "knob_secondary", 30, "knob_secondary_030_x2.png" },
        { "knob_secondary_lens", 30, "knob_secondary_lens_030_x2.png" },
        { "knob_secondary", 60, "knob_secondary_060_x2.png" },
    };
    for (const auto& row : table)
    {
        const auto image = art::knobFrame (set, row.strip, row.frame, 48);
        EXPECT_EQ (bytesOf (image), bytesOf (art::scaledByArea (art::png (row.file), 48, 48))) << row.file;
    }
    EXPECT_FALSE (art::knobFrame (set, "knob_nonexistent", 3, 48).isValid());
    {
        const std::lock_guard lock (c.knobLock);
        EXPECT_EQ (c.knobFrames.size(), std::size (table)); // each once, the refusals not at all
        EXPECT_TRUE (c.knobsPending.empty());
    }

    art::warmKnobFrames (set, { { "knob_secondary", 10, 48 } });
    delete &c; // joins a warm-up still decoding
    EXPECT_TRUE (cache().knobFrames.empty());
}

// ---------------------------------------------------------------- resampling

TEST (ScaledByArea, AveragesByOverlapAndRepeatsExactly)
{
    auto two = argbImage (2, 1, { 255, 255, 0, 0 });
    setPixel (two, 1, 0, { 0, 0, 0, 0 });
    EXPECT_EQ (pixel (art::scaledByArea (two, 1, 1), 0, 0), (Argb { 128, 128, 0, 0 })); // 127.5 rounds up

    // 3 -> 2: each output takes 2/3 of its near pixel and 1/3 of the middle one.
    auto three = argbImage (3, 1, { 255, 255, 255, 255 });
    setPixel (three, 1, 0, { 0, 0, 0, 0 });
    setPixel (three, 2, 0, { 90, 30, 60, 90 });
    const auto two3 = art::scaledByArea (three, 2, 1);
    EXPECT_EQ (pixel (two3, 0, 0), (Argb { 170, 170, 170, 170 }));
    EXPECT_EQ (pixel (two3, 1, 0), (Argb { 60, 20, 40, 60 }));

    // Enlarging repeats pixels exactly, at whole and fractional ratios.
    const Argb p { 201, 17, 133, 200 };
    for (const auto& [w, h] : { std::pair { 3, 3 }, std::pair { 7, 5 }, std::pair { 11, 2 } })
    {
        const auto big = art::scaledByArea (argbImage (1, 1, p), w, h);
        ASSERT_EQ (big.getWidth(), w);
        ASSERT_EQ (big.getHeight(), h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                ASSERT_EQ (pixel (big, x, y), p) << x << "," << y;
    }
}

TEST (ScaledByArea, RowByRowGivesTheBytesOfTheWholePicturePass)
{
    // Noisy premultiplied pictures, so every tap and rounding shows.
    juce::Random random (4711);
    const auto noisy = [&random] (int w, int h)
    {
        juce::Image image (juce::Image::ARGB, w, h, true, juce::SoftwareImageType());
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
            {
                const int a = random.nextInt (256);
                setPixel (image, x, y, { a, random.nextInt (a + 1), random.nextInt (a + 1), random.nextInt (a + 1) });
            }
        return image;
    };
    const auto noise = noisy (37, 23), bigNoise = noisy (1411, 1253);
    const auto jewel = art::png ("jewel@3.6x.png");
    ASSERT_TRUE (jewel.isValid());
    const int jw = jewel.getWidth(), jh = jewel.getHeight();

    const struct
    {
        const juce::Image* source;
        int w, h;
    } cases[] = {
        { &noise, 10, 7 },   { &noise, 37, 23 }, { &noise, 90, 61 },   { &noise, 12, 50 },
        { &noise, 1, 1 },    { &noise, 36, 22 }, { &jewel, jw * 5 / 6, jh * 5 / 6 }, // 3.6x art shown at 3x
        { &jewel, 17, 13 },
        // Big enough to be written in bands of rows by several workers, each band starting its
        // own ring of resampled rows.
        { &noise, 1100, 700 }, { &bigNoise, 1176, 1044 }, { &bigNoise, 1411, 1253 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (bytesOf (art::scaledByArea (*c.source, c.w, c.h)), bytesOf (wholePictureScaledByArea (*c.source, c.w, c.h)))
            << c.source->getWidth() << "x" << c.source->getHeight() << " -> " << c.w << "x" << c.h;
}

TEST (ScaledByArea, KeepsThePremultipliedInvariantAndHandlesDegenerateInput)
{
    // Colour bytes above alpha in the source (not valid premultiplied) are held to alpha.
    auto bad = argbImage (4, 4, { 100, 200, 150, 100 });
    EXPECT_TRUE (premultiplied (art::scaledByArea (bad, 3, 3)));
    EXPECT_EQ (pixel (art::scaledByArea (bad, 1, 1), 0, 0), (Argb { 100, 100, 100, 100 }));

    // A real picture at an awkward ratio stays premultiplied and keeps its coverage.
    const auto jewel = art::png ("jewel@3.6x.png");
    ASSERT_TRUE (jewel.isValid());
    const auto small = art::scaledByArea (jewel, 17, 13);
    EXPECT_TRUE (premultiplied (small));
    EXPECT_EQ (small.getFormat(), juce::Image::ARGB);

    const auto empty = art::scaledByArea (juce::Image(), 5, 4);
    EXPECT_EQ (empty.getWidth(), 5);
    EXPECT_EQ (empty.getHeight(), 4);
    EXPECT_EQ (pixel (empty, 4, 3), (Argb { 0, 0, 0, 0 }));
    const auto tiny = art::scaledByArea (jewel, 0, -3);
    EXPECT_EQ (tiny.getWidth(), 1);
    EXPECT_EQ (tiny.getHeight(), 1);
}

// ---------------------------------------------------------------- split pictures

TEST (SplitPicture, DrawsTheSamePixelsAsThePictureOnOpaqueAndTranslucentTargets)
{
    // A panel: opaque middle, a soft translucent edge, a transparent margin and an opaque
    // spot in the margin (which the rectangle leaves to the rim).
    const auto panel = [] (Argb middle)
    {
        auto image = argbImage (40, 24, { 0, 0, 0, 0 });
        for (int y = 2; y < 22; ++y)
            for (int x = 3; x < 37; ++x)
            {
                const bool edge = y < 4 || y > 19 || x < 5 || x > 34;
                setPixel (image, x, y, edge ? Argb { 120, 60, 20, 100 } : Argb { middle.a, middle.r, (x * 7) % middle.a, y * 3 % middle.a });
            }
        setPixel (image, 0, 0, { 255, 1, 2, 3 });
        return image;
    };
    const auto drawn = [] (juce::Image::PixelFormat format, const std::function<void (juce::Graphics&)>& draw)
    {
        juce::Image target (format, 50, 30, true, juce::SoftwareImageType());
        {
            juce::Graphics g (target);
            g.setColour (juce::Colour (0x80336699));
            g.fillRect (0, 0, 25, 30);
            g.setColour (juce::Colours::black); // pictures are drawn at the colour's opacity
            draw (g);
        }
        return bytesOf (target);
    };

    for (const auto& middle : { Argb { 255, 200, 0, 0 }, Argb { 200, 150, 0, 0 } })
    {
        const auto picture = panel (middle);
        const auto split = art::splitOpaque (picture);
        if (middle.a == 255)
        {
            EXPECT_EQ (split.opaqueArea, juce::Rectangle<int> (5, 4, 30, 16));
            EXPECT_EQ (split.opaque.getFormat(), juce::Image::RGB);
        }
        else
        {
            EXPECT_TRUE (split.opaqueArea.isEmpty()) << "a translucent middle is all rim";
            EXPECT_TRUE (split.opaque.isNull());
        }
        for (const auto format : { juce::Image::ARGB, juce::Image::RGB })
            EXPECT_EQ (drawn (format, [&] (juce::Graphics& g) { art::drawSplit (g, split, 3, 4); }),
                       drawn (format, [&] (juce::Graphics& g) { g.drawImageAt (picture, 3, 4); }))
                << "middle alpha " << middle.a << ", format " << (int) format;
    }

    // Drawing into the picture reaches the copy once the changed area is refreshed.
    auto picture = panel ({ 255, 200, 0, 0 });
    auto split = art::splitOpaque (picture);
    setPixel (picture, 10, 10, { 255, 9, 8, 7 });
    setPixel (picture, 1, 1, { 50, 5, 5, 5 }); // in the rim: shared, no refresh needed
    art::refreshOpaque (split, { 10, 10, 1, 1 });
    EXPECT_EQ (drawn (juce::Image::RGB, [&] (juce::Graphics& g) { art::drawSplit (g, split, 0, 0); }),
               drawn (juce::Image::RGB, [&] (juce::Graphics& g) { g.drawImageAt (picture, 0, 0); }));
}

TEST (Png, DecodesEmbeddedPicturesOnly)
{
    const auto mark = art::png ("ostrel-mark-320.png");
    ASSERT_TRUE (mark.isValid());
    EXPECT_EQ (mark.getFormat(), juce::Image::ARGB);
    EXPECT_FALSE (art::png ("no-such-picture.png").isValid());
    EXPECT_FALSE (art::png ("ostrel-wordmark-ondark.svg").isValid()); // embedded, but no image decoder reads it
}

// ---------------------------------------------------------------- brightness and light

TEST (NearlyEqual, UsesTheLargerMagnitudeForItsTolerance)
{
    EXPECT_TRUE (art::nearlyEqual (1.0f, 1.0f));
    EXPECT_TRUE (art::nearlyEqual (1.0f, std::nextafter (1.0f, 2.0f)));
    EXPECT_FALSE (art::nearlyEqual (1.0f, 1.0f + 4 * FLT_EPSILON));
    EXPECT_TRUE (art::nearlyEqual (0.0f, FLT_MIN));
    EXPECT_TRUE (art::nearlyEqual (1.0e6f, std::nextafter (1.0e6f, 2.0e6f)));
    EXPECT_FALSE (art::nearlyEqual (0.0f, 1.0e-6f));
}

TEST (ScaleBrightness, IdentityIsAnExactNoOp)
{
    auto image = argbImage (8, 8, { 180, 90, 45, 170 });
    const auto before = bytesOf (image);
    juce::Path box;
    box.addRectangle (1.3f, 1.7f, 4.4f, 3.1f);
    for (const float factor : { 1.0f, std::nextafter (1.0f, 2.0f), std::nextafter (1.0f, 0.0f) })
    {
        art::scaleBrightness (image, box, factor);
        EXPECT_EQ (bytesOf (image), before) << factor;
    }
}

TEST (ScaleBrightness, ChangesOnlyInsideThePathAndKeepsAlpha)
{
    const Argb start { 160, 100, 60, 160 };
    auto image = argbImage (12, 12, start);
    juce::Path box;
    box.addRectangle (3.0f, 3.0f, 4.0f, 4.0f); // pixels 3..6 fully covered
    art::scaleBrightness (image, box, 0.0f);
    EXPECT_EQ (pixel (image, 4, 4), (Argb { 160, 0, 0, 0 }));
    for (const auto& [x, y] : { std::pair { 1, 1 }, std::pair { 8, 5 }, std::pair { 5, 8 }, std::pair { 11, 11 } })
        EXPECT_EQ (pixel (image, x, y), start) << x << "," << y;

    // Brightening stops at alpha; an antialiased edge gets a partial change.
    auto glass = argbImage (12, 12, { 128, 100, 20, 64 });
    juce::Path half;
    half.addRectangle (2.0f, 2.0f, 4.5f, 4.0f); // column 6 half covered
    art::scaleBrightness (glass, half, 2.0f);
    EXPECT_EQ (pixel (glass, 3, 3), (Argb { 128, 128, 40, 128 }));
    const auto edge = pixel (glass, 6, 3);
    EXPECT_GT (edge.g, 20);
    EXPECT_LT (edge.g, 40);
    EXPECT_TRUE (premultiplied (glass));

    // A path off the image changes nothing and does not fail.
    juce::Path away;
    away.addEllipse (40.0f, 40.0f, 5.0f, 5.0f);
    auto untouched = argbImage (4, 4, start);
    art::scaleBrightness (untouched, away, 3.0f);
    EXPECT_EQ (pixel (untouched, 3, 3), start);
}

TEST (AddLight, IdentityAndMissesAreExactNoOps)
{
    auto image = argbImage (6, 6, { 200, 50, 60, 70 });
    const auto before = bytesOf (image);
    const auto light = argbImage (6, 6, { 255, 255, 255, 255 });
    const auto white = juce::Colours::white;
    art::addLight (image, image.getBounds(), light, {}, white, 0.0f);
    art::addLight (image, image.getBounds(), light, {}, white, -1.0f);
    art::addLight (image, image.getBounds(), juce::Image(), {}, white, 1.0f);
    art::addLight (image, { 10, 10, 4, 4 }, light, {}, white, 1.0f);
    art::addLight (image, { 2, 2, 0, 3 }, light, {}, white, 1.0f);
    EXPECT_EQ (bytesOf (image), before);
}

TEST (AddLight, AddsTintedLightWithinTheAreaAndNeverPastAlpha)
{
    // White light at amount 1 saturates opaque pixels.
    auto opaque = argbImage (4, 4, { 255, 200, 10, 0 });
    art::addLight (opaque, opaque.getBounds(), argbImage (4, 4, { 255, 255, 255, 255 }), {}, juce::Colours::white, 1.0f);
    EXPECT_EQ (pixel (opaque, 2, 2), (Argb { 255, 255, 255, 255 }));

    // On glass the light stops at alpha, keeping the pixels valid premultiplied colour.
    auto glass = argbImage (4, 4, { 100, 90, 10, 0 });
    art::addLight (glass, glass.getBounds(), argbImage (4, 4, { 255, 255, 255, 255 }), {}, juce::Colours::white, 1.0f);
    EXPECT_EQ (pixel (glass, 1, 1), (Argb { 100, 100, 100, 100 }));
    EXPECT_TRUE (premultiplied (glass));

    // Each channel gains the light's channel times the colour's channel / 255 times the amount;
    // the light lands where the transform puts it, clipped to the area.
    auto plate = argbImage (8, 8, { 255, 10, 10, 10 });
    const auto lamp = argbImage (2, 2, { 200, 200, 100, 40 });
    art::addLight (plate, { 0, 0, 5, 8 }, lamp, juce::AffineTransform::translation (4.0f, 3.0f),
                   juce::Colour (0xff806000), 0.5f);
    // red: 200 x 128/255 x 0.5 = 50.2 -> 50; green: 100 x 96/255 x 0.5 = 18.8 -> 19; blue: 0
    EXPECT_EQ (pixel (plate, 4, 3), (Argb { 255, 60, 29, 10 }));
    EXPECT_EQ (pixel (plate, 4, 4), (Argb { 255, 60, 29, 10 }));
    EXPECT_EQ (pixel (plate, 5, 3), (Argb { 255, 10, 10, 10 })); // outside the area
    EXPECT_EQ (pixel (plate, 3, 3), (Argb { 255, 10, 10, 10 })); // outside the light
    EXPECT_EQ (pixel (plate, 4, 5), (Argb { 255, 10, 10, 10 }));
}

TEST (AddLight, WorksOnAnImageWhileAContextPaintsIt)
{
    // Effects on an offscreen image keep its pixels, so drawing after them still lands in it.
    auto canvas = argbImage (6, 6, { 255, 0, 0, 0 });
    juce::Graphics g (canvas);
    art::addLight (canvas, canvas.getBounds(), argbImage (6, 6, { 255, 255, 255, 255 }), {}, juce::Colours::red, 1.0f);
    juce::Path corner;
    corner.addRectangle (4.0f, 4.0f, 2.0f, 2.0f);
    art::scaleBrightness (canvas, corner, 0.0f);
    g.setColour (juce::Colours::blue);
    g.fillRect (0, 0, 1, 1);
    EXPECT_EQ (pixel (canvas, 2, 2), (Argb { 255, 255, 0, 0 }));
    EXPECT_EQ (pixel (canvas, 4, 4), (Argb { 255, 0, 0, 0 }));
    EXPECT_EQ (pixel (canvas, 0, 0), (Argb { 255, 0, 0, 255 }));
}

TEST_F (ArtLayer, EffectsNeverReachCachedPictures)
{
    const auto& set = art::knobsFor (2.0f);
    auto frame = art::knobFrame (set, "knob_secondary", 30, 48);
    const auto pristineFrame = bytesOf (frame);
    auto jewel = art::deckFor (2.0f).jewel;
    const auto pristineJewel = bytesOf (jewel);

    juce::Path all;
    all.addRectangle (frame.getBounds().toFloat());
    art::scaleBrightness (frame, all, 0.2f);
    art::addLight (jewel, jewel.getBounds(), jewel, {}, juce::Colours::white, 1.0f);
    EXPECT_NE (bytesOf (frame), pristineFrame); // the caller's image did change
    EXPECT_NE (bytesOf (jewel), pristineJewel);

    EXPECT_EQ (bytesOf (art::knobFrame (set, "knob_secondary", 30, 48)), pristineFrame);
    EXPECT_EQ (bytesOf (art::deckFor (2.0f).jewel), pristineJewel);
}

// ---------------------------------------------------------------- faces and lit text

TEST_F (ArtLayer, CutMakesEachEmbeddedFaceOnceAndFallsBackForUnknownFiles)
{
    const auto value = art::cut ("Archivo-LRValue.ttf", 17.0f);
    EXPECT_EQ (value.getTypefaceName(), "Archivo LRValue");
    EXPECT_FLOAT_EQ (value.getHeight(), 17.0f);
    EXPECT_EQ (art::cut ("Archivo-LRValue.ttf", 9.0f).getTypefacePtr(), value.getTypefacePtr());
    EXPECT_NE (art::cut ("Archivo-LRName.ttf", 9.0f).getTypefacePtr(), value.getTypefacePtr());

    const auto fallback = art::cut ("Missing-Face.ttf", 12.0f);
    EXPECT_FLOAT_EQ (fallback.getHeight(), 12.0f);
    EXPECT_EQ (fallback.getTypefaceName(), juce::Font::getDefaultSansSerifFontName());
    ASSERT_EQ (cache().faces.count ("Missing-Face.ttf"), 1u);
    EXPECT_EQ (cache().faces["Missing-Face.ttf"], nullptr); // tried again next time
}

/** Draws lit text into a fresh canvas at `density` physical pixels per logical pixel. */
juce::Image drawLit (float density, const juce::String& text, const juce::Font& font, juce::Colour colour,
                     juce::Rectangle<float> area, float glow)
{
    juce::Image canvas (juce::Image::ARGB, juce::roundToInt (200 * density), juce::roundToInt (60 * density), true,
                        juce::SoftwareImageType());
    juce::Graphics g (canvas);
    g.addTransform (juce::AffineTransform::scale (density));
    art::drawLitText (g, text, font, colour, area, juce::Justification::centredLeft, glow);
    return canvas;
}

int litPixels (const juce::Image& image, juce::Rectangle<int> region)
{
    int n = 0;
    for (int y = region.getY(); y < region.getBottom(); ++y)
        for (int x = region.getX(); x < region.getRight(); ++x)
            n += pixel (image, x, y).a > 0 ? 1 : 0;
    return n;
}

TEST_F (ArtLayer, LitTextGlowsAroundSharpText)
{
    const auto font = art::cut ("Archivo-LRName.ttf", 20.0f);
    const juce::Rectangle<float> area (40.0f, 15.0f, 120.0f, 30.0f);
    const auto sharp = drawLit (1.0f, "Lead", font, juce::Colours::white, area, 0.0f);
    const auto lit = drawLit (1.0f, "Lead", font, juce::Colours::white, area, 0.5f);

    // The glow reaches a few pixels above the sharp text's top row, where the sharp text
    // leaves nothing.
    EXPECT_GT (litPixels (sharp, area.toNearestInt()), 50);
    int top = 0;
    while (top < sharp.getHeight() && litPixels (sharp, { 0, top, 200, 1 }) == 0)
        ++top;
    ASSERT_GT (top, 4);
    const juce::Rectangle<int> halo (0, top - 3, 200, 3);
    EXPECT_EQ (litPixels (sharp, halo), 0);
    EXPECT_GT (litPixels (lit, halo), 10);
    EXPECT_TRUE (premultiplied (lit));

    // Glow strengths above 1 draw the glow at full opacity, as 1 does.
    drawLit (1.0f, "Lead", font, juce::Colours::white, area, 1.0f);
    drawLit (1.0f, "Lead", font, juce::Colours::white, area, 1.5f);
    std::vector<std::vector<juce::uint8>> byGlow;
    for (const auto& [key, image] : cache().litText)
        if (key.endsWith ("|1.00") || key.endsWith ("|1.50"))
            byGlow.push_back (bytesOf (image));
    ASSERT_EQ (byGlow.size(), 2u);
    EXPECT_EQ (byGlow[0], byGlow[1]);

    // Nothing to draw: nothing drawn, nothing cached.
    const auto entries = cache().litText.size();
    EXPECT_EQ (litPixels (drawLit (1.0f, "", font, juce::Colours::white, area, 0.5f), { 0, 0, 200, 60 }), 0);
    EXPECT_EQ (litPixels (drawLit (1.0f, "Lead", font, juce::Colours::white, area.withWidth (0.0f), 0.5f), { 0, 0, 200, 60 }), 0);
    EXPECT_EQ (cache().litText.size(), entries);
}

TEST_F (ArtLayer, LitTextIsRenderedOncePerLookAndDensity)
{
    const auto regular = art::cut ("Archivo-LRName.ttf", 16.0f);
    const juce::Rectangle<float> area (10.0f, 10.0f, 150.0f, 24.0f);
    const auto white = juce::Colours::white;

    drawLit (1.0f, "Vox", regular, white, area, 0.4f);
    drawLit (1.0f, "Vox", regular, white, area, 0.4f);
    EXPECT_EQ (cache().litText.size(), 1u);

    drawLit (1.0f, "Vox", regular, juce::Colours::red, area, 0.4f);
    drawLit (1.0f, "Vox", regular.withHeight (17.0f), white, area, 0.4f);
    drawLit (2.0f, "Vox", regular, white, area, 0.4f);
    drawLit (1.0f, "Vox", regular, white, area.withWidth (151.0f), 0.4f);
    drawLit (1.0f, "Vox", regular, white, area.translated (30.0f, 5.0f), 0.4f); // same image, moved
    drawLit (1.0f, "Vox", regular.boldened(), white, area, 0.4f);               // same family, other style
    EXPECT_EQ (cache().litText.size(), 6u);

    // At a doubled density the image has twice the pixels of the area plus its glow margin.
    const float margin = std::max (0.35f * 16.0f, 4.0f);
    bool foundDense = false;
    for (const auto& [key, image] : cache().litText)
        if (key.contains ("|2.00|"))
        {
            foundDense = true;
            EXPECT_EQ (image.getWidth(), juce::roundToInt ((150.0f + 2 * margin) * 2.0f));
            EXPECT_EQ (image.getHeight(), juce::roundToInt ((24.0f + 2 * margin) * 2.0f));
        }
    EXPECT_TRUE (foundDense);

    // Drawing a cached image leaves it as it was.
    const auto first = bytesOf (cache().litText.begin()->second);
    drawLit (1.0f, "Vox", regular, white, area, 0.4f);
    EXPECT_EQ (bytesOf (cache().litText.begin()->second), first);
}

TEST_F (ArtLayer, LitTextCacheEmptiesAtItsLimit)
{
    const auto font = art::cut ("Archivo-LRCaption.ttf", 10.0f);
    juce::Image canvas (juce::Image::ARGB, 40, 20, true, juce::SoftwareImageType());
    juce::Graphics g (canvas);
    for (int i = 0; i < 257; ++i)
        art::drawLitText (g, juce::String (i), font, juce::Colours::white, { 0, 0, 30, 12 }, juce::Justification::left, 0.0f);
    EXPECT_EQ (cache().litText.size(), 257u);

    art::drawLitText (g, "again", font, juce::Colours::white, { 0, 0, 30, 12 }, juce::Justification::left, 0.0f);
    ASSERT_EQ (cache().litText.size(), 1u);
    EXPECT_TRUE (cache().litText.begin()->first.startsWith ("again|"));
}

// ---------------------------------------------------------------- lock-up

TEST_F (ArtLayer, LockupPlacesMarkAndWordmarkByItsDesignHeight)
{
    juce::Image canvas (juce::Image::ARGB, 800, 200, true, juce::SoftwareImageType());
    {
        juce::Graphics g (canvas);
        art::drawLockup (g, { 0.0f, 0.0f, 760.0f, 190.0f });
    }
    ASSERT_TRUE (cache().lockupLoaded);
    ASSERT_TRUE (cache().mark.isValid());
    ASSERT_NE (cache().wordmark, nullptr);

    EXPECT_GT (litPixels (canvas, { 0, 0, 121, 190 }), 1000);     // the mark's box
    EXPECT_EQ (litPixels (canvas, { 122, 0, 42, 200 }), 0);       // the gap before the wordmark
    EXPECT_EQ (litPixels (canvas, { 122, 0, 678, 44 }), 0);       // nothing above the wordmark's top
    EXPECT_GT (litPixels (canvas, { 165, 45, 635, 145 }), 1000);  // the wordmark
    EXPECT_EQ (litPixels (canvas, { 0, 191, 800, 9 }), 0);        // nothing below the design height

    // Half the height: half the lock-up.
    juce::Image half (juce::Image::ARGB, 400, 100, true, juce::SoftwareImageType());
    {
        juce::Graphics g (half);
        art::drawLockup (g, { 0.0f, 0.0f, 380.0f, 95.0f });
        art::drawLockup (g, { 0.0f, 0.0f, 380.0f, 0.0f });
    }
    EXPECT_EQ (litPixels (half, { 62, 0, 20, 100 }), 0);
    EXPECT_EQ (litPixels (half, { 0, 96, 400, 4 }), 0);
}

TEST (ArtCache, ClearsItsHandleWhenDeleted)
{
    auto& cache = art::Cache::get();
    EXPECT_EQ (art::Cache::singletonHolder.load(), &cache);
    EXPECT_EQ (&art::Cache::get(), &cache);
    delete &cache;
    EXPECT_EQ (art::Cache::singletonHolder.load(), nullptr);
    art::Cache::get();
    EXPECT_NE (art::Cache::singletonHolder.load(), nullptr);
}
} // namespace
