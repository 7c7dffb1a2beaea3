#pragma once

#include "ui/editor/UpdateChecker.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace ostrel::updates
{
/** The update notice: while an update is offered, the caption "UPDATE AVAILABLE", the line
    "Version <latest> is available. You have <current>." and the keys "Download <latest>" (opens
    the download link in the browser) and "Later" (dismisses that version); otherwise the running
    version and the state of the checks, without keys. Sizes itself from its scale (pixels per
    design unit) and its content. Message thread only. */
class Notice : public juce::Component, private juce::ChangeListener
{
public:
    static constexpr float designWidth = 300.0f;

    Notice();
    ~Notice() override;

    /** Re-reads the checker; resizes and repaints when the content changed. */
    void refresh();
    void setScale (float pixelsPerUnit);
    float getScale() const noexcept { return scale; }

    bool isOffering() const noexcept { return offering; }
    const juce::String& getCaption() const noexcept { return caption; }
    const juce::String& getLine() const noexcept { return line; }
    juce::TextButton& getDownloadButton() noexcept { return download; }
    juce::TextButton& getLaterButton() noexcept { return later; }

    /** Called after either key did its work, for the owner to close the notice. */
    std::function<void()> onClose;

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override { refresh(); }
    juce::String idleLine (const Info&) const;
    void downloadClicked();
    void laterClicked();
    int heightInUnits() const noexcept;
    int px (float units) const noexcept;

    juce::SharedResourcePointer<Checker> checker;
    juce::TextButton download, later;
    juce::String caption, line;
    bool offering = false;
    float scale = 1.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Notice)
};
} // namespace ostrel::updates
