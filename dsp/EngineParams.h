#pragma once
// The parameter block of one room engine (DepthEngine::Params). A new field also takes its row in
// dsp/EngineFields.h, which the processor, the stage view's probe and lumerand-render read.

#include <cstdint>

namespace lumerand::dsp
{
/** The parameter block: the caller writes every field before every `process`. Values outside
    the ranges are allowed; the control tick clamps them. */
struct EngineParams
{
    float x = 0.0f;          ///< Position X, −1 (left) … 1 (right)
    float z = 0.1f;          ///< Depth, 0 (front) … 1 (back)
    float width = 1.0f;      ///< stereo width, 0 … 1
    float aim = 0.0f;        ///< aim away from the listener, 0 … 1
    bool levelLock = false;  ///< keep the front-centre loudness when moving back
    float air = 1.0f;        ///< air absorption scale, 0 … 2
    float erTrim = 0.0f;     ///< reflections trim, dB (−30 … 6; −30 is off)
    float tailTrim = 0.0f;   ///< room send trim, dB (−30 … 6; −30 is off)
    float output = 0.0f;     ///< output gain, dB (−24 … 12)
    int32_t eco = 0;         ///< 1: no late tail
    int32_t monitor = 0;     ///< 0 normal, 1 mono, 2 room only, 3 direct only, 4 mute
    int32_t room = 0;        ///< room index (outside the room table renders room 0)
    float size = 1.0f;       ///< room size factor, 0.7 … 1.4
    float bright = 0.0f;     ///< brightness, −1 … 1
    float amount = 0.2f;     ///< room amount, 0 … 1
    float seat = 0.3f;       ///< listener seat, 0 (front) … 1 (back)
    int32_t array = 0;       ///< microphone array (outside the array table renders array 0)
    float preDelayMs = 0.0f; ///< extra pre-delay of the room, ms (0 … 30 honoured)
    bool bypass = false;

    /** Highest pre-delay the engine honours, ms. */
    static constexpr double kMaxPreDelayMs = 30.0;
};
} // namespace lumerand::dsp
