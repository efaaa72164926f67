// The PS-X EXE reader: one case per validation rule with its exact message, the guard count, the
// static-analysis bound, and file reading that refuses a mis-sized file before reading it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/exe.h"

using Velkaroth::PS1Executable;
using Velkaroth::PS1ExeHeader;
using Velkaroth::PS1ExeParser;

namespace {

// A header and payload edited independently, so that the two can be made to disagree.
struct Image {
    PS1ExeHeader h;
    std::vector<uint8_t> payload;

    // The filler is 0x11 so that the payload starts with no zero bytes; a case that needs a zero
    // tail has to clear it. The size word is taken from the size argument once, here, so a later
    // payload.resize() leaves the header stating the old length, which is how the mismatch cases
    // are made.
    Image(uint32_t load = 0x80010000, uint32_t entry = 0x80010000, size_t size = 8) : payload(size, 0x11) {
        std::copy_n("PS-X EXE", 8, h.bytes.begin());
        // The little table of header words used throughout: entry point at 0x010, load address at
        // 0x018, payload size at 0x01C. The BSS pair follows at 0x028 and 0x02C.
        h.set_word(0x010, entry);
        h.set_word(0x018, load);
        h.set_word(0x01C, uint32_t(size));
    }
    // The length comes from the payload vector, not from the header's size word. The header takes
    // 2048 bytes, so the default image is 2048 + 8 = 2056 bytes.
    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> v(h.bytes.begin(), h.bytes.end());
        v.insert(v.end(), payload.begin(), payload.end());
        return v;
    }
    // Only the header changes. Whether the range covers non-zero payload bytes is up to the case,
    // which must clear them itself.
    void bss(uint32_t start, uint32_t size) {
        h.set_word(0x028, start);
        h.set_word(0x02C, size);
    }
    // The 8-byte mark at 0x7E0 ends where the count word begins, at 0x7E8. Both lie inside the
    // 2048-byte header, so adding a guard changes neither the payload nor the file length.
    void guard(uint32_t count) {
        std::copy_n("VLKAGRD1", 8, h.bytes.begin() + 0x7E0);
        h.set_word(0x7E8, count);
    }
};

// One row of the rule table. An accepted image may still carry text in err, because an entry point
// outside the payload gives a warning and not a refusal; ok and err are therefore checked
// separately.
struct ParseCase {
    const char *name;
    // Receives a default Image and may either patch single fields or assign a whole new one.
    std::function<void(Image &)> edit;
    bool ok;
    std::string err;
    // Compared only for accepted images; rows that leave it out expect no guard bytes.
    uint32_t guard = 0;
};

TEST(ExeParser, ParseBufferRules) {
    const ParseCase cases[] = {
        {"smallest image", [](Image &i) { i = Image(0x80010000, 0x80010000, 4); }, true, ""},
        {"one byte short", [](Image &i) { i = Image(0x80010000, 0x80010000, 3); }, false,
         "Buffer too small: 2051 bytes (minimum 2052 bytes)"},
        {"bad magic", [](Image &i) { i.h.bytes[7] = 'F'; }, false,
         "Invalid magic identifier. Expected 'PS-X EXE', got 'PS-X EXF'"},
        {"magic cut by zero", [](Image &i) { std::fill_n(i.h.bytes.begin() + 4, 4, 0); }, false,
         "Invalid magic identifier. Expected 'PS-X EXE', got 'PS-X'"},
        {"load past RAM", [](Image &i) { i.h.set_word(0x018, 0x80800000); }, false,
         "Invalid load address 0x80800000. Must be in main RAM: KUSEG 0x00000000-0x007FFFFF, KSEG0 "
         "0x80000000-0x807FFFFF or KSEG1 0xA0000000-0xA07FFFFF"},
        {"load in KSEG2", [](Image &i) { i.h.set_word(0x018, 0xC0010000); }, false,
         "Invalid load address 0xC0010000. Must be in main RAM: KUSEG 0x00000000-0x007FFFFF, KSEG0 "
         "0x80000000-0x807FFFFF or KSEG1 0xA0000000-0xA07FFFFF"},
        {"load in scratchpad", [](Image &i) { i.h.set_word(0x018, 0x1F800000); }, false,
         "Invalid load address 0x1F800000. Must be in main RAM: KUSEG 0x00000000-0x007FFFFF, KSEG0 "
         "0x80000000-0x807FFFFF or KSEG1 0xA0000000-0xA07FFFFF"},
        {"zero payload", [](Image &i) { i.h.set_word(0x01C, 0); }, false, "Invalid file size: 0 bytes"},
        {"payload over 8 MiB", [](Image &i) { i.h.set_word(0x01C, 0x800001); }, false,
         "Suspicious file size: 8388609 bytes (> 8 MiB main-RAM window)"},
        {"ends exactly at RAM end", [](Image &i) { i = Image(0x80780000, 0x80780000, 0x80000); }, true, ""},
        {"one byte past RAM end", [](Image &i) { i = Image(0x80780000, 0x80780000, 0x80001); }, false,
         "Load region overflows RAM: 0x80780000-0x80800001 (beyond 0x80800000)"},
        {"KSEG1 past RAM end", [](Image &i) { i = Image(0xA07FFFFC, 0xA07FFFFC, 8); }, false,
         "Load region overflows RAM: 0xA07FFFFC-0xA0800004 (beyond 0xA0800000)"},
        {"KUSEG past RAM end", [](Image &i) { i = Image(0x007FFFFC, 0x007FFFFC, 8); }, false,
         "Load region overflows RAM: 0x007FFFFC-0x00800004 (beyond 0x00800000)"},
        {"entry past RAM", [](Image &i) { i.h.set_word(0x010, 0x80800000); }, false,
         "Invalid entry point 0x80800000. Must be in main RAM (KUSEG, KSEG0 or KSEG1)"},
        {"entry in BIOS", [](Image &i) { i.h.set_word(0x010, 0xBFC00000); }, false,
         "Invalid entry point 0xBFC00000. Must be in main RAM (KUSEG, KSEG0 or KSEG1)"},
        {"KSEG1 entry, KSEG0 load", [](Image &i) { i.h.set_word(0x010, 0xA0010000); }, false,
         "Entry point 0xA0010000 (KSEG1) and load address 0x80010000 (KSEG0) are in different segments; an "
         "image has one link segment"},
        {"KSEG0 entry, KUSEG load", [](Image &i) { i = Image(0x00010000, 0x80010000); }, false,
         "Entry point 0x80010000 (KSEG0) and load address 0x00010000 (KUSEG) are in different segments; an "
         "image has one link segment"},
        {"payload longer than header", [](Image &i) { i.payload.resize(12); }, false,
         "File size mismatch: header specifies 2056 bytes total (2048 + 8), got 2060"},
        {"payload shorter than header", [](Image &i) { i.payload.resize(4); }, false,
         "File size mismatch: header specifies 2056 bytes total (2048 + 8), got 2052"},
        {"entry just past payload", [](Image &i) { i.h.set_word(0x010, 0x80010008); }, true,
         "Warning: Entry point 0x80010008 is outside loaded range [0x80010000, 0x80010008). This may "
         "indicate "
         "overlay-based loading."},
        {"entry below payload", [](Image &i) { i.h.set_word(0x010, 0x8000FFFC); }, true,
         "Warning: Entry point 0x8000FFFC is outside loaded range [0x80010000, 0x80010008). This may "
         "indicate "
         "overlay-based loading."},
        {"BSS after payload", [](Image &i) { i.bss(0x80010008, 0x100); }, true, ""},
        {"BSS over zero tail",
         [](Image &i) {
             // Clears payload bytes 4 to 7, at 0x80010004 to 0x80010007. These are the only file
             // bytes the BSS range reaches, so the 0x11 bytes before them do not matter.
             std::fill_n(i.payload.begin() + 4, 4, 0);
             i.bss(0x80010004, 0x100);
         },
         true, ""},
        {"BSS over zero tail through KSEG1",
         [](Image &i) {
             std::fill_n(i.payload.begin() + 4, 4, 0);
             // 0xA0010004 and 0x80010004 name the same RAM byte, 0x00010004, so this range covers
             // the same cleared tail as the case above.
             i.bss(0xA0010004, 0x100);
         },
         true, ""},
        {"BSS through KSEG0 in a KSEG1 image",
         [](Image &i) {
             // Load and entry move to KSEG1 together, since differing segments would be refused
             // first. The BSS stays in KSEG0: compared as raw numbers, 0x80010004 is below
             // 0xA0010000 and would count as beginning before the code, so acceptance needs the
             // segment bits to be ignored.
             i = Image(0xA0010000, 0xA0010000);
             // Has to follow the assignment, which refills the payload with 0x11.
             std::fill_n(i.payload.begin() + 4, 4, 0);
             i.bss(0x80010004, 0x100);
         },
         true, ""},
        {"BSS over non-zero byte",
         [](Image &i) {
             std::fill_n(i.payload.begin() + 4, 4, 0);
             // Only the last payload byte, at 0x80010007, is non-zero within the BSS range, so a
             // scan that stopped one byte early would accept the image.
             i.payload[7] = 1;
             i.bss(0x80010004, 0x100);
         },
         false, "BSS section [0x80010004, 0x80010104) overlaps non-zero code/data [0x80010000, 0x80010008)"},
        {"BSS before code", [](Image &i) { i.bss(0x8000FF00, 0x100); }, false,
         "BSS section [0x8000FF00, 0x80010000) begins before code [0x80010000, 0x80010008)"},
        {"empty BSS before code", [](Image &i) { i.bss(0x8000FF00, 0); }, true, ""},
        {"guard count decoded", [](Image &i) { i.guard(4); }, true, "", 4},
    };
    for (const auto &c : cases) {
        // A fresh image for each row keeps one edit from reaching the next.
        Image img;
        c.edit(img);
        // Accepted rows without a warning expect an empty string, so the parser must clear old
        // text and not merely leave err alone.
        std::string err = "stale";
        const auto exe = PS1ExeParser::parse_buffer(img.bytes(), err);
        EXPECT_EQ(exe.has_value(), c.ok) << c.name;
        EXPECT_EQ(err, c.err) << c.name;
        if (exe) {
            EXPECT_EQ(exe->payload, img.payload) << c.name;
            EXPECT_EQ(exe->analysis_guard_bytes, c.guard) << c.name;
        }
    }
}

// Calls validate() directly on an executable put together by hand: the size word says 8 and the
// vector holds 6. Through parse_buffer a wrong length is reported as a file size mismatch instead,
// so this message needs its own test.
TEST(ExeParser, ValidateChecksPayloadLength) {
    Image img;
    PS1Executable exe{img.h, std::vector<uint8_t>(6), 0};
    std::string err;
    EXPECT_FALSE(exe.validate(err));
    EXPECT_EQ(err, "Code data size mismatch: header specifies 8 bytes, got 6");
}

// The rows pin down when a marked count is believed: it is a non-zero multiple of 4, at most 4096,
// and leaves at least 4 payload bytes beyond it. So 4096 is accepted with a payload of 4100 and
// gives 0 with 4099.
TEST(ExeParser, GuardCount) {
    const struct {
        bool magic;
        uint32_t count, payload, want;
    } cases[] = {
        {false, 4096, 8192, 0}, {true, 4096, 4100, 4096}, {true, 4096, 4099, 0}, {true, 4, 8, 4},
        {true, 0, 8192, 0},     {true, 6, 8192, 0},       {true, 4100, 8192, 0},
    };
    for (const auto &c : cases) {
        Image img;
        if (c.magic) img.guard(c.count);
        // The payload length is passed as a number, so no payload of that size has to be built.
        EXPECT_EQ(Velkaroth::decode_analysis_guard_bytes(img.h, c.payload), c.want)
            << c.magic << " " << c.count << " " << c.payload;
    }
}

// With the load address at 0x80010000, a text size may equal the payload size, be that size
// rounded up to 4 KiB, or be a smaller whole number of pages. For 0x12345 bytes, 0x13000 is the
// rounded size and changes nothing, 0x12000 cuts the image, and 0x14000 is a page too many. The
// entry must lie below the end of the text: 0x80010000 + 0x2000 = 0x80012000 already excludes an
// entry at 0x80012000.
TEST(ExeParser, StaticAnalysisBound) {
    const struct {
        uint32_t payload, entry, text;
        bool ok;
        std::string err;
        // Refused rows hold 0 here as filler; the loop moves on before reading it.
        uint32_t size_after;
    } cases[] = {
        {0x12345, 0x80010000, 0x13000, true, "", 0x12345},
        {0x12345, 0x80010000, 0x12000, true, "", 0x12000},
        {0x12344, 0x80010000, 0x12344, true, "", 0x12344},
        {0x12345, 0x80010000, 0x12344, false, "truncated game.text_size 0x12344 must be 4 KiB page-aligned",
         0},
        {0x12345, 0x80010000, 0, false, "game.text_size must be nonzero", 0},
        {0x12345, 0x80010000, 0x12346, false, "game.text_size 0x12346 is not instruction-aligned", 0},
        {0x12345, 0x80010000, 0x7F1000, false, "game.text_size 0x7F1000 extends past PS1 RAM", 0},
        {0x12345, 0x80012000, 0x2000, false, "game.text_size 0x2000 excludes entry_pc 0x80012000", 0},
        {0x12345, 0x8000FFFC, 0x12000, false, "game.text_size 0x12000 excludes entry_pc 0x8000FFFC", 0},
        {0x12345, 0x80010000, 0x14000, false,
         "game.text_size 0x14000 exceeds PS-X EXE size 0x12345 and is not its canonical page-rounded "
         "reservation",
         0},
    };
    for (const auto &c : cases) {
        Image img(0x80010000, c.entry, c.payload);
        // Starts with a guard of 8 in both the header and the executable, so that losing it
        // through truncation can be seen.
        img.guard(8);
        PS1Executable exe{img.h, img.payload, 8};
        std::string err;
        EXPECT_EQ(Velkaroth::apply_static_analysis_bound(exe, c.text, err), c.ok) << std::hex << c.text;
        EXPECT_EQ(err, c.err) << std::hex << c.text;
        if (!c.ok) continue;
        // The size word and the vector must shrink together, or validate() would find them in
        // disagreement.
        EXPECT_EQ(exe.header.payload_size(), c.size_after) << std::hex << c.text;
        EXPECT_EQ(exe.payload.size(), c.size_after) << std::hex << c.text;
        // A cut drops the guard count to 0; an image left at its full size keeps its 8.
        EXPECT_EQ(exe.analysis_guard_bytes, c.size_after == c.payload ? 8u : 0u) << std::hex << c.text;
    }

    Image img(0x80010000, 0x80010000, 0x12345);
    // The vector is 5 bytes shorter than the header says (0x12340 = 74560, 0x12345 = 74565). The
    // bound 0x12000 is one the table accepts for this header, so the refusal comes from the
    // disagreement alone.
    PS1Executable exe{img.h, std::vector<uint8_t>(0x12340), 0};
    std::string err;
    EXPECT_FALSE(Velkaroth::apply_static_analysis_bound(exe, 0x12000, err));
    EXPECT_EQ(err, "cannot apply analysis bound: EXE payload is 74560 bytes, header is 74565");
}

class ExeParseFile : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string tmpl = ::testing::TempDir() + "exe_parser_test.XXXXXX";
        // mkdtemp overwrites the X characters in place, hence the writable data() pointer; dir_
        // takes the finished name only after it succeeds.
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::filesystem::path write(const char *name, const std::vector<uint8_t> &data) {
        const auto path = dir_ / name;
        // The stream is a temporary, closed at the end of this statement, so the data is in the
        // file before a parser opens the returned path.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(data.data()), data.size());
        return path;
    }

    std::filesystem::path dir_;
};

TEST_F(ExeParseFile, ReadsValidImage) {
    Image img(0x80010000, 0x80010000, 0x1000);
    // A distinct final byte makes a read that stops short or is shifted show up in the payload
    // comparison.
    img.payload[0x0FFF] = 0x42;
    std::string err = "stale";
    const auto exe = PS1ExeParser::parse_file(write("ok.exe", img.bytes()), err);
    ASSERT_TRUE(exe.has_value()) << err;
    EXPECT_EQ(err, "");
    EXPECT_EQ(exe->payload, img.payload);
}

TEST_F(ExeParseFile, RefusesMissingAndShortFiles) {
    std::string err;
    const auto missing = dir_ / "missing.exe";
    EXPECT_FALSE(PS1ExeParser::parse_file(missing, err));
    EXPECT_EQ(err, "Failed to open file: " + missing.string());

    const auto bytes = Image().bytes();
    // Cuts the 2056-byte image to one byte under the minimum. The message says "File" where
    // parse_buffer says "Buffer".
    EXPECT_FALSE(PS1ExeParser::parse_file(write("short.exe", {bytes.begin(), bytes.begin() + 2051}), err));
    EXPECT_EQ(err, "File too small: 2051 bytes (minimum 2052 bytes)");
}

// A file far larger than memory: its header is judged first and its length compared with the
// header's, so it is refused with the header's or the size message, never read.
TEST_F(ExeParseFile, HugeFileRefusedWithoutReading) {
    // 2^40 is 1,099,511,627,776, the length quoted in the mismatch message.
    constexpr uintmax_t kHuge = uintmax_t(1) << 40;
    Image good;
    Image bad;
    bad.h.set_word(0x018, 0xC0000000);
    const struct {
        const char *name;
        // A reference, so good and bad are declared before the table and outlive it.
        const Image &img;
        std::string err;
    } cases[] = {
        {"good.exe", good,
         "File size mismatch: header specifies 2056 bytes total (2048 + 8), got 1099511627776"},
        {"bad.exe", bad,
         "Invalid load address 0xC0000000. Must be in main RAM: KUSEG 0x00000000-0x007FFFFF, KSEG0 "
         "0x80000000-0x807FFFFF or KSEG1 0xA0000000-0xA07FFFFF"},
    };
    for (const auto &c : cases) {
        const auto path = write(c.name, c.img.bytes());
        std::error_code ec;
        // Growing the file keeps the image already written at its front, so the parser still finds
        // a complete header there.
        std::filesystem::resize_file(path, kHuge, ec); // sparse: takes no disk space
        if (ec) GTEST_SKIP() << "no sparse files here: " << ec.message();
        std::string err;
        EXPECT_FALSE(PS1ExeParser::parse_file(path, err)) << c.name;
        EXPECT_EQ(err, c.err) << c.name;
    }
}

} // namespace
