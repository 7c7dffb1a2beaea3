#pragma once
// The stage window's tests: a private home, the generated room pictures, no update checks, and
// a track processor whose window is the stage window.

#include "processor/PluginProcessor.h"
#include "stage/StageMember.h"
#include "tests/support/BareDisplay.h"
#include "tests/support/MessagePump.h"
#include "tests/support/TempHome.h"
#include "ui/editor/PluginEditor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace lumerand::test
{
/** Sets environment variables for its lifetime (nullopt unsets one). */
class ScopedVariables
{
public:
    void set (const std::string& name, std::optional<std::string> value)
    {
        if (! saved.count (name))
        {
            const char* old = std::getenv (name.c_str());
            saved[name] = old != nullptr ? std::optional<std::string> (old) : std::nullopt;
        }
        if (value)
            setenv (name.c_str(), value->c_str(), 1);
        else
            unsetenv (name.c_str());
    }
    ~ScopedVariables()
    {
        for (const auto& [name, value] : saved)
            value ? (void) setenv (name.c_str(), value->c_str(), 1) : (void) unsetenv (name.c_str());
    }

private:
    std::map<std::string, std::optional<std::string>> saved;
};

/** The host's window content: the editor fills it. `afterPaint` runs at the end of each of its
    paints, the stage view's included. */
struct HostFrame final : juce::Component
{
    void resized() override
    {
        if (auto* child = getChildComponent (0))
            child->setBounds (getLocalBounds());
    }
    void paintOverChildren (juce::Graphics&) override
    {
        if (afterPaint)
            afterPaint();
    }
    std::function<void()> afterPaint;
};

class EditorTest : public TempHomeTest
{
protected:
    void SetUp() override
    {
        TempHomeTest::SetUp();
        prepareBareDisplay();
        variables.set ("OSTREL_NO_UPDATE_CHECK", "");
        variables.set ("LUMERAND_STAGE_ASSETS", LUMERAND_TEST_BINARY_DIR "/stage");
        variables.set ("LUMERAND_STAGE_LOG", std::nullopt);
        ui::installStageEditor();
    }

    void TearDown() override
    {
        editor.reset();
        processors.clear();
        TempHomeTest::TearDown();
    }

    LumerandAudioProcessor& addProcessor()
    {
        processors.push_back (std::make_unique<LumerandAudioProcessor>());
        return *processors.back();
    }

    /** The stage window of `p`, made the way a host makes it. */
    LumerandAudioProcessorEditor& openEditor (LumerandAudioProcessor& p)
    {
        editor.reset (dynamic_cast<LumerandAudioProcessorEditor*> (p.createEditor()));
        EXPECT_NE (editor, nullptr);
        return *editor;
    }

    void setParameter (LumerandAudioProcessor& p, const char* id, float value)
    {
        auto* param = p.parameters.getParameter (id);
        param->setValueNotifyingHost (param->convertTo0to1 (value));
    }

    /** Runs display passes ~20 ms apart (and the message loop between them) until `done`. */
    bool passUntil (const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds (10))
    {
        return pumpMessages (limit, [&] {
            editor->refreshPass (juce::Time::getMillisecondCounterHiRes() / 1000.0);
            if (done())
                return true;
            pumpMessages (std::chrono::milliseconds (20));
            return false;
        });
    }

    ScopedVariables variables;
    std::vector<std::unique_ptr<LumerandAudioProcessor>> processors;
    std::unique_ptr<LumerandAudioProcessorEditor> editor;
};
} // namespace lumerand::test
