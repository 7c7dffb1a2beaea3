#pragma once
// What the player page draws while no stem editor covers it: room 0's picture under the header,
// the maker's mark, two lines of text and, on the empty page, the OPEN key; and the outline over
// everything while files are dragged over the page.
#include <juce_graphics/juce_graphics.h>

#include <atomic>

namespace lumerand::ui
{
class StageAssets;
}

namespace lumerand::player
{
/** The page's geometry in pixels for a page W x H; every value scales with s = W / 1440. */
struct PageGeometry
{
    float s = 1.0f;
    float width = 0.0f;
    float editorHeight = 0.0f; ///< E, the stem editor's height
    float stageHeight = 0.0f;  ///< A, the picture's area below the header
    float textX = 0.0f, textY = 0.0f;
    float openX = 0.0f, openY = 0.0f;

    static PageGeometry forPage (int width);
    juce::Rectangle<float> openButton() const noexcept { return { openX, openY, 156.0f * s, 34.0f * s }; }
    /** Inside the OPEN button, as a half-open rectangle. */
    bool isOnOpen (juce::Point<float> p) const noexcept
    {
        return p.x >= openX && p.x < openX + 156.0f * s && p.y >= openY && p.y < openY + 34.0f * s;
    }
    /** What a hover change repaints: the button grown by 4 pixels. */
    juce::Rectangle<int> openRepaintArea() const noexcept;
};

/** What the page says: the opening page names the demo song, the empty page asks for stems. */
struct PageText
{
    bool opening = false;
    juce::String demoTitle;
    bool openHovered = false;
};

/** Device pixels per page pixel in `g`, at least 1. */
float pageScale (juce::Graphics& g);

/** Room 0's plate as the page shows it: the plate covering the area under the header, centred,
    drawn into a picture of the page's size (geometry.width x editorHeight) in device pixels at
    `scale`. Null when the room has no plate it can decode, or once `stop` is raised. Decodes and
    resamples a plate: for a worker thread, never the message thread. */
juce::Image pagePlate (const ui::StageAssets& assets, const PageGeometry& geometry, float scale,
                       const std::atomic<bool>* stop = nullptr);

/** The empty or opening page over `plate`, a pagePlate picture: null (room 0 not installed, or
    not made yet) draws none; one made for another size is stretched over the page until the
    right one comes. */
void paintPage (juce::Graphics& g, const PageGeometry& geometry, const juce::Image& plate, const PageText& text);

/** The drop outline, inset 12 s, drawn over the editor and the strip as well. */
void paintDropOutline (juce::Graphics& g, const PageGeometry& geometry, int width, int height);
} // namespace lumerand::player
