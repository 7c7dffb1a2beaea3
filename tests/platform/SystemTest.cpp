/*
 * Checks three system helpers against the real platform: random bytes, thread names and the list
 * of loaded images. Results are compared with what pthread_getname_np and /proc/self/exe report,
 * or with guard bytes around a buffer.
 */
#include "platform/Platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <pthread.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace lumerand::platform;

TEST (RandomBytes, FillsExactlyTheBufferWithVaryingBytes)
{
    constexpr size_t kGuard = 16;
    for (const size_t size : { size_t { 0 }, size_t { 1 }, size_t { 8 }, size_t { 257 }, size_t { 4096 } })
    {
        // The layout is 16 guard bytes, the part to fill, then 16 more guard bytes. For size 0 the
        // two guards touch, and any write at all shows up.
        std::vector<unsigned char> buffer (size + 2 * kGuard, 0xA5);
        randomBytes (buffer.data() + kGuard, size);
        for (size_t i = 0; i < kGuard; ++i)
        {
            EXPECT_EQ (buffer[i], 0xA5) << "written before the buffer, size " << size;
            EXPECT_EQ (buffer[kGuard + size + i], 0xA5) << "written after the buffer, size " << size;
        }
        // A single byte trivially equals itself. From 8 bytes on, random data has equal bytes
        // throughout with a chance of 1 in 256^7, so the check does not fail by accident.
        if (size >= 8)
        {
            const auto first = buffer.begin() + kGuard;
            EXPECT_FALSE (std::all_of (first, first + static_cast<long> (size), [&] (auto b) { return b == *first; }))
                << size;
        }
    }

    uint64_t a = 0, b = 0;
    randomBytes (&a, sizeof a);
    randomBytes (&b, sizeof b);
    EXPECT_NE (a, b);
}

TEST (ThreadNames, LongNamesAreCutNeverRefused)
{
    // Linux keeps at most 15 bytes of a thread name plus the terminator. "Lumerand stag" has 13
    // bytes, so a two-byte character still fits; "Lumerand stage" has 14, so it does not.
    struct Case { const char* given; const char* expected; };
    const Case cases[] = {
        { "Pool", "Pool" },
        { "exactly15chars!", "exactly15chars!" },
        { "Ostrel update check", "Ostrel update c" },
        // The 15th byte starts a two-byte 'é': the cut goes before the character.
        { "Lumerand stage\xC3\xA9t", "Lumerand stage" },
        { "Lumerand stag\xC3\xA9 x", "Lumerand stag\xC3\xA9" },
        { "", "" },
    };
    for (const auto& c : cases)
    {
        char name[64] = {};
        // A fresh thread for each case leaves the test runner's own name alone; the join makes the
        // buffer ready to read.
        std::thread ([&] {
            setCurrentThreadName (c.given);
            pthread_getname_np (pthread_self(), name, sizeof name);
        }).join();
        EXPECT_STREQ (name, c.expected) << c.given;
    }

    char name[64] = {};
    std::thread ([&] {
        setCurrentThreadName ("Kept");
        // A null name must leave the earlier one in place.
        setCurrentThreadName (nullptr);
        pthread_getname_np (pthread_self(), name, sizeof name);
    }).join();
    EXPECT_STREQ (name, "Kept");
}

TEST (LoadedImages, StartWithTheExecutableAndListTheSharedObjects)
{
    // readlink adds no terminator; the zeroed buffer and the byte held back supply it.
    char exe[4096] = {};
    ASSERT_GT (::readlink ("/proc/self/exe", exe, sizeof exe - 1), 0);

    const auto images = loadedImages();
    ASSERT_FALSE (images.empty());
    EXPECT_EQ (images.front(), exe);
    EXPECT_TRUE (std::any_of (images.begin(), images.end(), [] (const std::string& path) {
        return path.find ("/libc.so") != std::string::npos;
    }));
    // Entries without a file path, such as the kernel's linux-vdso.so.1, must not be listed.
    for (const auto& path : images)
        EXPECT_NE (path.find ('/'), std::string::npos) << path;
}
