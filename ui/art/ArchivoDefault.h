#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>

namespace lumerand::ui::art
{
/** The process-wide default look: the framework's own, with the embedded value face as its
    default sans-serif typeface. Created by installDefaultLook, deleted with the framework's
    shutdown objects. */
class ArchivoDefault : public juce::LookAndFeel_V4, public juce::DeletedAtShutdown
{
public:
    ArchivoDefault() = default;
    /** Hands the default look back to the framework's built-in one before going. */
    ~ArchivoDefault() override;

    /** Every typeface name resolves to the value face: the framework would resolve any other
        name through its own list of system faces, which scans every font folder on the calling
        thread the first time, opening whatever it finds there. A bold font gets the value face
        with bold fallback faces (FallbackTypeface::forBoldText). */
    juce::Typeface::Ptr getTypefaceForFont (const juce::Font& font) override;
    void setFace (juce::Typeface::Ptr face);

    /** The installed instance; null until installDefaultLook and after shutdown. */
    static std::atomic<ArchivoDefault*> singletonHolder;

private:
    friend void installDefaultLook();
    juce::Typeface::Ptr face, boldFace;
    JUCE_DECLARE_NON_COPYABLE (ArchivoDefault)
};

/** Installs ArchivoDefault as the framework's default look once per process; later calls do
    nothing. Message thread only (every editor calls it from its constructor). */
void installDefaultLook();
} // namespace lumerand::ui::art
