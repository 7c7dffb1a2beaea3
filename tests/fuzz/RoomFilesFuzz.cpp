// libFuzzer entry for the files of a room folder. An input is up to seven files joined by the
// line "--room-file--": "cameras.json", "sprites.json", "style.json", a plate ("plate", named
// by the seeds' cameras.json), a body sprite, the stage haze and an etch plate. They are written
// into a folder of their own, which is loaded as a room and whose plates are then decoded; each
// picture is also decoded directly as its kind, so that mutations which break the JSON still
// reach the decoders. Whatever the files hold, loading must return (no crash, no hang, nothing
// the checkers report), and soon: tools/test.sh gives each input 3 s, so a picture that keeps a
// decoder busy fails the run.

#include "ui/stage/PictureFile.h"
#include "ui/stage/StageAssets.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string_view>
#include <vector>

namespace
{
using lumerand::ui::StageAssets;
using lumerand::ui::StageViewKind;
namespace picturefile = lumerand::ui::picturefile;

struct Part
{
    const char* file;
    std::optional<picturefile::Kind> kind;
};

const Part kParts[] = {
    { "cameras.json", std::nullopt },
    { "sprites.json", std::nullopt },
    { "style.json", std::nullopt },
    { "plate.jpg", picturefile::Kind::plate },
    { "source_stage_off_512.png", picturefile::Kind::sprite },
    { "haze_stage.png", picturefile::Kind::haze },
    { "etch_plate.png", picturefile::Kind::etch },
};

constexpr std::string_view kSeparator = "\n--room-file--\n";

std::vector<std::string_view> split (std::string_view input)
{
    std::vector<std::string_view> parts;
    while (parts.size() + 1 < std::size (kParts))
    {
        const auto at = input.find (kSeparator);
        if (at == std::string_view::npos)
            break;
        parts.push_back (input.substr (0, at));
        input.remove_prefix (at + kSeparator.size());
    }
    parts.push_back (input);
    return parts;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // Kept for the whole run and never destroyed, as in the saved-state harness.
    static auto* juce = new juce::ScopedJuceInitialiser_GUI();
    // In memory where the system has a RAM folder: the files are written on every run.
    static const auto* folder = []
    {
        const juce::File shm ("/dev/shm");
        auto* f = new juce::File ((shm.isDirectory() ? shm : juce::File::getSpecialLocation (juce::File::tempDirectory))
                                      .getNonexistentChildFile ("lumerand-room-fuzz", {}));
        f->createDirectory();
        return f;
    }();
    (void) juce;

    const auto parts = split (std::string_view (reinterpret_cast<const char*> (data), size));
    for (size_t i = 0; i < std::size (kParts); ++i)
    {
        const auto file = folder->getChildFile (kParts[i].file);
        if (i < parts.size())
            std::ofstream (file.getFullPathName().toStdString(), std::ios::binary | std::ios::trunc)
                .write (parts[i].data(), (std::streamsize) parts[i].size());
        else
            file.deleteFile();
        if (i < parts.size() && kParts[i].kind)
            (void) picturefile::decode (parts[i].data(), parts[i].size(), *kParts[i].kind);
    }

    const auto set = StageAssets::loadFolder (*folder);
    for (auto kind : { StageViewKind::stage, StageViewKind::plan })
    {
        int w = 0, h = 0;
        (void) set.plateFor (kind, 0, w, h);
        (void) set.plateFor (kind, 1 << 20, w, h);
    }
    return 0;
}
