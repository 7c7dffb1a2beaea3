#pragma once

#include "ui/updates/UpdateChecker.h"
#include "ui/updates/UpdateNotice.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace ostrel::updates
{
/** The update status chip of a stage window's header. It holds the process's update checker
    (created by the first chip, configured by each with the same values), reads "UPDATE <latest>"
    (or "UPDATE" where that does not fit) while an update is offered and the running version
    otherwise, and opens the update notice below itself, in its parent, when clicked.

    The window drives it: `refresh` from its timer; `requestCheck` from the same timer while the
    window is showing (the checker limits its own rate); `setScale` before placing it. Message
    thread only. */
class StatusChip : public juce::Button, private juce::ChangeListener
{
public:
    static constexpr float designWidth = 84.0f;
    static constexpr float designHeight = 22.0f;

    /** Takes the process's checker and configures it (see Checker::configure). */
    StatusChip (const juce::String& product, const juce::String& version, const juce::String& endpoint);
    ~StatusChip() override;

    /** Re-reads the checker's state; repaints only when the caption changed. Also refreshes the
        notice while it is open. */
    void refresh();
    /** Asks the checker for a check; it starts one only when one is due (then true). */
    bool requestCheck();

    /** Pixels per design unit, for the caption's font and the notice. */
    void setScale (float pixelsPerUnit);
    float getScale() const noexcept { return scale; }

    bool isOffering() const noexcept { return offering; }
    /** The caption as drawn at the chip's current size. */
    const juce::String& getCaption() const noexcept { return caption; }

    /** Opens or closes the notice (it needs a parent to open in). */
    void setNoticeOpen (bool open);
    bool isNoticeOpen() const noexcept { return notice.getParentComponent() != nullptr; }
    Notice& getNotice() noexcept { return notice; }

    Checker& getChecker() noexcept { return *checker; }

protected:
    void paintButton (juce::Graphics&, bool highlighted, bool down) override;
    void clicked() override;
    void resized() override;
    void moved() override;
    void parentHierarchyChanged() override;

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override { refresh(); }
    juce::Font captionFont() const;
    /** Where the caption is drawn; the caption fits when its width, kerning included, does. */
    juce::Rectangle<float> textArea() const;
    juce::String fittedCaption() const;
    void placeNotice();

    juce::SharedResourcePointer<Checker> checker;
    Notice notice;
    float scale = 1.0f;
    bool offering = false;
    juce::String latest, current, caption;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StatusChip)
};
} // namespace ostrel::updates
