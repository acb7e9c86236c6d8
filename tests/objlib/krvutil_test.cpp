// Support routines: diagnostics, hex dumps, fatal reports and their seams, binary I/O,
// escapes, the tokenizer.
#include "objlib/krvutil.h"

#include <gtest/gtest.h>
#include <setjmp.h>
#include <string.h>

#include "tests/objlib/objtest.h"

namespace {

// Runs fn with the diagnostic level set and returns what it printed on standard output.
template <typename F> std::string printed(int level, F fn) {
    // The level is global state, so it is put back to 0 below; otherwise later tests would inherit
    // it.
    setdebuglevel(level);
    testing::internal::CaptureStdout();
    fn();
    // The capture works on the file descriptor, so text still held in the stdio buffer would be
    // missing from the result without this flush.
    fflush(stdout);
    setdebuglevel(0);
    return testing::internal::GetCapturedStdout();
}

TEST(KrvutilDebug, PrintsOnlyAtOrBelowTheLevel) {
    // Holds in any test order only because each helper that raises the level resets it to 0.
    EXPECT_EQ(getdebuglevel(), 0);
    EXPECT_EQ(printed(0, [] { debug(1, "x%d", 5); }), "");
    EXPECT_EQ(printed(1, [] { debug(1, "x%d", 5); }), "x5");
    EXPECT_EQ(printed(2, [] { debug(1, "x%d", 5); }), "x5");
    // A level of -1 silences even messages of level 0.
    EXPECT_EQ(printed(-1, [] { debug(0, "x"); }), "");
}

TEST(KrvutilHexdump, Layout) {
    uint8_t twenty[20];
    for (int i = 0; i < 20; i++)
        twenty[i] = (uint8_t)i;
    // 171 is 0xAB, which shows upper-case digits and that an unfinished group of four gets no
    // trailing space.
    uint8_t ab = 171;
    struct {
        const uint8_t *data;
        int32_t length;
        int level;
        const char *text;
    } cases[] = {
        {twenty, 20, 1, "00010203 04050607 08090A0B 0C0D0E0F \n10111213 \n"},
        {twenty, 16, 1, "00010203 04050607 08090A0B 0C0D0E0F \n\n"},
        {twenty, 0, 1, "\n"},
        {&ab, 1, 1, "AB\n"},
        {twenty, 20, 0, ""},
    };
    // A space follows each full group of four bytes and a newline each full row of 16. One more
    // newline closes the dump, so 16 bytes end in two newlines and 0 bytes print just one.
    for (auto &c : cases) {
        SCOPED_TRACE(c.length);
        EXPECT_EQ(printed(c.level, [&] { hexdump(1, c.data, c.length); }), c.text);
    }
}

// The fatal reports end the process with status 1 after exactly one line.
TEST(KrvutilFatalDeathTest, ReportLines) {
    // Each EXPECT_EXIT statement runs in a child process, so the file and line set in the later
    // cases do not leak into the other tests. With no file set, the name prints as (null).
    EXPECT_EXIT(linkerror("bad number"), testing::ExitedWithCode(1),
                "^Error in \\(null\\) - bad number\n$");
    // The report adds its own newline even when the message already ends in one, hence two at the
    // end.
    EXPECT_EXIT(asmerror("Symbol redefined\n"), testing::ExitedWithCode(1),
                "^Error in \\(null\\), line 0 - Symbol redefined\n\n$");
    EXPECT_EXIT(
        {
            error_setfile("prog.s");
            error_setline(12);
            asmerror("oops");
        },
        testing::ExitedWithCode(1), "^Error in prog.s, line 12 - oops\n$");
    EXPECT_EXIT(
        {
            error_setfile("a.o");
            linkerror("oops");
        },
        testing::ExitedWithCode(1), "^Error in a.o - oops\n$");
}

// The hook and the exit replacement are plain functions without captures, so they share their
// state with the test through these globals. order must point to a live string before the hook can
// run.
jmp_buf escape;
int leave_status;
std::string *order;

void note_hook() {
    *order += "hook;";
    // Also writes to standard error, so the captured text shows the hook's place relative to the
    // report line.
    fputs("hook\n", stderr);
}

// Must not return, as linkerror's caller does not expect control back; the jump goes to the setjmp
// in the test, whose frame is still active.
[[noreturn]] void leave_by_jump(int status) {
    leave_status = status;
    longjmp(escape, 1);
}

// The hook runs before the line is written, and a replaced exit lets the caller survive.
TEST(KrvutilFatal, HookAndExitSeams) {
    std::string calls;
    order = &calls;
    error_sethook(note_hook);
    error_setexit(leave_by_jump);
    testing::internal::CaptureStderr();
    // setjmp first returns 0 and the error is raised; the jump makes it return 1, which skips the
    // call and continues below.
    if (setjmp(escape) == 0)
        linkerror("seam");
    std::string err = testing::internal::GetCapturedStderr();
    // Both seams are cleared before the checks, because the jump target and the string die with
    // this test.
    error_sethook(nullptr);
    error_setexit(nullptr);
    EXPECT_EQ(leave_status, 1);
    EXPECT_EQ(calls, "hook;");
    EXPECT_EQ(err, "hook\nError in (null) - seam\n");
}

TEST(KrvutilWrite, ByteOrders) {
    // 258 is 0x0102, so little-endian gives 2, 1 and big-endian 1, 2. In write_int and write_short
    // a last argument of 1 selects little-endian and 0 big-endian. A text is stored as a length
    // byte and its characters, without a terminator.
    OutFile out;
    write_int_be(0x01020304, out.get());
    write_int_le(0x01020304, out.get());
    write_int(0x01020304, out.get(), 0);
    write_int(0x01020304, out.get(), 1);
    write_short_le(258, out.get());
    write_short_be(258, out.get());
    write_short(258, out.get(), 1);
    write_short(258, out.get(), 0);
    write_lstr("", out.get());
    write_lstr("ab", out.get());
    EXPECT_EQ(out.bytes(), (Bytes{1, 2, 3, 4, 4, 3, 2, 1, 1, 2, 3, 4, 4, 3, 2, 1, 2, 1, 1, 2,
                                  2, 1, 1, 2, 0, 2, 'a', 'b'}));
}

TEST(KrvutilWriteDeathTest, TextTooLongForItsLengthByte) {
    // 255 is the largest count one byte can hold; with the length byte the file has 256 bytes. One
    // character more ends the process.
    std::string longest(255, 'x');
    OutFile out;
    write_lstr(longest.c_str(), out.get());
    EXPECT_EQ(out.bytes().size(), 256u);
    std::string text(256, 'x');
    EXPECT_EXIT(write_lstr(text.c_str(), out.get()), testing::ExitedWithCode(1),
                "^Error in \\(null\\) - Text of 256 bytes is too long to store\n$");
}

TEST(KrvutilRead, IntegersAndTexts) {
    // The length 200 is above 127, so reading it as a signed char would give a negative count. The
    // '!' after the text catches a read that takes too much.
    Bytes bytes = {1, 2, 3, 4, 1, 2, 3, 4, 2, 1, 200};
    for (int i = 0; i < 200; i++)
        bytes.push_back((uint8_t)('a' + i % 26));
    bytes.push_back('!');
    InFile in(bytes);
    EXPECT_EQ(read_int_le(in.get()), 0x04030201u);
    EXPECT_EQ(read_int(in.get(), 0), 0x01020304u);
    EXPECT_EQ(read_short_le(in.get()), 258u);
    char text[256];
    // With no zero in the buffer beforehand, strlen can give 200 only if read_lstr wrote the
    // terminator itself.
    memset(text, '#', sizeof text);
    EXPECT_EQ(read_lstr(in.get(), text), 200);
    EXPECT_EQ(strlen(text), 200u);
    EXPECT_EQ(text[199], 'a' + 199 % 26);
    EXPECT_EQ(fgetc(in.get()), '!');
    EXPECT_FALSE(feof(in.get()));
}

// A file that ends early reads the missing bytes as 0 and leaves the end-of-file mark.
TEST(KrvutilRead, ShortFile) {
    InFile in({0x11, 0x22});
    // The end-of-file value must not be mixed in as a byte: 11 22 is followed by 00 00, not FF FF.
    EXPECT_EQ(read_int_be(in.get()), 0x11220000u);
    EXPECT_TRUE(feof(in.get()));
    InFile text({5, 'a', 'b'});
    char buffer[256];
    // The length byte promises 5 characters but two exist, so the count actually read is returned
    // and the text is still terminated.
    EXPECT_EQ(read_lstr(text.get(), buffer), 2);
    EXPECT_STREQ(buffer, "ab");
    InFile empty({});
    EXPECT_EQ(read_lstr(empty.get(), buffer), 0);
    EXPECT_STREQ(buffer, "");
}

TEST(KrvutilEscapes, Tooctal) {
    // Conversion stops at the first non-octal character, so "78" gives 7 with count 1. Values wrap
    // to 32 bits: eleven digits 37777777777 set all bits, which is -1, and 400000000000 is 2^35,
    // whose low 32 bits are 0.
    struct {
        const char *text;
        int32_t value;
        int count;
    } cases[] = {
        {"0123x", 83, 4}, {"x", 0, 0}, {"", 0, 0}, {"78", 7, 1},
        {"377", 255, 3},  {"37777777777", -1, 11},  {"400000000000", 0, 12},
    };
    for (auto &c : cases) {
        // Starts at -1 so that a count of 0 must have been stored by the call.
        int count = -1;
        EXPECT_EQ(tooctal(c.text, &count), c.value) << c.text;
        EXPECT_EQ(count, c.count) << c.text;
    }
    EXPECT_EQ(tooctal("17", nullptr), 15);
}

TEST(KrvutilEscapes, Parseescapes) {
    // out is a std::string because some results contain a zero byte. Unknown escapes and a lone
    // final backslash stay as they are. An octal value keeps its low 8 bits: 0477 is 319, and 319
    // - 256 = 63, which is '?'.
    struct {
        const char *in;
        std::string out;
    } cases[] = {
        {"\\n\\t", "\n\t"},
        {"\\\\n", "\\n"},
        {"\\012", "\n"},
        {"\\q", "\\q"},
        {"a\\r\\?\\\"\\%b", "a\r?\"%b"},
        {"end\\", "end\\"},
        {"\\0101x", "Ax"},
        {"\\0477", "?"},
        {"\\08", std::string("\0" "8", 2)},
        {"\\0\\n", std::string("\0\n", 2)},
        {"plain", "plain"},
        {"", ""},
    };
    for (auto &c : cases) {
        char buffer[64];
        strcpy(buffer, c.in);
        parseescapes(buffer);
        // Compares by the expected length, since a C string comparison would stop at an embedded
        // zero; the terminator is then checked separately.
        EXPECT_EQ(std::string(buffer, c.out.size()), c.out) << c.in;
        EXPECT_EQ(buffer[c.out.size()], '\0') << c.in;
    }
}

std::vector<std::string> tokens(const char *text) {
    // The tokenizer takes a writable buffer, so it works on a copy that includes the terminator
    // and outlives the loop.
    std::vector<char> buffer(text, text + strlen(text) + 1);
    std::vector<std::string> out;
    // Only the first call passes the text; null continues from where the previous call stopped, so
    // two scans cannot be interleaved.
    for (char *t = strtok_escaped(buffer.data()); t; t = strtok_escaped(nullptr))
        out.push_back(t);
    EXPECT_EQ(strtok_escaped(nullptr), nullptr);
    return out;
}

TEST(KrvutilTokenizer, Tokens) {
    using V = std::vector<std::string>;
    // Runs of separators yield no empty tokens, but an empty pair of quotes yields one.
    // Backslashes stay in the token: an escaped quote does not end a quoted text, an escaped space
    // still separates, and after two backslashes the quote counts as unescaped and starts a new
    // token.
    struct {
        const char *text;
        V want;
    } cases[] = {
        {"  foo bar", {"foo", "bar"}},
        {"a,,b::c", {"a", "b", "c"}},
        {"\"x y\",c", {"x y", "c"}},
        {"ab\"cd\"", {"ab", "cd"}},
        {"\"\"", {""}},
        {" \t:\n\r,", {}},
        {"", {}},
        {"a\\ b", {"a\\", "b"}},
        {"\"a\\\"b\" c", {"a\\\"b", "c"}},
        {"a\\\\\"b", {"a\\\\", "b"}},
        {"0x00000010    main\n", {"0x00000010", "main"}},
    };
    for (auto &c : cases)
        EXPECT_EQ(tokens(c.text), c.want) << c.text;
}

} // namespace
