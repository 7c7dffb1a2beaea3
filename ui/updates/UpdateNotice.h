#pragma once

#include "ui/updates/UpdateChecker.h"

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
    juce::Button& getDownloadButton() noexcept { return download; }
    juce::Button& getLaterButton() noexcept { return later; }

    /** Called after either key did its work, for the owner to close the notice. */
    std::function<void()> onClose;

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    /** A key of the notice: the look's button body, with its text at the notice's scale. */
    class Key : public juce::TextButton
    {
    public:
        explicit Key (const float& noticeScale) : scale (noticeScale) {}
        void paintButton (juce::Graphics&, bool highlighted, bool down) override;

    private:
        const float& scale;
    };

    void changeListenerCallback (juce::ChangeBroadcaster*) override { refresh(); }
    juce::String idleLine (const Info&) const;
    void downloadClicked();
    void laterClicked();
    int lineCount() const;
    int heightInUnits() const;
    int px (float units) const noexcept;
    void resizeToContent();

    float scale = 1.0f;
    juce::SharedResourcePointer<Checker> checker;
    Key download { scale }, later { scale };
    juce::String caption, line;
    bool offering = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Notice)
};
} // namespace ostrel::updates
