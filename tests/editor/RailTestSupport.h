/*
 * Builds a ready-bound rail over three fixed tracks. The constructor fills the model's sources
 * before it creates and binds the rail, so the first bind already finds track 1. Tests then change
 * a track through source(), point cues at their own data, work a control and read the outcome with
 * sentWith().
 */
#pragma once
// A source rail on a stage model whose tracks the test writes itself: the model belongs to a
// real track processor, but every command for the listed tracks is recorded instead of posted.

#include "processor/PluginProcessor.h"
#include "stage/StageModel.h"
#include "tests/stage/StageTestSupport.h"
#include "ui/editor/SourceRail.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <utility>
#include <vector>

namespace lumerand::test
{
struct RailBench
{
    RailBench()
    {
        processor.stageMember().autoPlacePending = false;
        processor.stageMember().globalsPending = false;
        // Answering delivered for every command lets the caller carry on as after a successful
        // post. The callback captures this, so the bench must stay at one address.
        model = std::make_unique<stage::StageModel> (processor.stageMember(), [this] (const peers::Uuid& u, const peers::Command& c) {
            sent.emplace_back (u, c);
            return peers::PostResult::delivered;
        });
        model->sources = { track (1, "Lead Vox", 0xFFFF0000u), track (2, "Bass", 0xFF3080FFu), track (3, "Keys", 0xFF40D070u) };
        rail = std::make_unique<ui::SourceRail> (*model, [this] (const peers::Uuid&) { return cues; });
        rail->setSize (392, 696);
        rail->bind (uuidOf (1));
    }

    static peers::Uuid uuidOf (uint64_t n) { return stage::test::testUuid (n); }

    static stage::Source track (uint64_t n, const char* name, uint32_t colour)
    {
        stage::Source s;
        s.uuid = uuidOf (n);
        s.name = name;
        s.role = "vocal";
        s.colour = colour;
        return s;
    }

    stage::Source& source (uint64_t n)
    {
        for (auto& s : model->sources)
            if (s.uuid == uuidOf (n))
                return s;
        // An unknown number falls back to the first track: source (9) yields "Lead Vox".
        return model->sources.front();
    }

    /** Commands recorded with this opcode, in order. */
    std::vector<std::pair<peers::Uuid, peers::Command>> sentWith (peers::CommandOp op) const
    {
        // The result is a copy, so commands sent later need a new call.
        std::vector<std::pair<peers::Uuid, peers::Command>> out;
        for (const auto& s : sent)
            if (s.second.opcode == op)
                out.push_back (s);
        return out;
    }

    // The index is not checked against the number of controls.
    ui::SourceRail::Control& control (int index) { return *rail->controls[(size_t) index]; }

    // Members are destroyed in reverse order: the rail goes before the model it refers to, and the
    // model before the processor.
    LumerandAudioProcessor processor;
    std::vector<std::pair<peers::Uuid, peers::Command>> sent;
    std::unique_ptr<stage::StageModel> model;
    // Not owned; the rail's callback reads it anew on each call and returns it for every uuid.
    const dsp::DepthEngine::Cues* cues = nullptr;
    std::unique_ptr<ui::SourceRail> rail;
};
} // namespace lumerand::test
