#pragma once
// Command line of lumerand-render: what to render, with which engine parameters, and where the
// results go.

#include "dsp/EngineParams.h"

#include <cstdint>
#include <string>
#include <vector>

namespace lumerand::tools
{
struct RenderOptions
{
    enum class Source { file, impulse, noise, sine };

    /** A parameter change at a point of the render. */
    struct Change
    {
        int64_t atSample = 0;
        double atSeconds = 0.0;
        std::string field;
        double value = 0.0;
    };

    Source source = Source::impulse;
    std::string inputPath;
    std::string outputPath;
    std::string cuesPath;
    double sampleRate = 48000.0;
    int channels = 1;
    double seconds = 3.0;
    double tailSeconds = 0.0;
    double amplitude = 1.0;
    double sineHz = 1000.0;
    uint32_t seed = 1;
    int blockSize = 256;
    int64_t position = 0;
    bool quiet = false;
    dsp::EngineParams params;
    std::vector<Change> changes;

    /** Parses the arguments (without the program name). Returns false with a message in `error`;
        sets `helpWanted` for --help. */
    bool parse (const std::vector<std::string>& args, std::string& error, bool& helpWanted);

    /** Sets one parameter-block field by its name in the block; false for an unknown name. */
    static bool setField (dsp::EngineParams& p, const std::string& field, double value);

    /** Every field name setField knows, in block order. */
    static const std::vector<std::string>& fieldNames();

    static const char* helpText();
};
} // namespace lumerand::tools
