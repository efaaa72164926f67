// CRC-32 and SHA-256 against published check values, streaming against one-shot hashing, and the
// file hasher's three results.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/hash.h"

namespace {

const u8 *bytes_of(const std::string &s) { return reinterpret_cast<const u8 *>(s.data()); }

std::string hex(const u8 *d, int n = 32) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < n; ++i) {
        s += digits[d[i] >> 4];
        s += digits[d[i] & 15];
    }
    return s;
}

std::string sha_hex(const std::string &m) {
    u8 d[32];
    psx_sha256_compute(bytes_of(m), m.size(), d);
    return hex(d);
}

// Deterministic filler that is not periodic at any block size the hashers care about.
std::vector<u8> noise(size_t n, u32 seed) {
    std::vector<u8> v(n);
    for (auto &b : v) {
        seed = seed * 1664525u + 1013904223u;
        b = u8(seed >> 24);
    }
    return v;
}

// Bit-at-a-time CRC, the definition the tables must reproduce.
u32 crc32_bitwise(const u8 *p, size_t n) {
    u32 c = 0xFFFFFFFFu;
    while (n--) {
        c ^= *p++;
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
}

TEST(Crc32, CheckValues) {
    const struct {
        std::string msg;
        u32 crc;
    } cases[] = {
        {"", 0x00000000u},
        {"123456789", 0xCBF43926u},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
    };
    for (const auto &c : cases)
        EXPECT_EQ(crc32_compute(bytes_of(c.msg), c.msg.size()), c.crc) << c.msg;
}

// Every length and start offset around the 8-byte groups, against the bitwise definition.
TEST(Crc32, MatchesBitwiseDefinitionAtEveryAlignment) {
    const auto data = noise(300, 1);
    for (size_t off = 0; off < 8; ++off)
        for (size_t len = 0; len + off <= data.size(); len += 7)
            ASSERT_EQ(crc32_compute(data.data() + off, len), crc32_bitwise(data.data() + off, len))
                << "offset " << off << " length " << len;
}

// Long inputs take the carry-less multiply path where the CPU has one: every length around its
// 64- and 16-byte steps, and a few odd starts, against the bitwise definition.
TEST(Crc32, LongInputsMatchBitwiseDefinition) {
    const auto data = noise(4200, 4);
    for (size_t off = 0; off < 3; ++off)
        for (size_t len = 100; len + off <= data.size(); len += len < 400 ? 1 : 61)
            ASSERT_EQ(crc32_compute(data.data() + off, len), crc32_bitwise(data.data() + off, len))
                << "offset " << off << " length " << len;
    const u32 head = crc32_update(0xFFFFFFFFu, data.data(), 1000);
    EXPECT_EQ(~crc32_update(head, data.data() + 1000, 3000), crc32_bitwise(data.data(), 4000));
}

TEST(Crc32, SplitUpdatesEqualOneUpdate) {
    const auto data = noise(100, 2);
    const u32 whole = crc32_compute(data.data(), data.size());
    for (size_t cut = 0; cut <= data.size(); ++cut) {
        const u32 head = crc32_update(0xFFFFFFFFu, data.data(), cut);
        ASSERT_EQ(~crc32_update(head, data.data() + cut, data.size() - cut), whole) << "cut at " << cut;
    }
}

// Threads that start hashing together must all see complete tables.
TEST(Crc32, ConcurrentFirstUseAgrees) {
    const auto data = noise(1 << 20, 3);
    const u32 want = crc32_bitwise(data.data(), data.size());
    u32 got[4] = {};
    std::vector<std::thread> threads;
    for (auto &g : got)
        threads.emplace_back([&data, &g] { g = crc32_compute(data.data(), data.size()); });
    for (auto &t : threads)
        t.join();
    for (u32 g : got)
        EXPECT_EQ(g, want);
}

const std::string kMsg448 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
const std::string kMsg896 =
    "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopq"
    "rlmnopqrsmnopqrstnopqrstu";

// 55 and 56 bytes put the length in the first or the second padding block; 63 to 65 cross a block.
TEST(Sha256, PublishedDigests) {
    const struct {
        std::string msg;
        const char *digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {kMsg448, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {kMsg896, "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        {std::string(63, 'a'), "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
        {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        {std::string(65, 'a'), "635361c48bb9eab14198e76ea8ab7f1a41685d6ad62aa9146d301d4f17eb0ae0"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(sha_hex(c.msg), c.digest) << "length " << c.msg.size();
}

// The published digests, and lengths that cross the padding boundaries (from Python's hashlib).
TEST(Sha1, PublishedDigestsAndPaddingBoundaries) {
    const struct {
        std::string msg;
        const char *digest;
    } cases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {kMsg448, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        {std::string(55, 'a'), "c1c8bbdc22796e28c0e15163d20899b65621d65a"},
        {std::string(56, 'a'), "c2db330f6083854c99d4b5bfb6e8f29f201be699"},
        {std::string(63, 'a'), "03f09f5b158a7a8cdad920bddc29b81c18a551f5"},
        {std::string(64, 'a'), "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
        {std::string(65, 'a'), "11655326c708d70319be2610e8a57d9a5b959d3b"},
    };
    for (const auto &c : cases) {
        u8 d[20];
        psx_sha1_compute(bytes_of(c.msg), c.msg.size(), d);
        EXPECT_EQ(hex(d, 20), c.digest) << "length " << c.msg.size();
    }
    // Split updates give the same digest.
    const auto data = noise(300, 9);
    u8 want[20], got[20];
    psx_sha1_compute(data.data(), data.size(), want);
    for (size_t a = 0; a <= data.size(); a += 7) {
        PsxSha1Ctx ctx;
        psx_sha1_init(&ctx);
        psx_sha1_update(&ctx, data.data(), a);
        psx_sha1_update(&ctx, data.data() + a, data.size() - a);
        psx_sha1_final(&ctx, got);
        ASSERT_EQ(hex(got, 20), hex(want, 20)) << "cut at " << a;
    }
}

// Two and three pieces at every cut (with an empty update between), and one byte at a time.
TEST(Sha256, SplitUpdatesEqualOneUpdate) {
    const auto data = noise(200, 4);
    u8 want[32];
    psx_sha256_compute(data.data(), data.size(), want);
    for (size_t a = 0; a <= data.size(); ++a)
        for (size_t b = a; b <= data.size(); b += 13) {
            PsxSha256Ctx ctx;
            psx_sha256_init(&ctx);
            psx_sha256_update(&ctx, data.data(), a);
            psx_sha256_update(&ctx, nullptr, 0);
            psx_sha256_update(&ctx, data.data() + a, b - a);
            psx_sha256_update(&ctx, data.data() + b, data.size() - b);
            u8 got[32];
            psx_sha256_final(&ctx, got);
            ASSERT_EQ(hex(got), hex(want)) << "cuts at " << a << ", " << b;
        }
    PsxSha256Ctx ctx;
    psx_sha256_init(&ctx);
    for (u8 byte : data)
        psx_sha256_update(&ctx, &byte, 1);
    u8 got[32];
    psx_sha256_final(&ctx, got);
    EXPECT_EQ(hex(got), hex(want));
}

class Sha256File : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string tmpl = ::testing::TempDir() + "hash_test.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string write(const char *name, const std::vector<u8> &data) {
        const std::string path = (dir_ / name).string();
        FILE *f = std::fopen(path.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        if (f) {
            if (!data.empty()) {
                EXPECT_EQ(std::fwrite(data.data(), 1, data.size(), f), data.size());
            }
            std::fclose(f);
        }
        return path;
    }

    std::filesystem::path dir_;
};

// Several 1 MiB chunks and a partial one; the stored bytes are not a whole number of blocks.
TEST_F(Sha256File, LargeFileEqualsInMemoryDigest) {
    const auto data = noise(3 * 0x100000 + 12345, 5);
    u8 want[32], got[32];
    psx_sha256_compute(data.data(), data.size(), want);
    ASSERT_EQ(psx_sha256_file(write("big.bin", data).c_str(), got), 0);
    EXPECT_EQ(hex(got), hex(want));
}

TEST_F(Sha256File, EmptyFileGivesEmptyDigest) {
    u8 got[32];
    ASSERT_EQ(psx_sha256_file(write("empty.bin", {}).c_str(), got), 0);
    EXPECT_EQ(hex(got), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// 1 when nothing opens; 2 when something opens but cannot be read (a folder). out stays as it was.
TEST_F(Sha256File, FailuresLeaveOutputUntouched) {
    const struct {
        std::string path;
        int result;
    } cases[] = {
        {(dir_ / "missing.bin").string(), 1},
        {dir_.string(), 2},
    };
    for (const auto &c : cases) {
        u8 out[32];
        std::fill(std::begin(out), std::end(out), u8(0xA5));
        EXPECT_EQ(psx_sha256_file(c.path.c_str(), out), c.result) << c.path;
        EXPECT_EQ(std::count(std::begin(out), std::end(out), u8(0xA5)), 32) << c.path;
    }
}

} // namespace
