#pragma once
// How each room looks: its finishes, furniture, treatments and lights built around
// the acoustic model's own geometry, where the stage camera stands, how the pictures are
// exposed, and the light style numbers that go with them.

#include "tools/stagegen/Scene.h"

#include <array>
#include <string>

namespace lumerand::stagegen
{
/** "style.json"'s numbers of one view, in its key order: pool, emit, beam, reflect, whiteFrom,
    whiteFull. */
using StyleNumbers = std::array<double, 6>;

struct RoomLook
{
    Scene scene;
    /** Multiplies the radiance before tone mapping. */
    float exposure = 1.0f;
    /** Where the three-quarter stage camera stands. */
    Vec3 eye;
    /** How much of the listener's path, from its front seat, the stage camera must show. */
    double framedSeats = 1.0;
    /** How strongly the floor mirrors a lit source, 0..1. */
    float floorGloss = 0.2f;
    /** Metres of mirroring floor in front of the stage's edge before a floor that does not
        mirror (seats, carpet); -1 when the mirroring floor runs on. A source's mirror image is
        cut where it would lie beyond it for a source on the stage's front edge. */
    double mirrorBeforeStage = -1.0;
    StyleNumbers stageStyle {};
    StyleNumbers planStyle {};
    /** Finishes the source and listener bodies are drawn with. */
    int bodyFinish = 0, metalFinish = 0, lensFinish = 0, grilleFinish = 0, capsuleFinish = 0;
};

/** The look of a room. Throws std::out_of_range (with noSuchRoom's text) for an index that names
    no room: the generator never draws one room's pictures for another; and requireRecord's
    std::invalid_argument for a room without a whole record. */
RoomLook lookOf (int room);

/** True for the indices of dsp::rooms::kNames, the rooms there are looks for. */
constexpr bool isRoom (int room) noexcept { return room >= 0 && room < dsp::rooms::kCount; }

/** What the generator says of an index that names no room: the index and the rooms there are. */
std::string noSuchRoom (int room);

/** Throws std::invalid_argument, naming the room and the rule, when a room's record in
    dsp::rooms::kSpecs is missing or breaks a rule: its figures would divide by zero. */
void requireRecord (int room);

/** The luminous colour of the stage's edge tape, the same in every room. */
Rgb stageMarkLight();
} // namespace lumerand::stagegen
