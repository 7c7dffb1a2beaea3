#pragma once
// Shared pieces of the update checker's tests: the loopback update service (update_server.py),
// a settable clock, and a fixture with a private home and the checker's variable cleared.

#include "ui/updates/UpdateChecker.h"

#include "tests/support/MessagePump.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>
#include <vector>

namespace lumerand::test
{
/** The update service of the tests, a Python process listening on 127.0.0.1 (see its script for
    the behaviours each path selects). */
class UpdateServer
{
public:
    struct Tls
    {
        juce::String certificate, key;
    };

    explicit UpdateServer (std::optional<Tls> tls = std::nullopt) : secure (tls.has_value())
    {
        const auto folder = juce::File (juce::String (dir.path()));
        bodies().createDirectory();
        juce::StringArray args { "/usr/bin/python3", LUMERAND_TEST_SOURCE_DIR "/tests/updates/update_server.py",
                                 "--port-file", folder.getChildFile ("port").getFullPathName(),
                                 "--log", log().getFullPathName(), "--bodies", bodies().getFullPathName() };
        if (tls)
            args.addArray (juce::StringArray { "--tls", tls->certificate, tls->key });
        if (! process.start (args, 0))
            return;
        pumpMessages (std::chrono::seconds (20), [&] { return folder.getChildFile ("port").existsAsFile(); });
        port = folder.getChildFile ("port").loadFileAsString().getIntValue();
    }

    ~UpdateServer()
    {
        process.kill();
        process.waitForProcessToFinish (5000);
    }

    bool isRunning() const noexcept { return port > 0; }
    int getPort() const noexcept { return port; }

    /** The address of a path on this server, e.g. url ("/body/ok.json/api/updates"). */
    juce::String url (const juce::String& path) const
    {
        return juce::String (secure ? "https" : "http") + "://127.0.0.1:" + juce::String (port) + path;
    }

    /** Makes the body that "/body/<name>/..." answers with (as UTF-8). */
    void setBody (const juce::String& name, const juce::String& text) const
    {
        bodies().getChildFile (name).replaceWithText (text, false, false, nullptr);
    }

    /** The same with the exact bytes. */
    void setBodyBytes (const juce::String& name, const std::string& bytes) const
    {
        bodies().getChildFile (name).replaceWithData (bytes.data(), bytes.size());
    }

    /** The requests so far: objects with "method", "path", "query" and "headers". */
    juce::Array<juce::var> requests() const
    {
        juce::Array<juce::var> list;
        for (const auto& line : juce::StringArray::fromLines (log().loadFileAsString()))
            if (line.isNotEmpty())
                list.add (juce::JSON::parse (line));
        return list;
    }

    bool waitForRequests (int count, std::chrono::milliseconds limit = std::chrono::seconds (30)) const
    {
        return pumpMessages (limit, [&] { return requests().size() >= count; });
    }

private:
    juce::File bodies() const { return juce::File (juce::String (dir.path())).getChildFile ("bodies"); }
    juce::File log() const { return juce::File (juce::String (dir.path())).getChildFile ("requests.log"); }

    TempDir dir { "lumerand-update-server" };
    juce::ChildProcess process;
    bool secure = false;
    int port = 0;
};

/** Runs a program to its end (bounded); its exit code, or -1 when it could not run or finish. */
inline int run (const juce::StringArray& args, juce::String* output = nullptr, int limitMs = 120'000)
{
    juce::ChildProcess p;
    if (! p.start (args, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return -1;
    const auto text = p.readAllProcessOutput();
    if (output != nullptr)
        *output = text;
    if (! p.waitForProcessToFinish (limitMs))
    {
        p.kill();
        return -1;
    }
    return (int) p.getExitCode();
}

/** The nice value of each thread of this process with that name (as /proc shows it, so cut to
    15 bytes). */
inline std::vector<int> niceOfThreadsNamed (const juce::String& name)
{
    std::vector<int> nice;
    for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
    {
        if (task.getChildFile ("comm").loadFileAsString().trim() != name)
            continue;
        // Fields after the name in parentheses; the nice value is the 19th field of the line.
        const auto fields = juce::StringArray::fromTokens (
            task.getChildFile ("stat").loadFileAsString().fromLastOccurrenceOf (")", false, false), " ", "");
        nice.push_back (fields[17].getIntValue());
    }
    return nice;
}

/** Clocks the tests move by hand. */
struct TestClock
{
    std::atomic<juce::int64> monotonic { 5'000'000 };
    std::atomic<juce::int64> wall { 1'700'000'000'000 };

    ostrel::updates::Checker::Clock clock()
    {
        return { [this] { return monotonic.load(); }, [this] { return wall.load(); } };
    }
};

/** A private home (so a private settings file) and OSTREL_NO_UPDATE_CHECK unset. */
class UpdateTest : public TempHomeTest
{
protected:
    static constexpr const char* variable = "OSTREL_NO_UPDATE_CHECK";

    void SetUp() override
    {
        TempHomeTest::SetUp();
        if (const char* v = std::getenv (variable))
            savedVariable = v;
        unsetenv (variable);
    }

    void TearDown() override
    {
        if (savedVariable)
            setenv (variable, savedVariable->c_str(), 1);
        else
            unsetenv (variable);
        TempHomeTest::TearDown();
    }

    juce::File settingsFile() const
    {
        return juce::File (juce::String (home())).getChildFile (".config/Ostrel Audio/OstrelUI.settings");
    }

    /** A value as the settings file on disk holds it; nullopt when absent. */
    std::optional<juce::String> storedValue (const juce::String& key) const
    {
        if (auto xml = juce::XmlDocument::parse (settingsFile()))
            for (auto* e : xml->getChildWithTagNameIterator ("VALUE"))
                if (e->getStringAttribute ("name") == key)
                    return e->getStringAttribute ("val");
        return std::nullopt;
    }

    /** Writes a settings file holding these values (before any checker reads it). */
    void writeSettings (const juce::StringPairArray& values) const
    {
        juce::XmlElement root ("PROPERTIES");
        for (const auto& key : values.getAllKeys())
        {
            auto* e = root.createNewChildElement ("VALUE");
            e->setAttribute ("name", key);
            e->setAttribute ("val", values[key]);
        }
        ASSERT_TRUE (settingsFile().getParentDirectory().createDirectory());
        ASSERT_TRUE (root.writeTo (settingsFile()));
    }

    static bool waitUntilIdle (const ostrel::updates::Checker& checker,
                               std::chrono::milliseconds limit = std::chrono::seconds (60))
    {
        return pumpMessages (limit, [&] { return ! checker.isBusy(); });
    }

private:
    std::optional<std::string> savedVariable;
};
} // namespace lumerand::test
