#pragma once
// A user's fonts folder made hostile for a test, in a private home: a damaged face that
// fontconfig ranks first for sans-serif (its map claims Latin, Greek, Cyrillic, Hebrew and
// Arabic, no glyph of it loads), a named pipe called x.ttf and two links back to the folder.
// The face and the ranking rule come from hostile_font.py (Debian's python3 with fontTools).

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <system_error>

namespace lumerand::test
{
/** Fills `home`/.fonts as above and writes the ranking rule to `configHome`/fontconfig/fonts.conf;
    false when a step failed. */
inline bool makeHostileFontsFolder (const std::string& home, const std::string& configHome)
{
    const std::string fonts = home + "/.fonts";
    std::error_code error;
    std::filesystem::create_directories (fonts, error);
    const std::string maker = "/usr/bin/python3 " LUMERAND_TEST_SOURCE_DIR "/tests/support/hostile_font.py ";
    if (error || std::system ((maker + "'" + fonts + "/hostile.ttf' --garbage").c_str()) != 0
        || std::system ((maker + "--prefer '" + configHome + "/fontconfig/fonts.conf'").c_str()) != 0
        || ::mkfifo ((fonts + "/x.ttf").c_str(), 0644) != 0)
        return false;
    std::filesystem::create_directory_symlink ("../.fonts", fonts + "/a", error);
    if (! error)
        std::filesystem::create_directory_symlink ("../.fonts", fonts + "/b", error);
    return ! error;
}
} // namespace lumerand::test
