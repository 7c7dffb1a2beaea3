#pragma once
// A track processor reduced to what its stage member uses: the real parameter tree and a real
// document, plus a log of what the host would hear (gesture begins and ends, value changes).

#include "stage/MemberHost.h"
#include "tests/support/QuietProcessor.h"
#include "track/Parameters.h"
#include "track/StateDocument.h"

#include <mutex>
#include <string>
#include <vector>

namespace lumerand::stage::test
{
class FakeTrack final : public lumerand::test::QuietProcessor, public MemberHost, private juce::AudioProcessorListener
{
public:
    FakeTrack() : QuietProcessor ("fake track"), tree (*this, nullptr, "PARAMETERS", params::createLayout()) { addListener (this); }
    ~FakeTrack() override { removeListener (this); }

    // ---- MemberHost
    juce::AudioProcessorValueTreeState& stageParams() override { return tree; }
    state::Document& stageDocument() override { return document; }
    uint32_t stageWrapper() override { return wrapper; }
    juce::String stageHostDescription() override { return hostDescription; }
    bool stageIsStereo() override { return stereo; }
    std::recursive_mutex& stageDocumentLock() override { return lock; }

    // ---- what a test does as the user or the host
    juce::RangedAudioParameter& param (const char* id) { return *tree.getParameter (id); }
    float raw (const char* id) { return tree.getRawParameterValue (id)->load(); }
    /** A change made by the host or the user (not through the stage). */
    void setRaw (const char* id, float value)
    {
        auto& p = param (id);
        p.setValueNotifyingHost (p.convertTo0to1 (value));
    }

    /** The host's view since the last clear: "begin x", "set x", "end x", ... */
    std::vector<std::string> heard;
    /** Open gestures per parameter as the host counts them. */
    int openGestures (const char* id) const
    {
        int n = 0;
        for (const auto& e : heard)
            n += e == std::string ("begin ") + id ? 1 : e == std::string ("end ") + id ? -1 : 0;
        return n;
    }
    std::vector<std::string> heardOf (const char* id) const
    {
        std::vector<std::string> out;
        for (const auto& e : heard)
            if (e.substr (e.find (' ') + 1) == id)
                out.push_back (e);
        return out;
    }

    juce::AudioProcessorValueTreeState tree;
    state::Document document;
    std::recursive_mutex lock;
    uint32_t wrapper = wrapperVst3;
    juce::String hostDescription { "Test Host" };
    bool stereo = false;

private:
    std::string idOf (int index) const { return params::specs[static_cast<size_t> (index)].id; }
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { heard.push_back ("set " + idOf (index)); }
    void audioProcessorChanged (juce::AudioProcessor*, const juce::AudioProcessorListener::ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { heard.push_back ("begin " + idOf (index)); }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { heard.push_back ("end " + idOf (index)); }
};
} // namespace lumerand::stage::test
