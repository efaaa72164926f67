// The request helpers and the reply buffer, called directly: member reading with its numeric
// rules, the flat-object reading (a name inside another member's value is not a member; an
// escaped quote does not end a value), address members, word arrays, and the stack and heap
// passes of the formatted line.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "debug_internal.h"

namespace {

// The reply text a block of appends leaves, as a handler would make it.
template <class F> std::string reply_of(F appends) {
    // The id given here does not reach the text by itself: an empty block leaves an empty reply,
    // and send_ok(9) writes 9 rather than 7.
    debug_reply_begin(7);
    appends();
    debug_reply_end();
    size_t len = 0;
    const char *text = debug_reply_text(&len);
    // Built from pointer and length into a string of its own, so the result stays good when the
    // next reply is begun.
    return std::string(text, len);
}

// Quoted and bare numbers follow the same rules: 0x means hexadecimal, a leading 0 octal (010 is
// 8), reading stops at the first character that does not fit ("12abc" is 12), and values beyond
// int clamp to its ends. A space inside the quotes is not skipped, so " 5" gives 0.
TEST(DebugRequest, IntegerMembersFollowTheNumericRules) {
    struct Case {
        const char *line;
        int want;
    } const cases[] = {
        {R"({"cmd":"frame","id":"12"})", 12},
        {R"({"cmd":"frame","id":0x10})", 16},
        {R"({"cmd":"frame","id":010})", 8},
        {R"({"cmd":"frame","id":-3})", -3},
        {R"({"cmd":"frame","id":abc})", 0},
        {R"({"cmd":"frame"})", 0},
        {R"({"id" : 7 })", 7},
        {R"({"id":"0x7fffffff"})", 0x7FFFFFFF},
        {R"({"id":99999999999})", 2147483647},
        {R"({"id":-99999999999})", -2147483647 - 1},
        {R"({"id":"12abc"})", 12},
        {R"({"id":true})", 0},
        {R"({"id":" 5"})", 0},
        {"frame", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(json_get_int(c.line, "id", 0), c.want) << c.line;
    // The table uses 0 as its fallback, which cannot be told from an unreadable value; a fallback
    // of 2 shows that the argument is really returned.
    EXPECT_EQ(json_get_int(R"({"cmd":"x"})", "frames", 2), 2) << "an absent member gives the fallback";
}

// Bare digits are respelled so that a hexadecimal reader gets the right number: 2147549184 becomes
// 0x80010000. Quoted digits, signed numbers and words stay as written.
TEST(DebugRequest, TextMembersSpellBareDigitsInHexadecimal) {
    struct Case {
        const char *line;
        const char *want; // null: absent
    } const cases[] = {
        {R"({"v":42})", "0x2A"},
        {R"({"v":"42"})", "42"},
        {R"({"v":-5})", "-5"},
        {R"({"v":true})", "true"},
        {R"({"v":2147549184})", "0x80010000"},
        {R"({"v":"a\\\"b"})", "a\\\"b"},
        {R"({"v":"a\"b"})", "a\"b"}, // an escaped quote belongs to the value
        {R"({"v":"line\nbreak \u00e9 \ud83d\ude00"})", "line\nbreak \xC3\xA9 \xF0\x9F\x98\x80"},
        {R"({"w":1})", nullptr},
        {"v 42", nullptr},
    };
    for (const Case &c : cases) {
        char buf[64];
        const char *got = json_get_str(c.line, "v", buf, sizeof buf);
        if (!c.want) {
            EXPECT_EQ(got, nullptr) << c.line;
            continue;
        }
        ASSERT_NE(got, nullptr) << c.line;
        EXPECT_STREQ(got, c.want) << c.line;
    }
    char small[4];
    // Four bytes hold three characters and the terminator.
    EXPECT_STREQ(json_get_str(R"({"v":"abcdef"})", "v", small, sizeof small), "abc") << "cut at size - 1";
}

TEST(DebugRequest, MembersAreFoundByKeyNotInsideOtherValues) {
    // A note that spells another member does not stand for it, wherever it comes.
    const char *line = R"({"cmd":"write_ram","note":"\"addr\":0,\"ping\"","addr":"80001000","val":"5A"})";
    // The note's value contains the text "addr":0 ahead of the real member, so a plain text search
    // would give address 0.
    u32 addr = 0;
    ASSERT_EQ(debug_get_hex(line, "addr", &addr), 1);
    EXPECT_EQ(addr, 0x80001000u);
    char cmd[64];
    EXPECT_STREQ(json_get_str(line, "cmd", cmd, sizeof cmd), "write_ram");
    EXPECT_EQ(json_get_int(R"({"o":{"id":5},"id":6})", "id", 0), 6) << "a nested member is not a member";
    EXPECT_EQ(json_get_int(R"({"id":1,"id":2})", "id", 0), 1) << "the first of a repeated key";
}

// A line that does not open with a brace is not malformed, since a bare name can be a command.
// Once a brace opens, one bad escape, raw tab, missing value or trailing word spoils the whole
// line, and so does very deep nesting.
TEST(DebugRequest, LinesAreObjectsBareNamesOrRefused) {
    struct Case {
        const char *line;
        int shape;
    } const cases[] = {
        {R"({"cmd":"frame","id":7})", DEBUG_REQ_OBJECT},
        {R"(  {"cmd":"frame", "list":[1,{"a":"]"}], "id":0x10}  )", DEBUG_REQ_OBJECT},
        {"{}", DEBUG_REQ_OBJECT},
        {"frame", DEBUG_REQ_NOT_OBJECT},
        {"GET / HTTP/1.1", DEBUG_REQ_NOT_OBJECT},
        {R"({"cmd":"frame")", DEBUG_REQ_MALFORMED},
        {R"({"cmd":"frame"} trailing)", DEBUG_REQ_MALFORMED},
        {R"({"cmd":"fr\qame"})", DEBUG_REQ_MALFORMED},
        {R"({"cmd":"frame","id":})", DEBUG_REQ_MALFORMED},
        {R"({"cmd" "frame"})", DEBUG_REQ_MALFORMED},
        {"{\"cmd\":\"a\tb\"}", DEBUG_REQ_MALFORMED},
        {R"({"a":[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]})",
         DEBUG_REQ_MALFORMED},
    };
    for (const Case &c : cases)
        EXPECT_EQ(debug_request_shape(c.line), c.shape) << c.line;
}

TEST(DebugRequest, AddressMembersReadHexadecimal) {
    struct Case {
        const char *line;
        u32 want;
    } const cases[] = {
        {R"({"addr":"80010000"})", 0x80010000u}, {R"({"addr":"0x1F801800"})", 0x1F801800u},
        {R"({"addr":2147549184})", 0x80010000u}, {R"({"addr":"zz"})", 0},
        {R"({"addr":"1FFg"})", 0x1FF},           {R"({"addr":"123456789"})", 0x23456789u},
    };
    for (const Case &c : cases) {
        // Starts at 1 so that the "zz" row proves a 0 was written: the member is present, so the
        // call returns 1 even though no digit was read. Nine digits keep the low 32 bits, and
        // 123456789 loses its leading 1.
        u32 v = 1;
        ASSERT_EQ(debug_get_hex(c.line, "addr", &v), 1) << c.line;
        EXPECT_EQ(v, c.want) << c.line;
    }
    // An absent member returns 0 and leaves the caller's value alone, so a default can be set
    // beforehand.
    u32 untouched = 5;
    EXPECT_EQ(debug_get_hex(R"({"a":1})", "addr", &untouched), 0);
    EXPECT_EQ(untouched, 5u);
}

TEST(DebugReply, WordArraysCloseWithinTheirMargin) {
    const u32 words[] = {0x1, 0xDEADBEEF, 0x80010000};
    struct Case {
        size_t size;
        unsigned count;
        const char *want;
    } const cases[] = {
        {256, 0, "[]"},
        {256, 3, R"(["0x00000001","0xDEADBEEF","0x80010000"])"},
        {30, 3, R"(["0x00000001","0xDEADBEEF"])"}, // words past the 16-byte margin are left out
    };
    for (const Case &c : cases) {
        char buf[256];
        size_t pos = 0;
        // The limit passed may be smaller than the real buffer. With 30, the first word ends at 13
        // and leaves 17 bytes, so a second fits; that ends at 26 and leaves 4, below the margin,
        // so the third is dropped and the bracket still has room.
        const size_t closing = append_word_array(buf, c.size, &pos, words, c.count);
        EXPECT_STREQ(buf, c.want) << c.size;
        EXPECT_EQ(pos, std::strlen(c.want));
        EXPECT_EQ(closing, 1u);
    }
}

TEST(DebugReply, FormattedLinesPassTheStackBufferWhole) {
    // With its terminator the first length fills 65536 bytes exactly, the second needs one more,
    // and the third is far beyond.
    for (const size_t len : {size_t(65535), size_t(65536), size_t(300000)}) {
        const std::string body(len, 'x');
        const std::string reply = reply_of([&] { debug_server_send_fmt("%s", body.c_str()); });
        EXPECT_EQ(reply, body + "\n") << len;
    }
    EXPECT_EQ(reply_of([] {}), "") << "a handler appending nothing leaves an empty reply";
    // Sent with no reply open, so this text must not turn up in the reply begun next.
    debug_server_send_line("outside a handler");
    EXPECT_EQ(reply_of([] { send_ok(9); }), "{\"id\":9,\"ok\":true}\n");
}

} // namespace
