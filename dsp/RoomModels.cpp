/*
 * Turns constant room records and a table of material absorption into acoustic models, and holds
 * the microphone array records. A build scales the record's floor plan, derives the boundary
 * planes from it, mixes and tilts the absorption of each plane, and only then works out volume,
 * surface and the reverberation time of each octave, since each step reads the one before. The
 * functions share no mutable state: results, and the air figures kept between builds, live in the
 * caller's model. Records are checked by a separate function that the build itself does not call,
 * so a faulty record has to be caught beforehand.
 */
#include "RoomModels.h"

#include <algorithm>
#include <cmath>

namespace lumerand::dsp
{
namespace rooms
{
// Rows are found by mat::Material's value, so the enum and this table must change together. A row
// left out at the end would still compile and read as zeros, a surface that absorbs nothing.
const float kAbsorption[kMaterialCount][kMaterialBands] = {
    { 0.10f, 0.07f, 0.06f, 0.06f, 0.06f, 0.06f }, // woodFloor
    { 0.18f, 0.12f, 0.10f, 0.09f, 0.08f, 0.07f }, // timberBoards
    { 0.27f, 0.23f, 0.22f, 0.15f, 0.10f, 0.07f }, // woodPanel
    { 0.15f, 0.10f, 0.06f, 0.04f, 0.04f, 0.05f }, // plaster
    { 0.20f, 0.15f, 0.10f, 0.08f, 0.04f, 0.02f }, // plasterboard
    { 0.01f, 0.02f, 0.02f, 0.03f, 0.03f, 0.04f }, // hardPlaster
    { 0.08f, 0.09f, 0.12f, 0.16f, 0.22f, 0.24f }, // brick
    { 0.01f, 0.03f, 0.05f, 0.02f, 0.02f, 0.02f }, // concrete
    { 0.10f, 0.05f, 0.04f, 0.03f, 0.03f, 0.03f }, // glass
    { 0.30f, 0.45f, 0.65f, 0.56f, 0.59f, 0.71f }, // heavyCurtain
    { 0.05f, 0.12f, 0.35f, 0.45f, 0.38f, 0.36f }, // lightCurtain
    { 0.36f, 0.26f, 0.51f, 0.45f, 0.62f, 0.76f }, // diffuser
    { 0.22f, 0.60f, 0.92f, 0.90f, 0.88f, 0.88f }, // absorber
    { 0.07f, 0.31f, 0.49f, 0.81f, 0.66f, 0.54f }, // carpet
    { 0.26f, 0.46f, 0.87f, 0.99f, 0.99f, 0.99f }, // audience
};

// In kNames' order; a room missing here reads as zeros, which the table test refuses. Surfaces are
// floor, ceiling and walls, each up to three materials with their weights.
const Spec kSpecs[kCount] = {
    // 0 Tracking Room
    { "Wood floor, diffusers and a 3.5 m ceiling: the room records are made in.",
      4, { { 0, 0 }, { 9, 0 }, { 9, 11 }, { 0, 11 } }, 3.5,
      { { mat::woodFloor, mat::woodFloor, mat::woodFloor }, { 1.0f, 0.0f, 0.0f } },
      { { mat::plasterboard, mat::absorber, mat::absorber }, { 0.5f, 0.5f, 0.0f } },
      { { mat::woodPanel, mat::diffuser, mat::plaster }, { 0.7f, 0.15f, 0.15f } },
      4.5, 5.6, 9.9, 3.4, 1.5, 4.2, 1.3, 1.6, 21, 45, 3 },
    // 1 Drum Room
    { "Brick and timber, live and punchy.",
      4, { { 0, 0 }, { 8, 0 }, { 8, 10 }, { 0, 10 } }, 4.5,
      { { mat::woodFloor, mat::woodFloor, mat::woodFloor }, { 1.0f, 0.0f, 0.0f } },
      { { mat::woodPanel, mat::absorber, mat::absorber }, { 0.7f, 0.3f, 0.0f } },
      { { mat::brick, mat::woodPanel, mat::hardPlaster }, { 0.5f, 0.35f, 0.15f } },
      4.0, 5.2, 8.9, 3.0, 1.2, 3.8, 1.3, 1.7, 20, 50, 3 },
    // 2 Club
    { "A low ceiling, brick and a crowd: close and physical.",
      4, { { 0, 0 }, { 14, 0 }, { 14, 20 }, { 0, 20 } }, 4.2,
      { { mat::audience, mat::concrete, mat::concrete }, { 0.5f, 0.5f, 0.0f } },
      { { mat::woodPanel, mat::absorber, mat::absorber }, { 0.5f, 0.5f, 0.0f } },
      { { mat::brick, mat::lightCurtain, mat::woodPanel }, { 0.5f, 0.2f, 0.3f } },
      7.0, 14.5, 18.8, 5.0, 1.9, 12.5, 2.0, 1.7, 24, 55, 3 },
    // 3 Echo Chamber
    { "A trapezoid chamber in hard plaster: long, smooth and bright.",
      4, { { 0, 0 }, { 5, 0 }, { 4.3, 7 }, { 0.7, 7 } }, 3.2,
      { { mat::concrete, mat::concrete, mat::concrete }, { 1.0f, 0.0f, 0.0f } },
      { { mat::hardPlaster, mat::woodPanel, mat::woodPanel }, { 0.7f, 0.3f, 0.0f } },
      { { mat::hardPlaster, mat::brick, mat::woodPanel }, { 0.75f, 0.15f, 0.1f } },
      2.5, 4.2, 6.4, 1.5, 1.4, 3.0, 0.8, 1.5, 16, 70, 3 },
    // 4 Loft
    { "Exposed brick, a timber floor and tall windows.",
      4, { { 0, 0 }, { 12, 0 }, { 12, 16 }, { 0, 16 } }, 4.5,
      { { mat::woodFloor, mat::woodFloor, mat::woodFloor }, { 1.0f, 0.0f, 0.0f } },
      { { mat::timberBoards, mat::absorber, mat::absorber }, { 0.6f, 0.4f, 0.0f } },
      { { mat::brick, mat::glass, mat::heavyCurtain }, { 0.55f, 0.25f, 0.2f } },
      6.0, 10.0, 15.0, 4.5, 1.5, 8.4, 1.8, 1.6, 21, 45, 3 },
    // 5 Concert Hall
    { "A fan-shaped hall in timber and plaster, full of people.",
      6, { { 3, 0 }, { 25, 0 }, { 28, 12 }, { 23, 38 }, { 5, 38 }, { 0, 12 } }, 16,
      { { mat::audience, mat::woodFloor, mat::woodFloor }, { 0.7f, 0.3f, 0.0f } },
      { { mat::plaster, mat::woodPanel, mat::woodPanel }, { 0.6f, 0.4f, 0.0f } },
      { { mat::woodPanel, mat::plaster, mat::plaster }, { 0.6f, 0.4f, 0.0f } },
      14.0, 29.0, 36.5, 8.0, 2.0, 26.5, 3.0, 2.5, 21, 45, 2 },
};

namespace
{
/** Octave spectrum of a material mix; the weighted sum is formed in double precision. */
void surfaceSpectrum (const Surface& s, float out[kBands]) noexcept
{
    for (int b = 0; b < kMaterialBands; ++b)
    {
        // All three slots are read even at weight 0, which is why unused slots still name a valid
        // material. Tracking Room walls at 125 Hz give 0.7 · 0.27 + 0.15 · 0.36 + 0.15 · 0.15 =
        // 0.2655.
        double sum = 0.0;
        for (int i = 0; i < 3; ++i)
            sum += static_cast<double> (s.weight[i]) * static_cast<double> (kAbsorption[s.material[i]][b]);
        out[b] = static_cast<float> (sum);
    }
    out[kBands - 1] = out[kMaterialBands - 1];
}

/** Absorption never reaches 1, so every boundary still reflects something. */
constexpr float kMaxAbsorption = 0.95f;
/** Eyring's constant: 24 ln 10 / c. */
constexpr double kSabine = 0.161;
/** dB per metre to energy attenuation per metre: 10 log10(e). */
constexpr double kDbPerNeper = 4.342944819032518;
/** Sea-level reference pressure. */
constexpr double kReferencePressureKPa = 101.325;

// Measured in plan only: z is ignored, as the floor corners all lie at height 0.
double edgeLength (const V3& a, const V3& b) noexcept { return std::hypot (b.x - a.x, b.y - a.y); }
} // namespace

// Follows the atmospheric absorption formula of ISO 9613-1. The pressure ratio is a divisor and
// must be above 0; a frequency of 0 gives no attenuation.
double airAttenuationDbPerMetre (double f, double temperatureC, double humidityPct, double pr) noexcept
{
    const double T = temperatureC + 273.15;
    constexpr double T0 = 293.15;
    constexpr double T01 = 273.16;
    // Relative humidity becomes the molar concentration of water vapour in percent, which both
    // relaxation frequencies below depend on.
    const double h = humidityPct * std::pow (10.0, -6.8346 * std::pow (T01 / T, 1.261) + 4.6151) / pr;
    const double tr = T / T0;
    // The relaxation frequencies of oxygen (frO) and nitrogen (frN), in Hz; each shapes its own
    // loss term in the sum below.
    const double frO = pr * (24.0 + 40400.0 * h * (0.02 + h) / (0.391 + h));
    const double frN = pr * std::pow (tr, -0.5) * (9.0 + 280.0 * h * std::exp (-4.17 * (std::pow (tr, -1.0 / 3.0) - 1.0)));
    const double f2 = f * f;
    // 8.686 is 20 log10(e), which turns the amplitude attenuation in nepers into dB.
    return 8.686 * f2
           * (1.84e-11 / pr * std::sqrt (tr)
              + std::pow (tr, -2.5)
                    * (0.01275 * std::exp (-2239.1 / T) / (frO + f2 / frO)
                       + 0.1068 * std::exp (-3352.0 / T) / (frN + f2 / frN)));
}

void build (Model& m, int room, double size, double bright) noexcept
{
    const int r = validIndex (room);
    const Spec& R = kSpecs[r];
    // The model stores the index after the fallback, so a request for room 99 reads back as room
    // 0.
    m.room = r;
    m.size = size;
    m.bright = bright;

    const int n = R.vertexCount;
    m.vertexCount = n;
    // Scaling starts from the plan's origin and the height scales too, so volume grows with the
    // cube of size: 346.5 cubic metres in the Tracking Room become about 951 at size 1.4.
    for (int i = 0; i < n; ++i)
        m.vertices[i] = { R.vertices[i][0] * size, R.vertices[i][1] * size, 0.0 };
    m.height = R.height * size;

    float wallSpec[kBands], floorSpec[kBands], ceilingSpec[kBands];
    surfaceSpectrum (R.walls, wallSpec);
    surfaceSpectrum (R.floor, floorSpec);
    surfaceSpectrum (R.ceiling, ceilingSpec);

    // Walls take indices 0 to n - 1 in edge order, then floor and ceiling follow. The plane areas
    // further down depend on this order.
    m.planeCount = n + 2;
    for (int i = 0; i < n; ++i)
    {
        const V3& a = m.vertices[i];
        const V3& b = m.vertices[(i + 1) % n];
        const double dx = b.x - a.x, dy = b.y - a.y;
        const double len2 = dx * dx + dy * dy;
        V3 normal {};
        // Two equal corners have no direction; their normal stays zero instead of dividing by
        // zero.
        if (len2 > 0.0)
        {
            const double len = std::sqrt (len2);
            // The left-hand normal of the edge, which points into the room because the corners run
            // counter-clockwise. The edge from (9, 0) to (9, 11) gives (-1, 0) and offset -9, so
            // inside means x ≤ 9.
            normal = { -dy / len, dx / len, 0.0 };
        }
        m.planes[i] = { normal, normal.x * a.x + normal.y * a.y + normal.z * a.z };
        m.kind[i] = static_cast<uint8_t> (PlaneKind::wall);
        std::copy (wallSpec, wallSpec + kBands, m.absorption[i]);
    }
    m.planes[n] = { { 0.0, 0.0, 1.0 }, 0.0 };
    m.kind[n] = static_cast<uint8_t> (PlaneKind::floor);
    std::copy (floorSpec, floorSpec + kBands, m.absorption[n]);
    // With the normal pointing down, the inside test -z ≥ -height reads z ≤ height.
    m.planes[n + 1] = { { 0.0, 0.0, -1.0 }, -m.height };
    m.kind[n + 1] = static_cast<uint8_t> (PlaneKind::ceiling);
    std::copy (ceilingSpec, ceilingSpec + kBands, m.absorption[n + 1]);

    // Brightness tilts the upper octaves only; darker rooms absorb more treble.
    const double g = bright < 0.0 ? 1.0 - bright * 0.8 : 1.0 - bright * 0.5;
    // The factor is 1.8 at brightness -1, 1 at 0 and 0.5 at 1. The 1 kHz band gets its square
    // root, about 1.34 or 0.71 at the ends, to ease the step between the untouched lows and the
    // full tilt from 2 kHz up.
    const float gHigh = static_cast<float> (g);
    const float gMid = static_cast<float> (std::sqrt (g));
    for (int p = 0; p < m.planeCount; ++p)
    {
        float* a = m.absorption[p];
        a[3] *= gMid;
        a[4] *= gHigh;
        a[5] *= gHigh;
        a[6] *= gHigh;
        for (int b = 0; b < kBands; ++b)
        {
            // The cap has to follow the tilt: the Concert Hall floor's 0.711 at 4 kHz becomes 1.28
            // at brightness -1, and the square root below would then be of a negative number.
            // Capped at 0.95, it reflects an amplitude of about 0.22.
            a[b] = std::min (a[b], kMaxAbsorption);
            m.reflection[p][b] = std::sqrt (1.0f - a[b]);
        }
    }

    double perimeter = 0.0, twiceArea = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const V3& a = m.vertices[i];
        const V3& b = m.vertices[(i + 1) % n];
        perimeter += edgeLength (a, b);
        // The shoelace sum over the floor edges. The Echo Chamber's corners add up to 60.2, so its
        // area is 30.1 square metres.
        twiceArea += a.x * b.y - b.x * a.y;
    }
    const double area = std::abs (twiceArea) / 2.0;
    m.volume = area * m.height;
    m.surface = perimeter * m.height + 2.0 * area;
    // Four times volume over surface, the mean path between reflections in a diffuse field. The
    // Tracking Room has 346.5 / 338, so about 4.1 m, and a mixing time of about 32.5 ms.
    m.meanFreePath = 4.0 * m.volume / m.surface;
    m.mixingTimeMs = 20.0 * m.volume / m.surface + 12.0;

    m.temperatureC = R.temperatureC;
    m.humidityPct = R.humidityPct;
    m.pressureKPa = kReferencePressureKPa;

    // The climate is the room's own, so a size or brightness glide keeps its air figures.
    if (! (m.airTemperatureC == m.temperatureC && m.airHumidityPct == m.humidityPct))
    {
        for (int j = 0; j < kBands; ++j)
            m.airDbPerMetre[j] = airAttenuationDbPerMetre (kOctHz[j], m.temperatureC, m.humidityPct);
        // The key is stored with the figures. A fresh model starts at -1000 degrees and -1
        // percent, which no room record has, so its first build computes them. Pressure is not in
        // the key because it is the same constant for each room.
        m.airTemperatureC = m.temperatureC;
        m.airHumidityPct = m.humidityPct;
    }
    double planeArea[kMaxPlanes];
    // These areas add up to m.surface, which makes the quotient below an area-weighted mean.
    for (int p = 0; p < m.planeCount; ++p)
        planeArea[p] = p < n ? edgeLength (m.vertices[p], m.vertices[(p + 1) % n]) * m.height : area;
    for (int j = 0; j < kBands; ++j)
    {
        const double airPerMetre = m.airDbPerMetre[j] / kDbPerNeper;
        double absorbed = 0.0;
        for (int p = 0; p < m.planeCount; ++p)
            absorbed += static_cast<double> (m.absorption[p][j]) * planeArea[p];
        // Keeps the logarithm's argument at about 0.05 or more, so it stays finite even if
        // rounding lifts the mean slightly.
        const double meanAbsorption = std::min (absorbed / m.surface, static_cast<double> (kMaxAbsorption));
        // Eyring's formula with air loss added to the wall loss. For the Tracking Room at a mean
        // absorption of 0.2 and no air loss, 0.161 · 346.5 / (338 · 0.223) is about 0.74 s.
        m.rt60[j] = static_cast<float> (kSabine * m.volume
                                        / (4.0 * airPerMetre * m.volume - m.surface * std::log (1.0 - meanAbsorption)));
    }

    // Stage, seats and heights scale with the walls, so a layout that fits at size 1 fits at any
    // positive size. Climate and maxOrder do not scale.
    m.stageCentreX = R.stageCentreX * size;
    m.stageNearY = R.stageNearY * size;
    m.stageFarY = R.stageFarY * size;
    m.stageHalfWidth = R.stageHalfWidth * size;
    m.sourceHeight = R.sourceHeight * size;
    m.seatNearY = R.seatNearY * size;
    m.seatFarY = R.seatFarY * size;
    m.micHeight = R.micHeight * size;
    m.maxOrder = R.maxOrder;
}

double longestRt60 (const Model& m) noexcept
{
    double longest = 0.0;
    for (float t : m.rt60)
        longest = std::max (longest, static_cast<double> (t));
    return longest;
}

double longestRt60 (double size, double bright) noexcept
{
    double longest = 0.0;
    // One model serves all rooms: each build overwrites what the next line reads, and neighbours
    // with the same climate reuse the air figures.
    Model m;
    for (int r = 0; r < kCount; ++r)
    {
        build (m, r, size, bright);
        longest = std::max (longest, longestRt60 (m));
    }
    return longest;
}

namespace
{
/** Twice the signed area of the triangle a, b, c: positive when c lies left of a → b. */
double turn (const double* a, const double* b, double cx, double cy) noexcept
{
    return (b[0] - a[0]) * (cy - a[1]) - (b[1] - a[1]) * (cx - a[0]);
}

// Holds only for a convex floor with counter-clockwise corners, where an inside point lies left of
// each edge. A point on a wall gives 0 and counts as inside.
bool insideFloor (const Spec& s, double x, double y) noexcept
{
    for (int i = 0; i < s.vertexCount; ++i)
        if (turn (s.vertices[i], s.vertices[(i + 1) % s.vertexCount], x, y) < 0.0)
            return false;
    return true;
}

bool weighsOne (const Surface& surface) noexcept
{
    constexpr float kTolerance = 1.0e-5f;
    float sum = 0.0f;
    for (int i = 0; i < 3; ++i)
    {
        // The material is checked even at weight 0, since surfaceSpectrum looks up all three slots
        // in the table.
        if (surface.material[i] >= kMaterialCount || surface.weight[i] < 0.0f)
            return false;
        sum += surface.weight[i];
    }
    // Float weights such as 0.7, 0.15 and 0.15 need not add up to exactly 1. A NaN weight passes
    // the sign test above but fails here.
    return std::abs (sum - 1.0f) <= kTolerance;
}
} // namespace

// Stops at the first broken rule, and the order matters: the corner count bounds the array reads,
// and the proven turns make the later inside tests meaningful. The text is a string literal, so
// the caller must not free it.
const char* recordFault (const Spec& s) noexcept
{
    if (s.vertexCount < 3 || s.vertexCount > kMaxVertices)
        return "it needs 3 to kMaxVertices floor corners (a missing record reads as zeros)";
    for (int i = 0; i < s.vertexCount; ++i)
    {
        const double* next = s.vertices[(i + 1) % s.vertexCount];
        const double* after = s.vertices[(i + 2) % s.vertexCount];
        // A turn of 0 fails too, so repeated corners and three in a straight line are refused.
        if (turn (s.vertices[i], next, after[0], after[1]) <= 0.0)
            return "its floor corners must run counter-clockwise seen from above, round a convex floor";
    }
    // Written as a negated comparison so that a NaN is refused as well; the checks below do the
    // same.
    if (! (s.height > 0.0))
        return "its height must be above 0";
    if (! (s.stageNearY < s.stageFarY) || ! (s.stageHalfWidth > 0.0))
        return "its stage needs stageNearY < stageFarY and a stageHalfWidth above 0";
    // On a convex floor, four corners inside put the whole stage inside. The Tracking Room's stage
    // spans x from 1.1 to 7.9 between walls at 0 and 9.
    for (double x : { s.stageCentreX - s.stageHalfWidth, s.stageCentreX + s.stageHalfWidth })
        for (double y : { s.stageNearY, s.stageFarY })
            if (! insideFloor (s, x, y))
                return "its stage (stageCentreX +- stageHalfWidth, stageNearY to stageFarY) must lie inside the walls";
    // Testing the far seat is enough: the near seat lies between it and the stage on the same
    // centre line, and both ends are already inside.
    if (! (s.seatFarY < s.seatNearY && s.seatNearY < s.stageNearY) || ! insideFloor (s, s.stageCentreX, s.seatFarY))
        return "its seats need seatFarY < seatNearY < stageNearY, inside the walls";
    if (! (s.sourceHeight > 0.0 && s.sourceHeight < s.height && s.micHeight > 0.0 && s.micHeight < s.height))
        return "its source and microphone heights must lie between the floor and the height";
    if (! weighsOne (s.floor) || ! weighsOne (s.ceiling) || ! weighsOne (s.walls))
        return "each surface needs materials of rooms::mat with weights that add up to 1";
    if (s.maxOrder < 1)
        return "its maxOrder must be at least 1";
    return nullptr;
}
} // namespace rooms

namespace arrays
{
// Entries must keep the order of kNames, which is also the order of the array indices. Each pair
// mirrors left and right: offsets of ±0.085 m make 17 cm, and axes of ±55 make 110 degrees. A
// pattern of 0.5 is a cardioid, 1 an omni.
const Spec kSpecs[kCount] = {
    { kNames[0], "Two cardioids, 17 cm apart at 110 degrees: natural width with time and level cues.",
      { -0.085, -55.0, 0.5 }, { 0.085, 55.0, 0.5 }, 0.25f, 300.0f },
    { kNames[1], "Two omnis 60 cm apart: the widest, most spacious picture.",
      { -0.3, 0.0, 1.0 }, { 0.3, 0.0, 1.0 }, 0.05f, 150.0f },
    { kNames[2], "Two coincident cardioids at 90 degrees: level cues only, the most mono-solid.",
      { 0.0, -45.0, 0.5 }, { 0.0, 45.0, 0.5 }, 0.6f, 300.0f },
};
} // namespace arrays
} // namespace lumerand::dsp
