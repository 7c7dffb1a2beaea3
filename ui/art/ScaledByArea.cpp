#include "ui/art/ScaledByArea.h"

#include "platform/Platform.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace lumerand::ui::art
{
namespace
{
/** Overlaps smaller than this are rounding noise at an interval's edge, not a tap. */
constexpr double kMinOverlap = 1e-9;
/** Output pixels per band worth a worker of its own, and the most workers a picture gets. */
constexpr long kPixelsPerBand = 1L << 18;
constexpr int kMaxBands = 4;
/** Floats per pixel in a resampled row, in the picture's own channel order. */
constexpr size_t kChannels = 4;

/** One resampling tap: a source index and its share of the output pixel. */
struct Tap
{
    int32_t index;
    float weight;
};

/** Per output index, the source pixels it covers and their weights, for `n` source pixels
    spread over `m` output pixels. */
std::vector<std::vector<Tap>> areaTaps (int n, int m)
{
    std::vector<std::vector<Tap>> taps ((size_t) m);
    const double f = (double) n / (double) m;
    for (int c = 0; c < m; ++c)
    {
        const double lo = c * f, hi = (c + 1) * f;
        auto& list = taps[(size_t) c];
        const int first = std::max (0, (int) std::floor (lo));
        const int end = std::min ((int) std::ceil (hi), n);
        for (int i = first; i < end; ++i)
        {
            const double overlap = std::min ((double) i + 1.0, hi) - std::max ((double) i, lo);
            if (overlap > kMinOverlap)
                list.push_back ({ i, (float) (overlap / f) });
        }
        if (list.empty())
            list.push_back ({ std::clamp ((int) lo, 0, n - 1), 1.0f });
    }
    return taps;
}

/** Tap lists laid end to end: output index c uses taps[first[c]] up to taps[first[c + 1]]. */
struct TapTable
{
    std::vector<Tap> taps;
    std::vector<size_t> first;
};

TapTable flattened (const std::vector<std::vector<Tap>>& lists)
{
    TapTable table;
    table.first.push_back (0);
    for (const auto& list : lists)
    {
        table.taps.insert (table.taps.end(), list.begin(), list.end());
        table.first.push_back (table.taps.size());
    }
    return table;
}

/** The two passes over one picture. Every output pixel is the sum, tap by tap in order, of
    weighted source values, channel by channel, so the channels are kept in the picture's own
    order and whole rows are summed at once: the same sums, in lanes. */
struct PictureResampler
{
    const juce::Image::BitmapData& in;
    juce::Image::BitmapData& out;
    TapTable xTaps;
    std::vector<std::vector<Tap>> yTaps;

    /** One source row resampled horizontally into floats per output column and channel; the
        row's bytes are made floats first (`source` holds them), so a tap is one step over a
        pixel's four channels at once. */
    void resampleRow (int y, float* row, float* source) const
    {
        const juce::uint8* line = in.getLinePointer (y);
        const size_t n = (size_t) in.width * kChannels;
        for (size_t i = 0; i < n; ++i)
            source[i] = (float) line[i];
        for (size_t x = 0; x + 1 < xTaps.first.size(); ++x)
        {
            float acc[kChannels] = { 0.0f, 0.0f, 0.0f, 0.0f };
            for (size_t t = xTaps.first[x]; t < xTaps.first[x + 1]; ++t)
            {
                const auto& tap = xTaps.taps[t];
                const float* p = source + (size_t) tap.index * kChannels;
                for (size_t k = 0; k < kChannels; ++k)
                    acc[k] += tap.weight * p[k];
            }
            std::copy (acc, acc + kChannels, row + x * kChannels);
        }
    }

    /** Output row `y`: the vertical taps over their resampled rows, rounded and kept premultiplied. */
    void writeRow (int y, const std::vector<const float*>& rows, float* sum) const
    {
        const auto& taps = yTaps[(size_t) y];
        const size_t n = (size_t) out.width * kChannels;
        std::fill (sum, sum + n, 0.0f);
        for (size_t t = 0; t < taps.size(); ++t)
        {
            const float w = taps[t].weight;
            const float* v = rows[t];
            for (size_t i = 0; i < n; ++i)
                sum[i] += w * v[i];
        }
        // The conversion truncates toward zero as std::trunc would, without its library call;
        // every channel is made a byte first (in lanes), then held to its pixel's alpha.
        constexpr size_t alpha = juce::PixelARGB::indexA;
        juce::uint8* line = out.getLinePointer (y);
        for (size_t i = 0; i < n; ++i)
            line[i] = (juce::uint8) std::clamp ((int) (sum[i] + 0.5f), 0, 255);
        for (size_t i = 0; i < n; i += kChannels)
            for (size_t k = 0; k < kChannels; ++k)
                if (k != alpha)
                    line[i + k] = std::min (line[i + k], line[i + alpha]);
    }

    /** Output rows y0 up to y1. Their source rows are consecutive and move forward, so a ring
        of resampled rows as deep as the longest vertical tap list holds all one output row
        needs without resampling the whole picture at once. */
    void writeRows (int y0, int y1) const
    {
        size_t depth = 1;
        for (const auto& taps : yTaps)
            depth = std::max (depth, taps.size());
        const size_t rowFloats = (size_t) out.width * kChannels;
        std::vector<float> ring (depth * rowFloats), sum (rowFloats), source ((size_t) in.width * kChannels);
        std::vector<int> held (depth, -1);
        std::vector<const float*> tapRows;
        for (int y = y0; y < y1; ++y)
        {
            tapRows.clear();
            for (const auto& tap : yTaps[(size_t) y])
            {
                const size_t slot = (size_t) tap.index % depth;
                float* row = &ring[slot * rowFloats];
                if (held[slot] != tap.index)
                {
                    resampleRow (tap.index, row, source.data());
                    held[slot] = tap.index;
                }
                tapRows.push_back (row);
            }
            writeRow (y, tapRows, sum.data());
        }
    }
};

int bandsFor (int width, int height)
{
    const long bands = (long) width * (long) height / kPixelsPerBand;
    return (int) std::clamp (bands, 1L, (long) std::min (kMaxBands, platform::availableProcessors()));
}
} // namespace

juce::Image scaledByArea (const juce::Image& source, int width, int height)
{
    const int outW = std::max (width, 1), outH = std::max (height, 1);
    juce::Image out (juce::Image::ARGB, outW, outH, true, juce::SoftwareImageType());
    if (! source.isValid())
        return out;

    const auto src = source.convertedToFormat (juce::Image::ARGB);
    const juce::Image::BitmapData in (src, juce::Image::BitmapData::readOnly);
    juce::Image::BitmapData dst (out, juce::Image::BitmapData::writeOnly);
    const PictureResampler resampler { in, dst, flattened (areaTaps (src.getWidth(), outW)), areaTaps (src.getHeight(), outH) };

    // Bands of output rows are independent (each resamples the source rows it needs), so the
    // bytes are the same whichever worker writes them.
    const int bands = bandsFor (outW, outH);
    platform::runJobs (bands, bands, [&] (int band) {
        resampler.writeRows ((int) ((long) outH * band / bands), (int) ((long) outH * (band + 1) / bands));
    });
    return out;
}
} // namespace lumerand::ui::art
