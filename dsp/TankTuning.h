#pragma once
// What a room asks of the two late tanks: their delay layouts at a sample rate, the reverberation
// times they decay with, the process-wide loudness calibration that sets their send level, and the
// decay fits that engines reaching the same figures share.

#include "dsp/RoomModels.h"
#include "dsp/Tank.h"
#include "dsp/TankLayout.h"

#include <array>

namespace lumerand::dsp::tanks
{
/** The delay layout of a room's tank variant (0 or 1) at a sample rate, from the room's mean free
    path and longest reverberation time. Pure. */
TankLayout layoutFor (int room, double sampleRate, int variant);

/** layoutFor with its line lengths taken from the frozen table, scaled to the rate and kept
    distinct. This is what the tanks run. */
TankLayout scaledLayout (int room, double sampleRate, int variant);

/** The reverberation times at 150 Hz, 1 kHz and 6 kHz that a model's tanks decay with. */
void decayTimes (const rooms::Model& m, float out[3]) noexcept;

/** Indices into a room's calibration row. */
enum CalibrationIndex { calBandGain = 0, calVariantMatch = 1, calRt = 2 };
using CalibrationRow = std::array<double, 3>;
using CalibrationTable = std::array<CalibrationRow, rooms::kCount>;

/** Measures one room's calibration (band gain, variant match, 1 kHz time) at 48 kHz. */
CalibrationRow measureCalibration (int room);

/** The calibration's jobs: each room's two tank variants, measured on their own. */
inline constexpr int kCalibrationJobs = rooms::kCount * 2;

/** Starts measuring the process-wide calibration on `threads` threads of its own (0: none; the
    first sharedCalibration then measures it on its calling thread alone), unless a measurement
    started already, and returns at once. A song load calls it before decoding, so the measurement
    runs beside the decoding instead of inside the first prepare. */
void startCalibration (int threads);

/** The process-wide calibration. The first call measures it, taking part in a measurement already
    started (or starting one on the processors this process may use), and waits for its end. The
    table is the same to the bit on any number of threads. Throws std::bad_alloc. */
const CalibrationTable& sharedCalibration();

/** How many times this process measured the calibration table (1 once any engine is prepared or
    a measurement started). */
int calibrationPasses() noexcept;

/** Fits a tank's decay to three times (Tank::setDecay), or takes the fit another engine left for
    the same rate, line lengths and times (see SharedResults.h). */
void fitDecay (Tank& tank, const float rt[3]) noexcept;

/** Empties the shared fits. For tests; never while another thread renders. */
void forgetSharedFits() noexcept;
} // namespace lumerand::dsp::tanks
