#pragma once
// Where a source and the listener stand for one set of (smoothed) values: the source centre, its
// channels kept clear of the side walls, their pans, and the directivity axes an aim gives.

#include "dsp/EarlyTaps.h"
#include "dsp/RoomModels.h"

namespace lumerand::dsp
{
struct StageGeometry
{
    V3 listener;
    V3 source;
    V3 channels[2];
    double pans[2] {};
    double distance = 0.0;
    double referenceDistance = 0.0;
    double azimuthDeg = 0.0;

    /** Smallest distance, metres, that a source channel keeps from the side walls. */
    static constexpr double kWallMargin = 0.3;

    /** Places listener, source centre and source channels for one set of values (channels for
        `inputChannels`, limited to 0 … 2). */
    static void place (const rooms::Model& m, int inputChannels, double x, double z, double width, double seat,
                       StageGeometry& out) noexcept;

    /** The x range (metres) a source channel may take at a depth: the floor polygon's extent
        there, less the wall margin on each side (its midpoint when narrower than two margins). */
    static void lateralLimits (const rooms::Model& m, double depth, double& lower, double& upper) noexcept;

    /** The source's directivity axes: the direction to the listener turned by ±π·aim in the
        horizontal plane, the primary one towards the side of the room the source stands on. */
    static Facing facingFor (const StageGeometry& g, double x, double aim) noexcept;
};
} // namespace lumerand::dsp
