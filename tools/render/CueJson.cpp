/*
 * Writes an engine's cue block as one line of JSON, together with the room and microphone data
 * that explain it. Writer appends to a single text stream and remembers whether the next entry
 * needs a comma, so cueJson() only has to call it in output order. The cues are read straight from
 * the engine, the room model is rebuilt from the cue block's room and the parameter block, and the
 * array comes from a constant table.
 */
#include "tools/render/CueJson.h"

#include "dsp/DepthEngine.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

namespace lumerand::tools
{
namespace
{
// Commas between entries come from key(). Nothing checks the nesting, so the caller must match
// each open() with a close().
class Writer
{
public:
    void open (const char* name = nullptr)
    {
        key (name);
        text << '{';
        first = true;
    }
    void close()
    {
        text << '}';
        // The closed object was itself an entry of its parent, so what follows needs a comma:
        // after {"a":{"b":1} comes ,"c":.
        first = false;
    }
    void number (const char* name, double v)
    {
        key (name);
        raw (v);
    }
    void string (const char* name, const char* v)
    {
        key (name);
        text << '"';
        // Control characters become spaces instead of escapes. Bytes from 0x80 up pass unchanged,
        // which the unsigned cast ensures where char is signed.
        for (const char* p = v; *p != '\0'; ++p)
        {
            if (*p == '"' || *p == '\\')
                text << '\\' << *p;
            else if ((unsigned char) *p < 0x20)
                text << ' ';
            else
                text << *p;
        }
        text << '"';
    }
    void numbers (const char* name, const double* v, int count)
    {
        key (name);
        text << '[';
        for (int i = 0; i < count; ++i)
        {
            if (i > 0)
                text << ',';
            raw (v[i]);
        }
        text << ']';
    }
    void point (const char* name, const dsp::V3& p)
    {
        const double v[3] = { p.x, p.y, p.z };
        numbers (name, v, 3);
    }
    void points (const char* name, const dsp::V3* p, int count)
    {
        key (name);
        text << '[';
        for (int i = 0; i < count; ++i)
        {
            if (i > 0)
                text << ',';
            // The loop has already written the separator, so the pending comma is cleared;
            // otherwise key() would add a second one, giving [[0,0,0],,[1,0,0]].
            first = true;
            point (nullptr, p[i]);
        }
        text << ']';
    }
    std::string str() const { return text.str(); }

private:
    void key (const char* name)
    {
        if (! first)
            text << ',';
        // A null name writes the comma if one is due but no key, as the outermost object and the
        // elements of an array need.
        first = false;
        if (name != nullptr)
            text << '"' << name << "\":";
    }
    void raw (double v)
    {
        if (! std::isfinite (v))
        {
            text << "null"; // JSON has no infinities
            return;
        }
        // 17 significant digits let a reader recover the exact double. The longest such text, as
        // in -1.7976931348623157e+308, has 24 characters, so 32 bytes are enough.
        char buffer[32];
        std::snprintf (buffer, sizeof buffer, "%.17g", v);
        text << buffer;
    }

    std::ostringstream text;
    bool first = true;
};

/** The room model of the cue block's room at the size and brightness the parameter block asks
    for, limited as the engine limits them (a value that is not a number takes the lower bound):
    once the engine's glides have settled, the model it renders. */
dsp::rooms::Model roomModelOf (const dsp::DepthEngine& e)
{
    // A size of 2.0 becomes 1.4 and one of 0.2 becomes 0.7. Testing v >= lo first is what sends
    // NaN to the lower bound, because that comparison is then false.
    const auto limit = [] (float v, float lo, float hi) { return v >= lo ? std::min (v, hi) : lo; };
    dsp::rooms::Model m;
    dsp::rooms::build (m, e.cues.room, limit (e.params.size, 0.7f, 1.4f), limit (e.params.bright, -1.0f, 1.0f));
    return m;
}
} // namespace

std::string cueJson (const dsp::DepthEngine& e)
{
    const dsp::DepthEngine::Cues& c = e.cues;
    Writer w;
    w.open();
    w.number ("sampleRate", e.sampleRate);
    w.number ("controlBlock", dsp::DepthEngine::controlBlockFor (e.sampleRate));

    w.open ("cues");
    w.number ("room", c.room);
    w.number ("array", c.array);
    w.number ("inputChannels", c.inputChannels);
    w.number ("distance", c.distance);
    w.number ("referenceDistance", c.referenceDistance);
    w.number ("azimuthDeg", c.azimuthDeg);
    w.numbers ("pan", c.pan, 2);
    w.number ("distanceGainDb", c.distanceGainDb);
    w.number ("levelLockDb", c.levelLockDb);
    w.number ("airLossDb", c.airLossDb);
    w.number ("proximityDb", c.proximityDb);
    w.number ("facingDb", c.facingDb);
    w.number ("drrDb", c.drrDb);
    w.number ("naturalDrrDb", c.naturalDrrDb);
    w.number ("firstReflectionMs", c.firstReflectionMs);
    w.number ("appliedPreDelayMs", c.appliedPreDelayMs);
    w.number ("tankDelaySamples", c.tankDelaySamples);
    w.number ("earlyLevelDb", c.earlyLevelDb);
    w.number ("tailLevelDb", c.tailLevelDb);
    w.number ("rtMid", c.rtMid);
    w.number ("criticalDistance", c.criticalDistance);
    w.numbers ("tailSend", c.tailSend, 2);
    w.number ("imageCount", c.imageCount);
    w.number ("tapCount", c.tapCount);
    w.number ("markCount", c.markCount);
    w.point ("source", c.source);
    w.point ("listener", c.listener);
    // Bounds the reads from the two mark arrays, while markCount above goes out as it is: -1 gives
    // two empty lists, and a count beyond kMaxMarks lists only the first kMaxMarks.
    const int marks = c.markCount < 0 ? 0 : (c.markCount > c.kMaxMarks ? c.kMaxMarks : c.markCount);
    w.points ("markPosition", c.markPosition, marks);
    w.numbers ("markLevelDb", c.markLevelDb, marks);
    w.close();

    const dsp::rooms::Model m = roomModelOf (e);
    w.open ("model");
    w.number ("room", m.room);
    // The index goes through validIndex() before the name table is read; the number written above
    // it is the model's own.
    w.string ("name", dsp::rooms::kNames[dsp::rooms::validIndex (m.room)]);
    w.number ("roomCount", dsp::rooms::kCount);
    w.number ("size", m.size);
    w.number ("bright", m.bright);
    w.numbers ("octaveHz", dsp::rooms::kOctHz, dsp::rooms::kBands);
    // Writer takes lists as doubles, so the times are copied into an array of that type first.
    double rt[dsp::rooms::kBands];
    for (int k = 0; k < dsp::rooms::kBands; ++k)
        rt[k] = m.rt60[k];
    w.numbers ("rt60", rt, dsp::rooms::kBands);
    w.points ("vertices", m.vertices, m.vertexCount);
    w.number ("height", m.height);
    w.number ("volume", m.volume);
    w.number ("stageCentreX", m.stageCentreX);
    w.number ("stageHalfWidth", m.stageHalfWidth);
    w.close();

    const dsp::arrays::Spec& a = dsp::arrays::kSpecs[dsp::arrays::validIndex (c.array)];
    w.open ("array");
    w.string ("name", a.name);
    w.number ("arrayCount", dsp::arrays::kCount);
    // In each of these pairs the left microphone comes first.
    const double x[2] = { a.left.x, a.right.x };
    const double angle[2] = { a.left.angleDeg, a.right.angleDeg };
    const double pattern[2] = { a.left.pattern, a.right.pattern };
    w.numbers ("micX", x, 2);
    w.numbers ("micAngleDeg", angle, 2);
    w.numbers ("micPattern", pattern, 2);
    w.number ("tailCorrelation", a.tailCorrelation);
    w.number ("crossoverHz", a.crossoverHz);
    w.close();

    // Closes the outermost object, which was opened without a name.
    w.close();
    return w.str() + "\n";
}
} // namespace lumerand::tools
