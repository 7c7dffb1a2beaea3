#pragma once
// The one way tests (and the tick benchmark) reach inside a DepthEngine: an engine like any other
// that names the internals they read and drive. Test-only; the engine's callers have its face.

#include "dsp/DepthEngine.h"

namespace lumerand::dsp
{
struct DepthEngineProbe : DepthEngine
{
    // Records and constants.
    using DepthEngine::Energies;
    using DepthEngine::Geometry;
    using DepthEngine::kLoudBands;
    using DepthEngine::kSmootherCount;
    using DepthEngine::kSmootherSpecs;
    using DepthEngine::Smoother;
    using DepthEngine::smLevelLock;
    using DepthEngine::smSize;

    // Set-up, geometry and the control tick.
    using DepthEngine::computeGeometry;
    using DepthEngine::configureTanks;
    using DepthEngine::controlTick;
    using DepthEngine::depthFor;
    using DepthEngine::directEnergies;
    using DepthEngine::earlyEnergies;
    using DepthEngine::forgetSharedResults;
    using DepthEngine::lateralLimits;
    using DepthEngine::preDelaySamples;
    using DepthEngine::processSegment;
    using DepthEngine::setSmootherTargets;
    using DepthEngine::updateTankDecay;

    // State.
    using DepthEngine::appliedArray;
    using DepthEngine::appliedRoom;
    using DepthEngine::arrayFilters;
    using DepthEngine::arrayMixCross;
    using DepthEngine::arrayMixSame;
    using DepthEngine::bypassMix;
    using DepthEngine::controlBlock;
    using DepthEngine::directAir;
    using DepthEngine::directBass;
    using DepthEngine::directBassPrecise;
    using DepthEngine::directLeft;
    using DepthEngine::directRight;
    using DepthEngine::directShelf;
    using DepthEngine::earlyActive;
    using DepthEngine::earlyField;
    using DepthEngine::earlyGain;
    using DepthEngine::earlyIdleLimit;
    using DepthEngine::exactGlides;
    using DepthEngine::frame;
    using DepthEngine::longestEarlyPath;
    using DepthEngine::model;
    using DepthEngine::monitorCountdown;
    using DepthEngine::monitorDirect;
    using DepthEngine::monitorMono;
    using DepthEngine::monitorRoom;
    using DepthEngine::preciseBass;
    using DepthEngine::referenceKeyValid;
    using DepthEngine::referencePasses;
    using DepthEngine::scratch;
    using DepthEngine::smoothers;
    using DepthEngine::tailActive;
    using DepthEngine::tailGain;
    using DepthEngine::tailIdleLimit;
    using DepthEngine::tankA;
    using DepthEngine::tankB;
    using DepthEngine::tankBGain;
    using DepthEngine::tankCalibration;
    using DepthEngine::tankDelayFade;
    using DepthEngine::tankDelayFrom;
    using DepthEngine::tankDelayLine;
    using DepthEngine::tankDelayMask;
    using DepthEngine::tankDelayTo;
    using DepthEngine::tankFadeInLength;
    using DepthEngine::tankFadeOutLength;
    using DepthEngine::tankFadeState;
    using DepthEngine::tankLayouts;
    using DepthEngine::tankRoom;
    using DepthEngine::tankShelfA;
    using DepthEngine::tankSizeBright;
};
} // namespace lumerand::dsp
