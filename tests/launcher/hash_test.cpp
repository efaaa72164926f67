// The launcher's digests against the published vectors and Python's hashlib/zlib
// (fixture_digests.py prints the values used here).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "launcher_services.h"

namespace {

// Each digest is compared as lower-case hex text, so a mismatch prints readable values. One table
// runs CRC-32, SHA-1 and SHA-256 over the same strings, passed as a cast pointer and a length. A
// last test feeds the hex formatter by itself and checks how far it writes.
const u8 *bytes(const std::string &s) { return reinterpret_cast<const u8 *>(s.data()); }

std::string sha1_text(const std::string &s) {
    u8 digest[20];
    morvekui_sha1_compute(bytes(s), s.size(), digest);
    // 20 bytes give 40 digits, plus the terminator that ends the std::string built on return.
    char text[41];
    morvekui_sha1_hex(digest, text);
    return text;
}

std::string sha256_text(const std::string &s) {
    u8 digest[32];
    morvekui_sha256_compute(bytes(s), s.size(), digest);
    std::string out;
    // snprintf needs room for its terminator; with two chars the second digit would be cut off.
    char two[3];
    for (u8 b : digest) {
        std::snprintf(two, sizeof two, "%02x", b);
        out += two;
    }
    return out;
}

struct Vector {
    std::string input;
    u32 crc;
    const char *sha1;
    const char *sha256;
};

TEST(Digests, PublishedVectorsAndBlockBoundaries) {
    const std::string k448 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    // The lengths sit around the 64-byte block. SHA padding takes at least 9 bytes, so 55 + 9 = 64
    // still fits one block, while 56 (also the length of k448) needs a second.
    const Vector cases[] = {
        {"abc", 0x352441C2, "a9993e364706816aba3e25717850c26c9cd0d89d",
         "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {k448, 0x171A3F5F, "84983e441c3bd26ebaae4aa1f95129e5e54670f1",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), 0xDC25BFBC, "34aa973cd4c4daa4f61eeb2bdbad27316534016f",
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {std::string(55, 'a'), 0xAADFE34E, "c1c8bbdc22796e28c0e15163d20899b65621d65a",
         "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {std::string(56, 'a'), 0x79790D37, "c2db330f6083854c99d4b5bfb6e8f29f201be699",
         "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        {std::string(63, 'a'), 0x6824C5DE, "03f09f5b158a7a8cdad920bddc29b81c18a551f5",
         "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
        {std::string(64, 'a'), 0x89B46555, "0098ba824b5c16427bd7a1122a5a442a25ec644d",
         "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        {std::string(65, 'a'), 0xF33FAF5D, "11655326c708d70319be2610e8a57d9a5b959d3b",
         "635361c48bb9eab14198e76ea8ab7f1a41685d6ad62aa9146d301d4f17eb0ae0"},
    };
    for (const Vector &v : cases) {
        // The expectations print digests only; the length tells which row failed.
        SCOPED_TRACE(v.input.size());
        EXPECT_EQ(morvekui_crc32_compute(bytes(v.input), v.input.size()), v.crc);
        EXPECT_EQ(sha1_text(v.input), v.sha1);
        EXPECT_EQ(sha256_text(v.input), v.sha256);
    }
    // A null pointer is accepted when the length is 0.
    EXPECT_EQ(morvekui_crc32_compute(nullptr, 0), 0u);
    EXPECT_EQ(morvekui_crc32_compute(bytes("123456789"), 9), 0xCBF43926u);
}

TEST(Digests, HexIsFortyLowerCaseDigitsAndATerminator) {
    u8 digest[20];
    for (int i = 0; i < 20; ++i)
        digest[i] = static_cast<u8>(0xA0 + i);
    // One byte more than the 41 written: text[40] takes the terminator and text[41] must keep its
    // 'X'.
    char text[42];
    std::memset(text, 'X', sizeof text);
    morvekui_sha1_hex(digest, text);
    EXPECT_STREQ(text, "a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3");
    EXPECT_EQ(text[41], 'X');
}

} // namespace
