// The update check over HTTPS with a certificate made for the test. The checker trusts only the
// system's trust store and the system's client library reads no variable for another, so the
// trusted case runs this binary again in a private mount namespace in which the test's
// authority replaces the system's trust folder; where such namespaces are not allowed it is
// skipped. Outside that namespace the same server must be refused.

#include "tests/updates/UpdateTestSupport.h"

#include "ui/updates/UpdateLinks.h"

using ostrel::updates::Checker;
using lumerand::test::run;

namespace
{
constexpr const char* childVariable = "LUMERAND_UPDATE_HTTPS_PORT";
constexpr const char* systemTrustFolder = "/etc/ssl/certs";
constexpr const char* innerTest = "UpdateHttpsTest.InsideTheTestTrustStore";

/** A throw-away certificate authority and a server certificate for 127.0.0.1 signed by it,
    made fresh for each run: nothing secret is kept in the source tree. */
struct TestCertificates
{
    TestCertificates()
    {
        const auto ext = file ("server.ext");
        ext.replaceWithText ("subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
                             "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n");
        const juce::StringArray curve { "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes" };
        juce::StringArray ca { "openssl", "req", "-x509", "-new" };
        ca.addArray (curve);
        ca.addArray ({ "-keyout", path ("ca.key"), "-out", path ("ca.pem"), "-days", "2",
                       "-subj", "/CN=Lumerand update test authority",
                       "-addext", "basicConstraints=critical,CA:TRUE",
                       "-addext", "keyUsage=critical,keyCertSign,cRLSign" });
        juce::StringArray request { "openssl", "req", "-new" };
        request.addArray (curve);
        request.addArray ({ "-keyout", path ("server.key"), "-out", path ("server.csr"), "-subj", "/CN=127.0.0.1" });
        const juce::StringArray sign { "openssl", "x509", "-req", "-in", path ("server.csr"), "-CA", path ("ca.pem"),
                                       "-CAkey", path ("ca.key"), "-set_serial", "1", "-days", "2",
                                       "-extfile", ext.getFullPathName(), "-out", path ("server.pem") };
        made = run (ca, &log) == 0 && run (request, &log) == 0 && run (sign, &log) == 0;

        // The trust folder that replaces the system's: only the test's authority.
        made = made && file ("trust").createDirectory().wasOk()
            && file ("ca.pem").copyFileTo (file ("trust").getChildFile ("ca-certificates.crt"));
    }

    juce::File file (const char* name) const { return juce::File (juce::String (dir.path())).getChildFile (name); }
    juce::String path (const char* name) const { return file (name).getFullPathName(); }

    lumerand::test::TempDir dir { "lumerand-update-tls" };
    bool made = false;
    juce::String log;
};

class UpdateHttpsTest : public lumerand::test::UpdateTest
{
protected:
    /** One check of a fresh checker (and fresh settings) against `endpoint`. */
    std::unique_ptr<Checker> checkOnce (const juce::String& endpoint)
    {
        settingsFile().deleteFile();
        auto checker = std::make_unique<Checker>();
        checker->setClock (clock.clock());
        checker->configure ("Lmrd", "1.0.9", endpoint);
        EXPECT_TRUE (checker->requestCheck());
        EXPECT_TRUE (waitUntilIdle (*checker));
        return checker;
    }

    lumerand::test::TestClock clock;
};
} // namespace

TEST_F (UpdateHttpsTest, AServerOutsideTheTrustStoreIsRefused)
{
    TestCertificates certificates;
    ASSERT_TRUE (certificates.made) << certificates.log;
    lumerand::test::UpdateServer server ({ { certificates.path ("server.pem"), certificates.path ("server.key") } });
    ASSERT_TRUE (server.isRunning());
    server.setBody ("ok.json", R"({"latest": "1.2.0"})");

    const auto checker = checkOnce (server.url ("/body/ok.json/api/updates"));
    EXPECT_EQ (checker->failures(), 1);
    EXPECT_TRUE (checker->getInfo().latest.isEmpty());
    EXPECT_EQ (server.requests().size(), 0); // the handshake failed before any request
}

TEST_F (UpdateHttpsTest, TrustedInAPrivateTrustStore)
{
    TestCertificates certificates;
    ASSERT_TRUE (certificates.made) << certificates.log;

    const auto trust = certificates.path ("trust");
    juce::String probe;
    if (run ({ "unshare", "-rm", "/bin/sh", "-c", "mount --bind \"$0\" \"$1\"", trust, systemTrustFolder }, &probe) != 0)
        GTEST_SKIP() << "no private mount namespace here: " << probe;

    lumerand::test::UpdateServer server ({ { certificates.path ("server.pem"), certificates.path ("server.key") } });
    ASSERT_TRUE (server.isRunning());
    server.setBody ("ok.json", R"({"latest": "1.2.0", "download": {"linux": ")" + ostrel::updates::siteAddress() + R"(/get"}})");

    setenv (childVariable, juce::String (server.getPort()).toRawUTF8(), 1);
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
    juce::String output;
    const int code = run ({ "unshare", "-rm", "/bin/sh", "-c", "mount --bind \"$0\" \"$1\" && exec \"$2\" \"$3\"",
                            trust, systemTrustFolder, self, juce::String ("--gtest_filter=") + innerTest },
                          &output);
    unsetenv (childVariable);

    EXPECT_EQ (code, 0) << output;
    EXPECT_TRUE (output.contains ("[  PASSED  ] 1 test")) << output;
    EXPECT_FALSE (output.contains ("SKIPPED")) << output;

    // The child asked once directly and once through a redirect to https, which it followed.
    const auto requests = server.requests();
    ASSERT_EQ (requests.size(), 3);
    EXPECT_EQ (requests[0]["path"].toString(), "/body/ok.json/api/updates");
    EXPECT_EQ (requests[0]["query"].toString(), "product=Lmrd&platform=linux&version=1.0.9");
    EXPECT_EQ (requests[0]["headers"]["Accept"].toString(), "application/json");
    EXPECT_EQ (requests[1]["path"].toString(), "/redirect/https/body/ok.json/api/updates");
    EXPECT_EQ (requests[2]["path"].toString(), "/body/ok.json/api/updates");
    EXPECT_EQ (requests[2]["query"].toString(), "product=Lmrd&platform=linux&version=1.0.9");
}

// Runs only as the child of the test above, inside its mount namespace.
TEST_F (UpdateHttpsTest, InsideTheTestTrustStore)
{
    const char* port = std::getenv (childVariable);
    if (port == nullptr)
        GTEST_SKIP() << "runs as the child of TrustedInAPrivateTrustStore";
    const juce::String base = "https://127.0.0.1:" + juce::String (port);

    for (const auto* path : { "/body/ok.json/api/updates", "/redirect/https/body/ok.json/api/updates" })
    {
        const auto checker = checkOnce (base + path);
        EXPECT_EQ (checker->failures(), 0) << path;
        EXPECT_EQ (checker->getInfo().latest, "1.2.0") << path;
        EXPECT_EQ (checker->downloadLink(), ostrel::updates::siteAddress() + "/get") << path;
    }
}
