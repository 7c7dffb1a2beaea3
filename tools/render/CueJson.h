#pragma once
// The cue block of an engine as JSON, with the figures a measurement needs to check it from
// outside: the room model's reverberation times and boundary, and the microphone array.

#include <string>

namespace lumerand::dsp
{
class DepthEngine;
}

namespace lumerand::tools
{
/** One JSON object: "cues" (every field of the cue block), "model" (the room of the cue block at
    the parameter block's size and brightness), "array", "sampleRate" and "controlBlock". */
std::string cueJson (const dsp::DepthEngine& engine);
} // namespace lumerand::tools
