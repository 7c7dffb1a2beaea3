#pragma once
// The light records of one stage source: its floor pool on the coarse grid and its glows at
// device resolution, each drawn at full level. The stage renderer builds them; its light pass
// adds them to the picture at the sources' current levels.

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <vector>

namespace lumerand::ui
{
/** Light on the coarse grid, in grid cells. */
struct LightStamp
{
    juce::Rectangle<int> bounds;
    /** Linear light, three per cell (R, G, B), of each row's run from its first to its last
        lit cell only: row r's run starts `rowFrom[r]` cells into `bounds` and takes the cells
        [rowStart[r], rowStart[r + 1]) of `rgb`. A pool is round and its layers seldom fill
        their box: the runs hold about a quarter of the box's cells. */
    std::vector<float> rgb;
    std::vector<int> rowFrom;
    std::vector<int> rowStart;

    bool isEmpty() const noexcept { return bounds.isEmpty(); }
};

/** Light at device resolution, kept as runs of lit pixels. */
struct LightGlow
{
    struct Span
    {
        int y = 0;
        int x0 = 0;
        /** Exclusive. */
        int x1 = 0;
    };

    juce::Rectangle<int> bounds;
    /** 1: the sprite's brightest channel, tinted through a table; 3: its own colours, tinted. */
    int channels = 1;
    /** Visible intensity as 8-bit sRGB, `channels` per pixel. */
    std::vector<std::uint8_t> encoded;
    /** Intensity before hiding, 16-bit linear, `channels` per pixel. */
    std::vector<std::uint16_t> values;
    /** Runs of pixels lit before hiding, row by row from the top, left to right. */
    std::vector<Span> spans;
    /** Bounding box of the pixels whose encoded value exceeds 2 in some channel. */
    juce::Rectangle<int> lit;
    /** Tint: linear light times the view's gain. */
    float colour[3] {};
};

/** Every light of one source, drawn at full level; a light pass scales them by the source's. */
struct SourceLight
{
    /** The floor pool (and in the stage view the reflection). */
    LightStamp pool;
    /** Three channels. */
    LightGlow emit;
    /** One channel; the plan view's reflection. */
    LightGlow reflect;
};
} // namespace lumerand::ui
