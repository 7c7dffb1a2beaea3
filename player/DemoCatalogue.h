#pragma once
// The demo song: which files make it, how they are recognised and where they are placed.

#include <juce_core/juce_core.h>
#include <vector>

namespace lumerand::player
{
/** One stem of the demo song with its identity and its placement (parameter values in plain units). */
struct DemoStem
{
    juce::String digest;    ///< SHA-256 of the whole file, 64 lower-case hexadecimal digits
    juce::String fileName;  ///< name with extension inside the demo folder
    int64_t byteSize = 0;   ///< exact size of the file in bytes
    float x = 0.0f;
    float z = 0.1f;
    float width = 100.0f;
    float erTrim = 0.0f;
    float tailTrim = 0.0f;
    float output = 0.0f;
};

/** The demo song built into the program; available only when LUMERAND_DEMO_SESSION is set. */
struct DemoCatalogue
{
    juce::String title;
    juce::String folderName;
    std::vector<DemoStem> stems;
    int room = 0;
    float size = 100.0f;
    float bright = 0.0f;
    float amount = 20.0f;
    float seat = 30.0f;
    int array = 0;
    bool enabled = false;

    /** The catalogue with the demo's values when enabled, else the empty defaults. */
    static DemoCatalogue fromCompiled (bool enabled);
    /** The process-wide catalogue, built once from the environment on first use. */
    static const DemoCatalogue& bundled();
    /** The folder that holds the demo's files at their exact sizes, or an empty file. */
    juce::File findInstalledFolder() const;
    /** True when a folder holds every stem at its exact size. */
    bool qualifies (const juce::File& folder) const;
};
} // namespace lumerand::player
