#include "ui/updates/UpdateHttpGet.h"

#include <algorithm>
#include <string_view>

namespace ostrel::updates
{
namespace
{
/** The longest wait for the socket between two looks at the cancelled flag. cancel() wakes the
    wait at once; the limit only bounds a cancellation should that wake-up ever fail. */
constexpr int pollLimitMs = 100;
/** Below this many bytes a second over the connection time-out, the transfer has stalled. */
constexpr long stallBytesPerSecond = 100;

bool isPlainText (std::string_view text)
{
    return std::all_of (text.begin(), text.end(), [] (char c) { return c >= 0x20 && c < 0x7f; });
}

bool startsWithIgnoringCase (std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size()
        && std::equal (prefix.begin(), prefix.end(), text.begin(),
                       [] (char a, char b) { return juce::CharacterFunctions::toLowerCase ((juce::juce_wchar) a)
                                                        == juce::CharacterFunctions::toLowerCase ((juce::juce_wchar) b); });
}

std::string_view trimmed (std::string_view text)
{
    constexpr std::string_view space = " \t\r\n";
    const auto first = text.find_first_not_of (space);
    if (first == std::string_view::npos)
        return {};
    return text.substr (first, text.find_last_not_of (space) - first + 1);
}
} // namespace

HttpGet::HttpGet()
{
    // curl_easy_init would initialise the library too, but that is thread-safe only in builds
    // that report CURL_VERSION_THREADSAFE; the library stays initialised for the process.
    static const CURLcode initialised = curl_global_init (CURL_GLOBAL_DEFAULT);
    if (initialised != CURLE_OK)
        return;
    multi = curl_multi_init();
    easy = curl_easy_init();
}

HttpGet::~HttpGet()
{
    if (easy != nullptr)
    {
        if (multi != nullptr)
            curl_multi_remove_handle (multi, easy);
        curl_easy_cleanup (easy);
    }
    if (multi != nullptr)
        curl_multi_cleanup (multi);
    curl_slist_free_all (headerList);
}

HttpGet::Response HttpGet::perform (const Options& options)
{
    response = {};
    bodyLimit = options.maxBodyBytes;
    headerLimit = options.maxHeaderBytes;
    headerBytes = 0;
    bodyCut = false;
    if (multi == nullptr || easy == nullptr || ! setOptions (options) || curl_multi_add_handle (multi, easy) != CURLM_OK)
        return {};

    const auto result = transfer();
    // Leaving the multi handle ends the transfer: the connection closes, and a name lookup still
    // running is left to finish on its own (CURLOPT_QUICK_EXIT) instead of being waited for.
    curl_multi_remove_handle (multi, easy);
    if (result != CURLE_OK && ! (result == CURLE_WRITE_ERROR && bodyCut))
        return {};

    long status = 0;
    if (curl_easy_getinfo (easy, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK)
        return {};
    response.status = (int) status;
    response.complete = true;
    return std::move (response);
}

void HttpGet::cancel()
{
    cancelled = true;
    if (multi != nullptr)
        curl_multi_wakeup (multi);
}

bool HttpGet::setOptions (const Options& options)
{
    for (const auto& header : options.headers)
    {
        auto* list = curl_slist_append (headerList, header.toRawUTF8());
        if (list == nullptr)
            return false;
        headerList = list;
    }

    // The agent text the service has always seen: the library's own "curl/<version>".
    const auto* library = curl_version_info (CURLVERSION_NOW);
    const auto userAgent = juce::String ("curl/") + (library != nullptr ? library->version : "");
    const long connectMs = options.connectTimeoutMs;
    const long stallSeconds = (connectMs + 999) / 1000;
    const char* protocols = options.allowPlainHttp ? "http,https" : "https";

    // Ignored where the library predates it: the transfer then only waits longer to end.
    curl_easy_setopt (easy, CURLOPT_QUICK_EXIT, 1L);

    return curl_easy_setopt (easy, CURLOPT_URL, options.url.toRawUTF8()) == CURLE_OK
        && curl_easy_setopt (easy, CURLOPT_PROTOCOLS_STR, protocols) == CURLE_OK
        && curl_easy_setopt (easy, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK
        && curl_easy_setopt (easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK
        && curl_easy_setopt (easy, CURLOPT_HTTPHEADER, headerList) == CURLE_OK
        && curl_easy_setopt (easy, CURLOPT_USERAGENT, userAgent.toRawUTF8()) == CURLE_OK
        && curl_easy_setopt (easy, CURLOPT_CONNECTTIMEOUT_MS, connectMs) == CURLE_OK
        && curl_easy_setopt (easy, CURLOPT_LOW_SPEED_LIMIT, stallBytesPerSecond) == CURLE_OK
        && curl_easy_setopt (easy, CURLOPT_LOW_SPEED_TIME, stallSeconds) == CURLE_OK
        && curl_easy_setopt (easy, CURLOPT_WRITEFUNCTION, &HttpGet::receiveBody) == CURLE_OK
        && curl_easy_setopt (easy, CURLOPT_WRITEDATA, this) == CURLE_OK
        && curl_easy_setopt (easy, CURLOPT_HEADERFUNCTION, &HttpGet::receiveHeader) == CURLE_OK
        && curl_easy_setopt (easy, CURLOPT_HEADERDATA, this) == CURLE_OK;
}

CURLcode HttpGet::transfer()
{
    for (;;)
    {
        if (cancelled.load())
            return CURLE_ABORTED_BY_CALLBACK;
        int running = 0;
        if (curl_multi_perform (multi, &running) != CURLM_OK)
            return CURLE_FAILED_INIT;
        if (running == 0)
            break;
        if (curl_multi_poll (multi, nullptr, 0, pollLimitMs, nullptr) != CURLM_OK)
            return CURLE_FAILED_INIT;
    }

    int queued = 0;
    while (const auto* message = curl_multi_info_read (multi, &queued))
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy)
            return message->data.result;
    return CURLE_FAILED_INIT;
}

size_t HttpGet::receiveBody (char* data, size_t size, size_t count, void* self)
{
    auto& get = *static_cast<HttpGet*> (self);
    const size_t bytes = size * count;
    const size_t room = get.bodyLimit - get.response.body.getSize();
    get.response.body.append (data, std::min (bytes, room));
    if (bytes <= room)
        return bytes;
    // Returning less than was given ends the transfer.
    get.bodyCut = true;
    return 0;
}

size_t HttpGet::receiveHeader (char* data, size_t size, size_t count, void* self)
{
    auto& get = *static_cast<HttpGet*> (self);
    const size_t bytes = size * count;
    get.headerBytes += bytes;
    if (get.headerBytes > get.headerLimit)
        return 0;

    const std::string_view line (data, bytes);
    constexpr std::string_view locationName = "location:";
    if (startsWithIgnoringCase (line, "HTTP/"))
        get.response.location = {}; // a new response begins (after an interim one)
    else if (startsWithIgnoringCase (line, locationName))
    {
        // A link is plain ASCII; anything else is dropped here, which fails the redirect.
        const auto value = trimmed (line.substr (locationName.size()));
        get.response.location = isPlainText (value) ? juce::String (value.data(), value.size()) : juce::String();
    }
    return bytes;
}
} // namespace ostrel::updates
