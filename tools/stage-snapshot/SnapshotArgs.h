#pragma once
// The command line of lumerand-stage-snapshot.

#include "ui/stage/StageViewKind.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace lumerand::tools
{
/** One source as the command line places it: stage coordinates, not metres. */
struct SnapshotSource
{
    /** -1 (left) .. 1 (right). */
    float x = 0.0f;
    /** 0 (front) .. 1 (back). */
    float z = 0.5f;
    std::uint32_t colour = 0xFFFFFFFFu;
    /** Stereo width 0..1; 0 is a mono source. */
    float width = 0.0f;
    float level = 1.0f;
};

struct SnapshotArgs
{
    int room = 0;
    ui::StageViewKind view = ui::StageViewKind::stage;
    /** Logical pixels. */
    int width = 1440;
    int height = 844;
    float scale = 1.0f;
    /** Room settings in percent, as the stage holds them. */
    float roomSize = 100.0f;
    float seat = 30.0f;
    int array = 0;
    /** Row-pool workers; negative follows the hardware. */
    int workers = -1;
    std::vector<SnapshotSource> sources;
    /** A room folder to read instead of the installed room. */
    juce::String assetsFolder;
    juce::String out;
};

/** The usage text. */
const char* snapshotUsage();

/** Reads the arguments (without the program name); nothing, with a message in `error`, when
    they do not make a snapshot. */
std::optional<SnapshotArgs> parseSnapshotArgs (const juce::StringArray& args, juce::String& error);

/** `count` sources spread over the stage in rows, front to back, each with its own colour;
    every third one stereo. */
std::vector<SnapshotSource> spreadSources (int count, float level);
} // namespace lumerand::tools
