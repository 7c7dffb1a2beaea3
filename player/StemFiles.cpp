/*
 * Lists a folder with system calls and sorts its entries into stems, stem-named entries that are
 * not regular files, and lines saying why something was skipped. Each file handed on becomes a
 * juce::File, directly or through a symbolic link kept in one table for the whole process. The
 * functions that show names look in that table first, so a linked file appears under its own name
 * once it has been listed. stemFilesIn joins the stems and the irregular entries into one sorted
 * list for the session.
 */
#include "player/StemFiles.h"

#include "platform/Platform.h"
#include "stage/Utf8Text.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <mutex>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lumerand::player
{
namespace
{
// Compared ignoring case: the framework's wildcards match case-sensitively on Linux.
constexpr const char* kStemExtensions[] = { ".wav", ".aif", ".aiff", ".flac" };

// The name must be longer than the suffix, so "a.wav" counts and a file named just ".wav" does
// not.
bool hasStemSuffix (const std::string& name)
{
    for (const auto* wanted : kStemExtensions)
    {
        const auto n = std::strlen (wanted);
        if (name.size() > n && strncasecmp (name.c_str() + name.size() - n, wanted, n) == 0)
            return true;
    }
    return false;
}

/** Links with plain names to files whose paths the framework cannot hold, in a private folder of
    this process (removed at exit). A file listed again keeps its link. */
class NameLinks
{
public:
    struct Shown
    {
        juce::String name, path;
    };

    ~NameLinks()
    {
        // The links go first, because rmdir removes only an empty folder.
        for (const auto& [link, shown] : shownByLink)
            ::unlink (link.c_str());
        if (! folder.empty())
            ::rmdir (folder.c_str());
    }

    /** The link's path, or empty when no link could be made. */
    std::string linkTo (const std::string& target, const std::string& extension, const Shown& shown)
    {
        // Held from the lookup to the insertion, so two threads listing the same file cannot make
        // two links for it.
        const std::lock_guard lock (mutex);
        if (const auto it = linkByTarget.find (target); it != linkByTarget.end())
            return it->second;
        if (folder.empty() && ! makeFolder())
            return {};
        // The number is used up even when symlink fails, so a name is not tried twice. The
        // extension is kept, giving names such as 0.wav and 1.flac.
        const auto link = folder + "/" + std::to_string (next++) + extension;
        if (::symlink (target.c_str(), link.c_str()) != 0)
            return {};
        // Both maps change together: one finds the link again for a file, the other finds the
        // shown name for a link.
        linkByTarget[target] = link;
        shownByLink[link] = shown;
        return link;
    }

    bool find (const std::string& link, Shown& shown)
    {
        const std::lock_guard lock (mutex);
        const auto it = shownByLink.find (link);
        if (it == shownByLink.end())
            return false;
        // Copied out under the lock, so the caller holds no reference into the map.
        shown = it->second;
        return true;
    }

private:
    bool makeFolder()
    {
        // One attempt per process: after a failure, later calls give up at once.
        if (triedFolder)
            return false;
        triedFolder = true;
        const auto runtime = platform::userRuntimeDir();
        if (runtime.empty())
            return false;
        std::string pattern = runtime + "/lumerand-names-XXXXXX";
        // mkdtemp overwrites the X's in place with a unique ending and creates the folder for this
        // user alone.
        if (::mkdtemp (pattern.data()) == nullptr)
            return false;
        folder = pattern;
        return true;
    }

    std::mutex mutex;
    std::string folder;
    bool triedFolder = false;
    unsigned next = 0;
    std::map<std::string, std::string> linkByTarget;
    std::map<std::string, Shown> shownByLink;
};

NameLinks& nameLinks()
{
    // Built on first use and destroyed at normal exit, which is when the links are removed.
    static NameLinks links;
    return links;
}

/** A file the framework opens as `path`: the path itself when it holds it unchanged, else a link. */
juce::File reachable (const std::string& path, const std::string& name, const juce::String& shownPath)
{
    if (stage::isValidUtf8 (path))
    {
        const juce::File file (juce::String::fromUTF8 (path.data(), (int) path.size()));
        // Even valid text may be altered when File tidies a path, and the altered path would name
        // another file or none; such a path gets a link too.
        if (file.getFullPathName().toStdString() == path)
            return file;
    }
    const auto dot = name.find_last_of ('.');
    std::string extension = dot == std::string::npos ? std::string() : name.substr (dot);
    std::transform (extension.begin(), extension.end(), extension.begin(),
                    [] (unsigned char c) { return (char) std::tolower (c); });
    const auto link = nameLinks().linkTo (path, extension, { printableName (name), shownPath });
    if (link.empty())
        return {};
    return juce::File (juce::String::fromUTF8 (link.data(), (int) link.size()));
}


juce::String errorText (int error) { return juce::String (std::strerror (error)).toLowerCase(); }
} // namespace

const char* fileKindName (mode_t mode)
{
    if (S_ISFIFO (mode))
        return "a named pipe";
    if (S_ISSOCK (mode))
        return "a socket";
    if (S_ISCHR (mode) || S_ISBLK (mode))
        return "a device";
    return "not a regular file";
}

bool hasStemExtension (const juce::File& file) { return hasStemSuffix (file.getFileName().toStdString()); }


juce::Array<juce::File> StemListing::files() const
{
    juce::Array<juce::File> out;
    for (const auto& s : stems)
        out.add (s.file);
    return out;
}

StemListing listStemFolder (const std::string& folderPath)
{
    StemListing listing;
    std::string folder = folderPath;
    // A link's relative target would be resolved from the link's own folder, so the path is made
    // absolute before links are built from it.
    if (! folder.empty() && folder.front() != '/')
    {
        char cwd[PATH_MAX];
        if (::getcwd (cwd, sizeof cwd) != nullptr)
            folder = std::string (cwd) + "/" + folder;
    }
    // "/music//" becomes "/music", while the root "/" is kept.
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    const auto shownFolder = printableName (folder);

    // O_DIRECTORY makes opening a plain file fail with ENOTDIR, which the message below tells
    // apart.
    const int fd = folder.empty() ? -1 : ::open (folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
    {
        const int error = folder.empty() ? ENOENT : errno;
        listing.error = shownFolder + (error == ENOTDIR  ? juce::String (" is not a folder")
                                       : error == ENOENT ? juce::String (" does not exist")
                                                         : ": " + errorText (error));
        return listing;
    }
    // On success the stream owns fd and closedir closes it; fd stays usable for fstatat until
    // then.
    DIR* dir = ::fdopendir (fd);
    if (dir == nullptr)
    {
        listing.error = shownFolder + ": " + errorText (errno);
        ::close (fd);
        return listing;
    }

    std::vector<std::string> names;
    while (const auto* entry = ::readdir (dir))
        if (std::strcmp (entry->d_name, ".") != 0 && std::strcmp (entry->d_name, "..") != 0)
            names.emplace_back (entry->d_name);

    const std::string prefix = folder == "/" ? folder : folder + "/";
    for (const auto& name : names)
    {
        const auto shown = printableName (name);
        auto skip = [&] (const juce::String& why) { listing.skipped.add (shown + ": " + why + "; skipped"); };
        struct stat st {};
        // Flags of 0 follow links, so a link to a regular file is taken as that file.
        if (::fstatat (fd, name.c_str(), &st, 0) != 0)
        {
            // Saved first, because the second fstatat may overwrite errno.
            const int error = errno;
            struct stat link {};
            if (::fstatat (fd, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK (link.st_mode))
                skip ("a link to nothing");
            else
                skip ("cannot be read (" + errorText (error) + ")");
            continue;
        }
        const bool stemNamed = hasStemSuffix (name);
        // Tested before the suffix counts, so a folder named "drums.wav" is never handed on as a
        // stem.
        if (S_ISDIR (st.st_mode))
        {
            skip ("a folder (sub-folders are not searched)");
            continue;
        }
        const auto path = prefix + name;
        const auto shownPath = printableName (path);
        if (! S_ISREG (st.st_mode))
        {
            skip (juce::String (fileKindName (st.st_mode)) + ", not a regular file");
            if (stemNamed)
                if (const auto file = reachable (path, name, shownPath); file != juce::File())
                    listing.notRegular.add (file);
            continue;
        }
        if (! stemNamed)
        {
            skip ("not a .wav, .aif, .aiff or .flac file");
            continue;
        }
        // Done after the other checks, since it may create a link on disk.
        const auto file = reachable (path, name, shownPath);
        if (file == juce::File())
        {
            skip ("its name cannot be passed to the audio reader here");
            continue;
        }
        // Device and inode come from the link's target, so two names for one file carry the same
        // pair.
        listing.stems.push_back ({ file, shownPath, (uint64_t) st.st_dev, (uint64_t) st.st_ino });
    }
    ::closedir (dir);

    // Sorted by the shown path, as link paths such as 0.wav would give the order in which links
    // were made.
    std::sort (listing.stems.begin(), listing.stems.end(),
               [] (const StemListing::Stem& a, const StemListing::Stem& b) { return a.shownPath.compareIgnoreCase (b.shownPath) < 0; });
    listing.skipped.sortNatural();
    return listing;
}

juce::Array<juce::File> stemFilesIn (const juce::File& folder, juce::String* error)
{
    const auto listing = listStemFolder (folder.getFullPathName().toStdString());
    // Written on success as well, which clears an older message in the caller's string.
    if (error != nullptr)
        *error = listing.error;
    auto files = listing.files();
    files.addArray (listing.notRegular);
    // Stable, so where two paths compare equal the stem stays ahead of the irregular entry.
    std::stable_sort (files.begin(), files.end(), [] (const juce::File& a, const juce::File& b)
                      { return stemPathName (a).compareIgnoreCase (stemPathName (b)) < 0; });
    return files;
}

juce::String stemFileName (const juce::File& file)
{
    NameLinks::Shown shown;
    if (nameLinks().find (file.getFullPathName().toStdString(), shown))
        return shown.name;
    return printableText (file.getFileName());
}

juce::String stemTrackName (const juce::File& file)
{
    const auto name = stemFileName (file);
    const int dot = name.lastIndexOfChar ('.');
    // The last dot counts, so "kick.L.wav" gives "kick.L"; a name with no dot, or with its only
    // dot in front, stays whole.
    return dot > 0 ? name.substring (0, dot) : name;
}

juce::String stemPathName (const juce::File& file)
{
    NameLinks::Shown shown;
    // The table is keyed by the link's full path; a file opened directly is not in it and shows
    // its own path.
    if (nameLinks().find (file.getFullPathName().toStdString(), shown))
        return shown.path;
    return printableText (file.getFullPathName());
}
} // namespace lumerand::player
