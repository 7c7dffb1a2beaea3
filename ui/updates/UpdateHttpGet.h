#pragma once

#include <juce_core/juce_core.h>

#include <curl/curl.h>

#include <atomic>

namespace ostrel::updates
{
/** One HTTP GET through libcurl's multi interface, built so that another thread can stop it at
    once: the transfer waits for its socket in curl_multi_poll, which cancel() wakes. Follows no
    redirect itself (the caller decides whether to), and keeps only the status, the "Location"
    header and at most `maxBodyBytes` of the body.

    perform() runs on one thread, once; cancel() may be called from any thread while this object
    exists. The transfer also gives up when connecting takes longer than the connection time-out,
    or when fewer than 100 bytes a second arrive over as long. */
class HttpGet
{
public:
    struct Options
    {
        juce::String url;
        juce::StringArray headers;       ///< extra request headers, "Name: value"
        bool allowPlainHttp = false;     ///< http as well as https (tests on the loopback host)
        int connectTimeoutMs = 5'000;
        size_t maxBodyBytes = 0;         ///< the body is cut there and the transfer ends
        size_t maxHeaderBytes = 0;       ///< more header bytes than this fail the transfer
    };

    struct Response
    {
        bool complete = false;   ///< the answer arrived whole, or up to maxBodyBytes of it
        int status = 0;
        juce::String location;   ///< the "Location" header, trimmed
        juce::MemoryBlock body;
    };

    HttpGet();
    ~HttpGet();

    /** Runs the transfer to its end, its failure or its cancellation. */
    Response perform (const Options&);

    /** Makes perform() return as soon as it can, whether it has started, runs or has ended. */
    void cancel();

private:
    static size_t receiveBody (char* data, size_t size, size_t count, void* self);
    static size_t receiveHeader (char* data, size_t size, size_t count, void* self);

    bool setOptions (const Options&);
    CURLcode transfer();

    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    curl_slist* headerList = nullptr;
    std::atomic<bool> cancelled { false };

    // Filled by the callbacks during perform().
    Response response;
    size_t bodyLimit = 0, headerLimit = 0, headerBytes = 0;
    bool bodyCut = false;

    JUCE_DECLARE_NON_COPYABLE (HttpGet)
};
} // namespace ostrel::updates
