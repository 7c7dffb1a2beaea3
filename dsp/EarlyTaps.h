#pragma once
// Turns the image sources of one source channel into early taps for both microphones of the
// array, with the per-bus energy figures the control tick derives the bus tone and the room
// gain from, and the first-order reflection marks the stage view draws.

#include "dsp/EarlyField.h"
#include "dsp/ImageSources.h"
#include "dsp/RoomModels.h"

#include <cstdint>

namespace lumerand::dsp
{
/** The source's directivity axes: unit vectors in the horizontal plane. */
struct Facing
{
    V3 primary;
    V3 secondary;
};

/** Energy figures of one early bus; zeroed by the caller before a pass. */
struct BusAcc
{
    double energy = 0.0;
    /** Energy-weighted image distance. */
    double distanceEnergy = 0.0;
    /** Energy per source channel. */
    double channelEnergy[2] {};
    /** Energy per octave band (125 Hz .. 8 kHz), relative to the reference band energy. */
    double band[rooms::kBands] {};
};

/** Where reflection marks go: a count and two arrays of kMaxMarks entries. */
struct MarkSink
{
    static constexpr int kMaxMarks = 7;

    int32_t* count = nullptr;
    V3* position = nullptr;
    double* levelDb = nullptr;
};

/** One microphone of the array as a pass reads it: lateral offset, the sine and cosine of its
    axis angle, its pattern and the pattern's diffuse-field normalisation. */
struct MicFigures
{
    double x = 0.0, sinA = 0.0, cosA = 1.0, pattern = 1.0, norm = 1.0;
};

/** What every pass of one control tick shares: the room, the array, the rate and the storage of
    the image set. */
struct EarlyScene
{
    const rooms::Model* model = nullptr;
    /** Array index; out-of-range values count as 0. */
    int array = 0;
    double sampleRate = 48000.0;
    ImageSet* images = nullptr;
    /** The array's two microphones, when taken once for all passes (see withMicrophones); else
        every pass takes them itself. */
    bool micsReady = false;
    MicFigures mics[2] {};
};

/** `scene` with its array's microphones taken once, for passes that share it. */
EarlyScene withMicrophones (EarlyScene scene) noexcept;

/** Computes the images of `source` (up to the model's maxOrder) into scene.images and turns each
    into a tap per microphone: delays in samples after the direct sound plus `delayOffset`, gains
    relative to `refDist`. Taps are appended to `frame` while it has room (none when null);
    energies go to acc[0..5]; `minDelay` is lowered to the smallest delay; with `marks`, the
    first seven first-order reflections of this pass are recorded there. */
void earlyTapsFor (const EarlyScene& scene, const V3& source, const V3& listener, int channel, const Facing& facing,
                   double w, double refDist, EarlyField::Frame* frame, BusAcc* acc, double& minDelay,
                   const MarkSink* marks, int delayOffset) noexcept;

/** The energy figures alone of the same pass (no taps, delays or marks): acc[0..5] gain exactly
    what earlyTapsFor would add to them. */
void earlyEnergiesFor (const EarlyScene& scene, const V3& source, const V3& listener, int channel, const Facing& facing,
                       double w, double refDist, BusAcc* acc) noexcept;

/** The tone of each early bus from the energy figures of its passes: bass and treble balance
    against the 1 kHz reference, and the air loss of the bus's mean path length. acc and out hold
    EarlyField::kBuses entries. */
void earlyBusTone (const BusAcc* acc, double airDbPerMetre, EarlyBusSettings* out) noexcept;
} // namespace lumerand::dsp
