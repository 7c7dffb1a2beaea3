#include "ui/look/SharedSettingsFile.h"

#include "platform/Platform.h"

namespace tessel8::ui::detail
{
namespace
{
constexpr const char* applicationName = "OstrelUI";
constexpr const char* fileSuffix = ".settings";
constexpr const char* makerFolder = "Ostrel Audio";
constexpr int saveDelayMs = 3000;

juce::File configFolder()
{
    const juce::String dir (lumerand::platform::userConfigDir());

    // A relative or empty answer would put the file wherever the process happens to run.
    if (juce::File::isAbsolutePath (dir))
        return juce::File (dir);

    return juce::File ("~/.config");
}
} // namespace

juce::PropertiesFile::Options SharedSettingsFile::storageOptions()
{
    juce::PropertiesFile::Options o;
    o.applicationName = applicationName;
    o.filenameSuffix = fileSuffix;
    // An absolute folder name makes the framework ignore its own per-platform base folder. The
    // framework derives the all-users file from the same options, so on Linux both resolve to
    // this one file; nothing in the program writes the all-users file.
    o.folderName = configFolder().getChildFile (makerFolder).getFullPathName();
    o.osxLibrarySubFolder = "Application Support";
    o.commonToAllUsers = false;
    o.ignoreCaseOfKeyNames = false;
    o.doNotSave = false;
    o.millisecondsBeforeSaving = saveDelayMs;
    o.storageFormat = juce::PropertiesFile::storeAsXML;
    o.processLock = nullptr;
    return o;
}

SharedSettingsFile::SharedSettingsFile()
{
    setStorageParameters (storageOptions());
}
} // namespace tessel8::ui::detail
