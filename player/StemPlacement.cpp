/*
 * Gives each loaded stem its starting position, width and trims by writing the parameters of its
 * processor. placeStems chooses the path from the session's demo flag: a digest lookup in the
 * catalogue, or an assignment by a factory plot. On the plot path a stem's index travels through
 * stage::assign inside the placement id, so results find their stems in whatever order they come
 * back. Both paths dereference the stems' processors, so these must exist first;
 * StemSession::adopt makes them before it hands over the stems.
 */
#include "player/StemPlacement.h"

#include "processor/PluginProcessor.h"
#include "stage/PlotLibrary.h"

#include <mutex>

namespace lumerand::player
{
namespace
{
// Searches linearly by paramID; null means that no ranged parameter has this id, and both callers
// test for it.
juce::RangedAudioParameter* findParameter (juce::AudioProcessor& processor, const juce::String& id)
{
    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p); ranged != nullptr && ranged->paramID == id)
            return ranged;
    return nullptr;
}

/** The role key a stem's track holds. */
juce::String roleOf (LumerandAudioProcessor& processor)
{
    // The lock is held until the returned string has been constructed.
    const std::lock_guard<std::recursive_mutex> lock (processor.stageDocumentLock());
    return processor.stageDocument().role;
}

/** The placement id of stem `index`: its index, big-endian, in the last two bytes. */
peers::Uuid stemId (size_t index)
{
    // The braces zero the bytes that the index leaves unused. Index 258 is stored as 1 and 2.
    uint8_t bytes[16] {};
    bytes[14] = uint8_t ((index >> 8) & 0xff);
    bytes[15] = uint8_t (index & 0xff);
    return peers::Uuid::fromBytes (bytes);
}

// Inverse of stemId: bytes 1 and 2 give (1 << 8) | 2 = 258. The other bytes are ignored, so the
// caller must range-check the result.
size_t stemIndex (const peers::Uuid& id)
{
    uint8_t bytes[16];
    id.toBytes (bytes);
    return (size_t (bytes[14]) << 8) | bytes[15];
}
} // namespace

void writeParameter (juce::AudioProcessor& processor, const juce::String& id, float plainValue)
{
    // The host path takes normalised values, hence the conversion from the plain one.
    if (auto* p = findParameter (processor, id))
        p->setValueNotifyingHost (p->convertTo0to1 (plainValue));
}

float readParameter (juce::AudioProcessor& processor, const juce::String& id, float fallback)
{
    if (auto* p = findParameter (processor, id))
        return p->convertFrom0to1 (p->getValue());
    return fallback;
}

void placeDemo (StemSession& session)
{
    const auto& catalogue = session.catalogue;
    for (auto& stem : session.stems)
    {
        auto& p = *stem->processor;
        if (p.getParameters().isEmpty())
            continue;
        for (const auto& demo : catalogue.stems)
        {
            if (demo.digest == stem->digest)
            {
                writeParameter (p, "x", demo.x);
                writeParameter (p, "z", demo.z);
                writeParameter (p, "width", demo.width);
                writeParameter (p, "erTrim", demo.erTrim);
                writeParameter (p, "tailTrim", demo.tailTrim);
                writeParameter (p, "output", demo.output);
                break;
            }
        }
        // Outside the digest loop, so a stem without a match gets these too.
        writeParameter (p, "room", float (catalogue.room));
        writeParameter (p, "size", catalogue.size);
        writeParameter (p, "bright", catalogue.bright);
        writeParameter (p, "amount", catalogue.amount);
        writeParameter (p, "seat", catalogue.seat);
        writeParameter (p, "array", float (catalogue.array));
    }
}

void placeByPlot (StemSession& session)
{
    const auto plots = stage::factoryPlots();
    if (plots.empty())
        return;
    // The first plot stands unless the loop finds the default id. The pointer refers into `plots`,
    // which must outlive it.
    const auto* plot = &plots.front();
    for (const auto& candidate : plots)
        if (candidate.id == kDefaultPlotId)
            plot = &candidate;

    std::vector<stage::PlotSource> sources;
    for (size_t i = 0; i < session.stems.size(); ++i)
    {
        auto& stem = *session.stems[i];
        stage::PlotSource source;
        source.id = stemId (i);
        source.role = roleOf (*stem.processor);
        source.name = stem.name;
        source.width = readParameter (*stem.processor, "width", 100.0f);
        // The same level for every stem, so level cannot tell one source from another.
        source.level = -120.0f;
        sources.push_back (source);
    }

    for (const auto& placement : stage::assign (*plot, std::move (sources)))
    {
        const auto index = stemIndex (placement.id);
        // Guards the subscript below, since the index is decoded from an id.
        if (index >= session.stems.size())
            continue;
        auto& p = *session.stems[index]->processor;
        writeParameter (p, "x", placement.x);
        writeParameter (p, "z", placement.z);
        writeParameter (p, "width", placement.width);
        // Without trims in the placement, the stem's current trim values stay.
        if (placement.hasTrims)
        {
            writeParameter (p, "erTrim", placement.erTrim);
            writeParameter (p, "tailTrim", placement.tailTrim);
        }
    }
}

void placeStems (StemSession& session)
{
    if (session.demoSession)
        placeDemo (session);
    else
        placeByPlot (session);
}
} // namespace lumerand::player
