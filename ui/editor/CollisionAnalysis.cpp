#include "ui/editor/CollisionAnalysis.h"

#include "dsp/Cues.h"
#include "dsp/RoomModels.h"
#include "stage/ErbAnalyzer.h"
#include "ui/art/VisualText.h"
#include "ui/editor/EditorLayout.h"

#include <algorithm>
#include <cmath>

namespace lumerand::ui::masking
{
namespace
{
    using stage::Source;
    using stage::StageModel;

    // The search grid and its limits: places within reach of a small drag, not the mover's own.
    constexpr float kGridStep = 0.05f;
    constexpr float kGridEnd = 1.0001f;
    constexpr float kNearest = 0.0495f;
    constexpr float kFarthest = 0.45f;
    constexpr float kDepthWeight = 1.5f;   // the analysis weighs depth as the proximity does
    constexpr float kTargetShare = 0.6f;   // a move must clear at least 40 % of the pair's score
    constexpr float kOthersSlack = 0.05f;
    constexpr float kTie = 0.000001f;
    constexpr double kShortestStepMetres = 0.1;

    /** The mover's band overlap with each other active source, kept for the whole search:
        only the proximity changes from place to place. */
    struct Neighbour
    {
        const Source* source;
        float overlap;
    };

    std::vector<Neighbour> neighboursOf (const std::vector<Source>& sources, const Source& mover, const Source& other)
    {
        std::vector<Neighbour> out;
        for (const auto& p : sources)
            if (p.uuid != mover.uuid && p.uuid != other.uuid && stage::isActive (p))
                out.push_back ({ &p, StageModel::bandScore (mover, p) });
        return out;
    }

    /** The mover's masking of its neighbours from `candidate`, or more than `limit` as soon as
        the running sum passes it (the scores are never negative). */
    float othersScore (const Source& candidate, const std::vector<Neighbour>& neighbours, float limit)
    {
        float u = 0.0f;
        for (const auto& n : neighbours)
        {
            u += n.overlap * StageModel::proximity (candidate, *n.source);
            if (u > limit)
                break;
        }
        return u;
    }

    juce::String metres (double v)
    {
        return juce::String (v, v < 1.0 ? 2 : 1) + " m";
    }
} // namespace

const Source& moverOf (const Source& a, const Source& b) noexcept
{
    const int ra = stage::rolePriority (a.role), rb = stage::rolePriority (b.role);
    if (ra != rb)
        return ra > rb ? a : b;
    return a.level < b.level ? a : b;
}

std::optional<SuggestedMove> suggestMove (const std::vector<Source>& sources, const Source& a, const Source& b)
{
    const Source& mover = moverOf (a, b);
    const Source& other = &mover == &a ? b : a;
    const auto neighbours = neighboursOf (sources, mover, other);
    const float pairOverlap = StageModel::bandScore (mover, other);

    const float before = pairOverlap * StageModel::proximity (mover, other);
    float others = 0.0f;
    for (const auto& n : neighbours)
        others += n.overlap * StageModel::proximity (mover, *n.source);
    others += kOthersSlack;
    const float target = kTargetShare * before;

    std::optional<SuggestedMove> best;
    float bestDistance = 1000000000.0f;
    Source candidate = mover;
    for (float x = -1.0f; x <= kGridEnd; x += kGridStep)
    {
        for (float z = 0.0f; z <= kGridEnd; z += kGridStep)
        {
            const float dz = kDepthWeight * (z - mover.z);
            const float d = std::sqrt ((x - mover.x) * (x - mover.x) + dz * dz);
            // A place farther than the best so far cannot win, whatever it scores.
            if (d < kNearest || d > kFarthest || d > bestDistance + kTie)
                continue;
            candidate.x = std::clamp (x, -1.0f, 1.0f);
            candidate.z = std::clamp (z, 0.0f, 1.0f);
            const float s = pairOverlap * StageModel::proximity (candidate, other);
            if (s > target || othersScore (candidate, neighbours, others) > others)
                continue;
            if (d < bestDistance - kTie || (std::abs (d - bestDistance) < kTie && best && best->after > s))
            {
                bestDistance = d;
                best = SuggestedMove { mover.uuid, candidate.x, candidate.z, before, s };
            }
        }
    }
    return best;
}

juce::String moveText (const Source& mover, const stage::ShownName& name, const SuggestedMove& move)
{
    dsp::rooms::Model room;
    dsp::rooms::build (room, dsp::rooms::indexFor (mover.room), dsp::rooms::limitSize (mover.size * 0.01f),
                       dsp::rooms::limitBright (mover.bright * 0.01f));

    juce::StringArray parts;
    const double dd = dsp::depthFor (room, move.z) - dsp::depthFor (room, mover.z);
    if (std::abs (dd) >= kShortestStepMetres)
        parts.add (metres (std::abs (dd)) + (dd > 0.0 ? " back" : " forward"));
    const double dx = double (move.x - mover.x) * room.stageHalfWidth;
    if (std::abs (dx) >= kShortestStepMetres)
        parts.add (metres (std::abs (dx)) + (dx > 0.0 ? " right" : " left"));
    if (parts.isEmpty())
        parts.add ("a step");

    const long percent = std::lround ((1.0f - move.after / std::max (move.before, 0.000001f)) * 100.0f);
    // A track without a name is named by its role here, where the sentence needs a word.
    const auto who = mover.name.trim().isNotEmpty() ? art::tagged (name.name, name.tag()) : mover.role + name.tag();
    // Isolated, so a right-to-left name does not take the distance after it into its run.
    return "Move " + art::isolated (who) + " " + parts.joinIntoString (" and ") + ": " + juce::String ((juce::int64) percent)
           + " % less masking.";
}

std::vector<Row> rowsFor (const std::vector<Source>& sources, const std::vector<stage::Collision>& found, bool withMoves)
{
    const auto find = [&sources] (const peers::Uuid& u) -> const Source* {
        for (const auto& s : sources)
            if (s.uuid == u)
                return &s;
        return nullptr;
    };
    const auto names = stage::shownNames (sources);
    std::vector<Row> rows;
    for (const auto& c : found)
    {
        if (rows.size() >= kMaxRows)
            break;
        const Source* a = find (c.a);
        const Source* b = find (c.b);
        if (a == nullptr || b == nullptr)
            continue;
        Row row { c, {}, {}, false, names[(size_t) (a - sources.data())], names[(size_t) (b - sources.data())], a->colour, b->colour };
        if (withMoves)
        {
            if (const auto move = suggestMove (sources, *a, *b))
            {
                const auto& mover = moverOf (*a, *b);
                row.move = *move;
                row.hasMove = true;
                row.text = moveText (mover, &mover == a ? row.nameA : row.nameB, *move);
            }
        }
        rows.push_back (std::move (row));
    }
    return rows;
}

juce::String rowsKey (const std::vector<Row>& rows)
{
    juce::String key;
    for (const auto& r : rows)
        key << r.nameA.text() << r.nameB.text() << editor::roundHalfEven (r.collision.score * 50.0f)
            << (int32_t) r.colourA << (int32_t) r.colourB << ";";
    return key;
}

FrequencyText frequencyText (int band)
{
    const double hz = stage::ErbAnalyzer::bandCentreHz (band);
    if (hz >= 1000.0)
        return { juce::String (hz / 1000.0, 1), "kHz" };
    return { juce::String (juce::roundToInt (hz)), "Hz" };
}
} // namespace lumerand::ui::masking
