#include "player/Sha256.h"

#include <gtest/gtest.h>
#include <string>

using lumerand::player::sha256Hex;

TEST (Sha256, KnownDigests)
{
    struct Case { std::string input; const char* digest; };
    const Case cases[] = {
        { "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855" },
        { "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad" },
        // 56 bytes: the length no longer fits the first final block.
        { "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
          "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1" },
        { std::string (1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0" },
        // 64 bytes exactly: one full block plus a block of padding only.
        { std::string (64, 'x'), "7ce100971f64e7001e8fe5a51973ecdfe1ced42befe7ee8d5fd6219506b5393c" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (sha256Hex (c.input.data(), c.input.size()), juce::String (c.digest)) << c.input.size() << " bytes";
}
