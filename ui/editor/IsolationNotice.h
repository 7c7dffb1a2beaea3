#pragma once
// The banner a stage window lays over the top of its stage view when its track was saved on a
// stage with other tracks but now, alone in its process, finds none: it says what happened, how
// to fix it in the running host, and that the sound is not affected.

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>

namespace lumerand::ui
{
class IsolationNotice : public juce::Component
{
public:
    /** What the isolation condition reads, copied under the processor's document lock. */
    struct Inputs
    {
        std::int32_t lastStageSize = 0;   ///< sources on the saved project's stage
        std::uint32_t membersOnStage = 1;
        std::uint32_t peakMembersOnStage = 1;
        std::uint64_t firstRefreshMs = 0; ///< uptime ms of the member's first refresh, 0 before it
        std::uint64_t nowMs = 0;          ///< the same uptime clock now
        juce::String hostDescription;
    };

    /** Milliseconds a member gets after its first refresh to find its peers. */
    static constexpr std::uint64_t graceMs = 3000;

    IsolationNotice();
    ~IsolationNotice() override;

    /** The message for these inputs; empty when the stage is not isolated. */
    static juce::String messageFor (const Inputs& inputs);
    /** The advice for a host description (matched without case). */
    static juce::String adviceFor (const juce::String& hostDescription);

    /** Takes a new message: the title follows it, the banner shows exactly when it is not empty,
        and it is laid out again for a window `windowWidth` pixels wide. Nothing when unchanged. */
    void setMessage (const juce::String& message, int windowWidth);
    /** Lays the banner out for a window `windowWidth` pixels wide: insets, text width, the text
        and the bounds (across the window, from the top of the stage view). */
    void layOutFor (int windowWidth);
    /** Lays `text` out at `textWidth` with `scale`; the caller sets the insets, widths and scale
        first and reads `textHeight` from `layout` afterwards. */
    void buildLayout();

    /** The width the message is wrapped at in a window `windowWidth` pixels wide: clear of the
        source rail's column, never narrower than 120 pixels. */
    static float textWidthFor (int windowWidth);

    void paint (juce::Graphics& g) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    juce::String text;
    juce::TextLayout layout;
    float padX = 0.0f, padY = 0.0f, textWidth = 0.0f, textHeight = 0.0f, scale = 1.0f;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (IsolationNotice)
};
} // namespace lumerand::ui
