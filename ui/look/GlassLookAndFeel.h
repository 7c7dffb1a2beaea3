#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstdint>

namespace tessel8::glass
{
/** Red, green and blue times 1 / (1 + amount), truncated; alpha kept. Written out here so the
    drawing does not depend on how a framework version rounds its own colour operations. */
juce::Colour darkerBy (juce::Colour c, float amount) noexcept;

/** Each of red, green and blue, c, to 255 - (255 - c) / (1 + amount), truncated; alpha kept. */
juce::Colour brighterBy (juce::Colour c, float amount) noexcept;

/** A dark glass chip: contact shadow, vertical body gradient, rim light and sheen (or an inner
    shadow when pressed), and a hairline outline. Leaves its last fill in the context. */
void drawGlassChip (juce::Graphics& g, juce::Rectangle<float> area, float cornerRadius, bool hovered, bool pressed);

/** A lit two-colour pill: glow in `base`, a body from `light` down to `base`, gloss, bounce
    light and a bright rim. Any component may call it with colours of its own. */
void drawWetPill (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour base, juce::Colour light,
                  float cornerRadius, bool pressed);

/** Renders one tactile cap of `size` logical units (at least 8) for a pixel `scale`; the tint
    reaches the cap only through its lamp lines. The image has a margin for the shadow. */
juce::Image renderTactileCap (int size, juce::Colour tint, float scale);

/** The dark glass look of the interface library: glass chips and lit pills for buttons, chips
    with a chevron for combo boxes, the value face for slider text boxes, grooves with an accent
    fill for linear sliders and rendered caps in a ticked ring for rotary sliders.
    Message thread only: the cap cache is not locked. */
class GlassLookAndFeel : public juce::LookAndFeel_V4
{
public:
    /** One cached cap image. An empty entry has every field zero and a null image. */
    struct CapSprite
    {
        int size = 0;              ///< diameter asked for, logical units; the lookup key
        juce::Colour tint;         ///< quantised accent the image was rendered with
        juce::Image image;         ///< the rendered cap
        float scale = 0.0f;        ///< physical pixels per logical unit of the image
        std::uint64_t lastUse = 0; ///< use counter when last returned; 0 = never
    };

    static constexpr int capCacheSize = 24;

    GlassLookAndFeel();
    ~GlassLookAndFeel() override;

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool shouldDrawButtonAsHighlighted,
                         bool shouldDrawButtonAsDown) override;
    juce::Font getPopupMenuFont() override;
    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                       int buttonW, int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;
    void drawLabel (juce::Graphics&, juce::Label&) override;
    juce::Font getLabelFont (juce::Label&) override;
    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                           float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle,
                           juce::Slider&) override;
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPosProportional,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;
    juce::Label* createSliderTextBox (juce::Slider&) override;

    /** Height of the value face for a component: 10.5 when its `t8TightValue` property is true,
        else 13.5. */
    static float valueTypeFor (const juce::Component&);

    /** The cached cap of `size` logical units at a pixel `scale`, tinted by the current accent and
        rendered on demand. The reference stays valid until a later call reuses its entry. */
    const juce::Image& capSpriteFor (int size, float scale);

    /** The accent as the caps see it: hue in 24 steps, saturation and brightness in 16, opaque. */
    static juce::Colour quantisedTint (juce::Colour accent) noexcept;

private:
    std::uint64_t useCounter = 0;
    std::array<CapSprite, capCacheSize> caps {};

public:
    juce::Colour accent { 0xffff4a2bu };    ///< base accent; read at every draw
    juce::Colour accentLit { 0xffff7861u }; ///< light accent; read at every draw

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GlassLookAndFeel)
};
} // namespace tessel8::glass
