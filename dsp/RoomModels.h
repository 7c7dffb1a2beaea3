#pragma once
// Constant design data of the rooms and microphone arrays, and the acoustic model that every
// other part of the room engine reads. Pure data and one pure function: nothing here allocates,
// so a model may be built on any thread into caller-owned storage.
//
// rooms::kNames is the one place the rooms are counted and named: the engine's tables, the host
// parameter's choice texts, the editor and the picture generator all read it (docs/engine.md says
// how to add a room).

#include <cmath>
#include <cstdint>
#include <iterator>

namespace lumerand::dsp
{
/** A point or direction in metres: x across the room, y in depth (stage at larger y than the
    seats), z height above the floor. */
struct V3
{
    double x = 0.0, y = 0.0, z = 0.0;
};

namespace rooms
{
/** The rooms' names by index, as the host, the editor and the tools show them. A room is added
    here first; every per-room table is sized by the count taken from this list. */
inline constexpr const char* kNames[] = {
    "Tracking Room", "Drum Room", "Club", "Echo Chamber", "Loft", "Concert Hall",
};
/** Number of modelled rooms. */
inline constexpr int kCount = static_cast<int> (std::size (kNames));
/** The materials of the absorption table, by index: a room's surfaces name them (mat::brick). */
namespace mat
{
enum Material : uint8_t
{
    woodFloor,    ///< timber floor on joists
    timberBoards, ///< boarded timber ceiling
    woodPanel,    ///< thin wood panelling over air
    plaster,      ///< plaster on lath
    plasterboard, ///< plasterboard ceiling
    hardPlaster,  ///< hard plaster on masonry, painted concrete
    brick,        ///< rough, unpainted brick
    concrete,     ///< sealed concrete, stone, terrazzo
    glass,        ///< large panes of glass
    heavyCurtain, ///< heavy velour, folded
    lightCurtain, ///< light drapes
    diffuser,     ///< wooden diffusers
    absorber,     ///< acoustic ceiling absorber
    carpet,       ///< carpet on underlay
    audience,     ///< seated or standing audience
    count
};
} // namespace mat
/** Number of materials in the absorption table. */
inline constexpr int kMaterialCount = mat::count;
/** Octave bands of the model: 125 Hz to 8 kHz. */
inline constexpr int kBands = 7;
/** Octave bands that materials are specified in (the 8 kHz band repeats 4 kHz). */
inline constexpr int kMaterialBands = 6;
/** Most floor corners of any room. */
inline constexpr int kMaxVertices = 8;
/** Most boundary planes of any room: walls plus floor and ceiling. */
inline constexpr int kMaxPlanes = kMaxVertices + 2;

/** Centre frequencies of the model's octave bands, Hz. */
inline constexpr double kOctHz[kBands] = { 125.0, 250.0, 500.0, 1000.0, 2000.0, 4000.0, 8000.0 };

/** Octave absorption coefficients (125 Hz .. 4 kHz) of every material, by index (mat::Material). */
extern const float kAbsorption[kMaterialCount][kMaterialBands];

/** A material mix: up to three materials (mat::Material) with their share of the surface. */
struct Surface
{
    uint8_t material[3];
    float weight[3];
};

/** One constant room record (its name is kNames' entry); lengths in metres at size 1. */
struct Spec
{
    const char* description;
    int32_t vertexCount;
    double vertices[kMaxVertices][2];
    double height;
    Surface floor, ceiling, walls;
    double stageCentreX;
    double stageNearY;
    double stageFarY;
    double stageHalfWidth;
    double sourceHeight;
    double seatNearY;
    double seatFarY;
    double micHeight;
    double temperatureC;
    double humidityPct;
    int32_t maxOrder;
};

/** The rooms, by index. */
extern const Spec kSpecs[kCount];

/** What a boundary plane is; face tests differ for walls and for the horizontal planes. */
enum class PlaneKind : uint8_t { wall = 0, floor = 1, ceiling = 2 };

/** A boundary plane: normal · p = offset on the plane, normal · p − offset ≥ 0 inside. */
struct Plane
{
    V3 normal;
    double offset = 0.0;
};

/** The acoustic model of one room at one size and brightness (filled by build). */
struct Model
{
    int32_t room = 0;
    double size = 1.0;
    double bright = 0.0;
    int32_t vertexCount = 0;
    V3 vertices[kMaxVertices] {};
    double height = 0.0;
    int32_t planeCount = 0;
    Plane planes[kMaxPlanes] {};
    uint8_t kind[kMaxPlanes] {};
    float absorption[kMaxPlanes][kBands] {};
    float reflection[kMaxPlanes][kBands] {};
    double volume = 0.0;
    double surface = 0.0;
    double meanFreePath = 0.0;
    float rt60[kBands] {};
    double mixingTimeMs = 0.0;
    double stageCentreX = 0.0;
    double stageNearY = 0.0;
    double stageFarY = 0.0;
    double stageHalfWidth = 0.0;
    double sourceHeight = 0.0;
    double seatNearY = 0.0;
    double seatFarY = 0.0;
    double micHeight = 0.0;
    double temperatureC = 0.0;
    double humidityPct = 0.0;
    double pressureKPa = 0.0;
    int32_t maxOrder = 0;
    /** Air attenuation of each octave (dB per metre at sea-level pressure) and the temperature
        and humidity it was taken for: a rebuild in the same climate reuses it. */
    double airDbPerMetre[kBands] {};
    double airTemperatureC = -1000.0;
    double airHumidityPct = -1.0;
};

/** A published index value rounded half away from zero, as the processor rounds it for its engine;
    -1 for a value that is not a number or too large to round. */
inline int roundedIndex (float value) noexcept
{
    return std::abs (value) < 1.0e6f ? static_cast<int> (std::lroundf (value)) : -1;
}

/** The room index the engine uses for a requested one: out-of-range indices (negative too)
    fall back to room 0. Every reader of a room index goes through this. */
constexpr int validIndex (int room) noexcept { return room >= 0 && room < kCount ? room : 0; }

/** The room the engine renders for a "room" parameter value: rounded half away from zero, as the
    processor hands the value to its engine, then validIndex; a value that is not a number (or too
    large to round) is room 0. Every reader of a published room value goes through this. */
inline int indexFor (float value) noexcept
{
    return validIndex (roundedIndex (value));
}

/** The size factors and brightness values a room is built at. The engine limits its smoothed
    values to these ranges, and every reader that builds a room model for a parameter value limits
    it the same way (`limitSize`, `limitBright`; a NaN takes the lower bound, as in the engine). */
inline constexpr float kMinSize = 0.7f, kMaxSize = 1.4f;
inline constexpr float kMinBright = -1.0f, kMaxBright = 1.0f;
constexpr float limitSize (float factor) noexcept
{
    return factor >= kMinSize ? (factor <= kMaxSize ? factor : kMaxSize) : kMinSize;
}
constexpr float limitBright (float value) noexcept
{
    return value >= kMinBright ? (value <= kMaxBright ? value : kMaxBright) : kMinBright;
}

/** Fills `model` for a room (any index; see validIndex), a size factor (0.7..1.4 in use) and a
    brightness (−1..1). Planes beyond planeCount are left untouched. */
void build (Model& model, int room, double size, double bright) noexcept;

/** Air attenuation in dB per metre at a frequency, for a temperature, relative humidity and
    pressure ratio (ambient pressure / 101.325 kPa). */
double airAttenuationDbPerMetre (double frequencyHz, double temperatureC, double humidityPct,
                                 double pressureRatio = 1.0) noexcept;

/** The longest octave reverberation time of a model, in seconds. */
double longestRt60 (const Model& model) noexcept;

/** The longest octave reverberation time, in seconds, over all rooms at one size and brightness;
    at the largest size and brightest setting this bounds every tail the engine can make. */
double longestRt60 (double size = 1.4, double bright = 1.0) noexcept;

/** The first rule of a room record (docs/engine.md, "Adding a room") that `spec` breaks, or null
    when it meets them all. A record left out of kSpecs reads as zeros and breaks the first. The
    tools that derive data from a record ask this before they divide by its figures. */
const char* recordFault (const Spec& spec) noexcept;
} // namespace rooms

namespace arrays
{
/** The arrays' names by index, as the host and the editor show them; the one list of arrays. */
inline constexpr const char* kNames[] = { "ORTF", "Spaced Pair", "XY" };
/** Number of microphone arrays. */
inline constexpr int kCount = static_cast<int> (std::size (kNames));

/** One microphone: lateral offset (m, negative left), axis angle (degrees, negative left) and the
    weight of the omnidirectional part of its first-order pattern. */
struct Mic
{
    double x;
    double angleDeg;
    double pattern;
};

/** One constant microphone array record. */
struct Spec
{
    const char* name; ///< kNames' entry
    const char* description;
    Mic left, right;
    float tailCorrelation;
    float crossoverHz;
};

/** The arrays, by index. */
extern const Spec kSpecs[kCount];

/** The array index the engine uses for a requested one: out-of-range indices fall back to 0. */
constexpr int validIndex (int array) noexcept { return array >= 0 && array < kCount ? array : 0; }

/** The array the engine renders for an "array" parameter value, by the rule of rooms::indexFor. */
inline int indexFor (float value) noexcept
{
    return validIndex (rooms::roundedIndex (value));
}
} // namespace arrays
} // namespace lumerand::dsp
