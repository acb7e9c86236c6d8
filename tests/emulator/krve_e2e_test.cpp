// The built krve on small images: standard output, standard error and exit status.
#include <linux/capability.h>
#include <linux/securebits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/support.h"

using krvtest::Image;
using krvtest::Result;
using krvtest::TempDir;

namespace {

const std::string krve = KRVE_BIN;
const std::string banner = "Starting emulation\n\n";

// Prints the text at its end through the UART and halts.
Image printer(const std::string &text) {
    Image i;
    i.bytes({0xff, 0xc0, 0x49, 0xcc, 0x4a, 0x12, 0x02, 0x00, 0x07, 0x79, 0xf9, 0x87});
    i.text(text);
    return i;
}

// Echoes every UART character it reads until the input text's terminating 0 (0x300).
// 0: r1 = UART; loop: ld r1 (data or status), skip the 0 that follows, then print a
// received character, halt at 0x300, and go round again otherwise.
Image echo() {
    Image i;
    i.bytes({0xff, 0xc0, 0x49,   //  0  r1 = 0xffffffc0
             0x69,               //  3  ld r1          loop: temp = status and data
             0x4a,               //  4  mr r2
             0x69,               //  5  ld r1          the 0 in between
             0xcc, 0xc0,         //  6  li 0x300
             0xaa,               //  8  cmp r2
             0x02,               //  9  cond EQ        end of the text:
             0x00,               // 10  cond NEX       halt
             0x07,               // 11  cond EX
             0x72, 0x4b,         // 12  r3 = r2
             0xc8, 0xc0,         // 14  li 0x200
             0x9b,               // 16  and r3         a character received?
             0x05,               // 17  cond NEQ
             0x72,               // 18  mt r2
             0x79,               // 19  st r1          print it
             0x07,               // 20  cond EX
             0xec,               // 21  li -20         to 3
             0x87});             // 22  add r7
    return i;
}

TEST(Krve, RunsTheGreeting) {
    TempDir dir;
    std::string img = dir.file("hello.bin", printer("Hi there").get());
    Result r = krvtest::run(krve, {img});
    EXPECT_EQ(r.out, "Hi there\n");
    EXPECT_EQ(r.err, banner);
    EXPECT_EQ(r.status, 0);
}

TEST(Krve, NoImage) {
    const struct { std::vector<std::string> args; std::string out; } cases[] = {
        {{}, ""},
        {{"-r", "4"}, ""},
    };
    for (const auto &c : cases) {
        Result r = krvtest::run(krve, c.args);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
    }
    Result h = krvtest::run(krve, {"-h"});
    EXPECT_EQ(h.out.rfind("Usage: " + krve + " [options] <UART input text>\n", 0), 0u);
    EXPECT_EQ(h.status, 0);
}

TEST(Krve, BadInput) {
    TempDir dir;
    std::string missing = dir.path() + "/missing.bin";
    // A named pipe that no one writes to is refused at once, not waited on.
    std::string fifo = dir.path() + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string too_long = dir.path() + "/" + std::string(300, 'n') + ".bin";
    const struct { std::vector<std::string> args; std::string err; int status; } cases[] = {
        {{missing}, "Error: Can't open file\n", 1},
        {{dir.path()}, "Error: Binary blob reading failed\n", 1},
        {{"-r", "4", missing}, "Error: Can't open file\n", 1},
        {{fifo}, "Error: Binary blob reading failed\n", 1},
        {{"/dev/null"}, "Error: Binary blob reading failed\n", 1},
        {{too_long}, "Error: Can't open file\n", 1},
    };
    for (const auto &c : cases) {
        Result r = krvtest::run(krve, c.args);
        EXPECT_EQ(r.out, "") << c.args.back();
        EXPECT_EQ(r.err, c.err) << c.args.back();
        EXPECT_EQ(r.status, c.status) << c.args.back();
    }
}

// Gives up what lets root read any file: no capability survives the next exec.
bool drop_file_overrides() {
    __user_cap_header_struct head = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capget, &head, data) != 0)
        return false;
    data[0].inheritable = data[1].inheritable = 0;
    if (syscall(SYS_capset, &head, data) != 0)
        return false;
    return prctl(PR_SET_SECUREBITS, SECBIT_NOROOT) == 0;
}

bool can_drop_file_overrides() {
    pid_t pid = fork();
    if (pid == 0)
        _exit(drop_file_overrides() ? 0 : 1);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// An image without read permission. Run by root, krve runs without the capabilities that
// override file permissions, so that they bind it as they bind a user.
TEST(Krve, UnreadableImage) {
    bool root = geteuid() == 0;
    if (root && !can_drop_file_overrides())
        GTEST_SKIP() << "root cannot give up its file capabilities here";
    TempDir dir;
    std::string img = dir.file("locked.bin", printer("no").get());
    ASSERT_EQ(chmod(img.c_str(), 0), 0);
    EXPECT_EXIT(
        {
            if (root && !drop_file_overrides())
                exit(2);
            Result r = krvtest::run(krve, {img});
            fprintf(stderr, "status %d, out '%s', err '%s'", r.status, r.out.c_str(),
                    r.err.c_str());
            exit(0);
        },
        testing::ExitedWithCode(0), "^status 1, out '', err 'Error: Can't open file\n'$");
}

// An image larger than the 8 MiB RAM is the memory itself: its last bytes are reachable.
TEST(Krve, ImageLargerThanMemory) {
    Image code;
    code.bytes({0xff, 0xc0, 0x49}).li(0x8ffff0).bytes({0x4a, 0x12, 0x79, 0x00});
    std::vector<uint8_t> bytes = code.get();
    bytes.resize(0x900000, 0);
    bytes[0x8ffff0] = 'Z';
    TempDir dir;
    Result r = krvtest::run(krve, {dir.file("big.bin", bytes)});
    EXPECT_EQ(r.out, "Z\n");
    EXPECT_EQ(r.err, banner);
    EXPECT_EQ(r.status, 0);
}

// A program that jumps past its image and the RAM fetches a 0 there, which is cond NEX:
// the run ends as a halt would.
TEST(Krve, ProgramRunsOffTheMemory) {
    Image jump;
    jump.li(0x900000).bytes({0x4f});
    TempDir dir;
    Result r = krvtest::run(krve, {"-r", "4", dir.file("jump.bin", jump.get())});
    EXPECT_EQ(r.out, "\n");
    EXPECT_NE(r.err.find("r7: 900000 op: 0\tOp: 0, cond 0, 1\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Emulation ended\n"), std::string::npos);
    EXPECT_EQ(r.status, 0);
}

TEST(Krve, SmallImages) {
    TempDir dir;
    // An empty image runs: address 0 is RAM, whose 0 is cond NEX.
    Result e = krvtest::run(krve, {"-r", "4", dir.file("empty.bin", std::vector<uint8_t>{})});
    EXPECT_EQ(e.out, "\n");
    EXPECT_NE(e.err.find("of size: 0\n"), std::string::npos);
    EXPECT_NE(e.err.find("0, r7: 0 op: 0\tOp: 0, cond 0, 1\n"), std::string::npos);
    EXPECT_EQ(e.status, 0);
    // Five bytes: a byte at 5 is RAM again.
    std::string five = dir.file("five.bin", std::vector<uint8_t>{0xc5, 0x49, 0x11, 0x4a, 0x00});
    Result f = krvtest::run(krve, {"-r", "4", five});
    EXPECT_NE(f.err.find("Temp: 0, r0: 0, r1: 6, r2: 0,"), std::string::npos) << f.err;
    EXPECT_EQ(f.status, 0);
}

TEST(Krve, OptionsOnTheCommandLine) {
    TempDir dir;
    std::string img = dir.file("hi.bin", printer("hi").get());
    // An unknown option, or one without its value, is reported by the parser and skipped.
    const struct { std::vector<std::string> args; std::string complaint; } skipped[] = {
        {{"-q", img}, "invalid option -- 'q'\n"},
        {{"--bogus", img}, "unrecognized option '--bogus'\n"},
        {{img, "-s"}, "option requires an argument -- 's'\n"},
    };
    for (const auto &c : skipped) {
        Result u = krvtest::run(krve, c.args);
        EXPECT_EQ(u.out, "hi\n") << c.complaint;
        EXPECT_EQ(u.err, krve + ": " + c.complaint + banner);
        EXPECT_EQ(u.status, 0) << c.complaint;
    }
    // A level without digits is 0: nothing on the diagnostic stream.
    Result quiet = krvtest::run(krve, {"-r", "abc", img});
    EXPECT_EQ(quiet.out, "hi\n");
    EXPECT_EQ(quiet.err, "");
    // -s abc is a budget of 0: one step.
    Result s = krvtest::run(krve, {"-r", "4", "-s", "abc", img});
    EXPECT_EQ(s.out, "\n");
    EXPECT_NE(s.err.find("0, r7: 0 op: f8"), std::string::npos);
    EXPECT_EQ(s.err.find("1, r7: 1"), std::string::npos);
    // -r 7 shows everything, as 4; -r -1 shows nothing.
    Result all = krvtest::run(krve, {"-r", "7", img});
    EXPECT_NE(all.err.find("\nWriting h to UART\n"), std::string::npos);
    EXPECT_NE(all.err.find("Emulation ended\n\n"), std::string::npos);
    Result none = krvtest::run(krve, {"-r", "-1", img});
    EXPECT_EQ(none.out, "hi\n");
    EXPECT_EQ(none.err, "");
    // -h with an image prints the usage, then runs it.
    Result h = krvtest::run(krve, {"-h", img});
    EXPECT_EQ(h.out.find("Usage: "), 0u);
    EXPECT_EQ(h.out.substr(h.out.size() - 3), "hi\n");
    // The long forms the usage text names.
    Result l = krvtest::run(krve, {"--endian", "b", "--offsetstack", "30", "--steps", "9", img});
    EXPECT_EQ(l.err, banner);
    EXPECT_EQ(l.out, "\n") << "nine steps end before the first character";
}

TEST(Krve, UartInput) {
    TempDir dir;
    std::string img = dir.file("echo.bin", echo().get());
    Result t = krvtest::run(krve, {"-r", "4", "-s", "100000", img, "AB", "extra"});
    EXPECT_EQ(t.out, "AB\n");
    EXPECT_EQ(t.err.find("Loading binary blob "), 0u);
    EXPECT_NE(t.err.find("\nSetting uartin to AB\n"), std::string::npos);
    // Without a text, the characters come from standard input; its end is no character.
    Result in = krvtest::run(krve, {"-s", "2000", img}, "xyz");
    EXPECT_EQ(in.out, "xyz\n");
    Result all = krvtest::run(krve, {"-r", "4", "-s", "1", img});
    EXPECT_NE(all.err.find("\nAll arguments used: 6, 6\n"), std::string::npos) << all.err;
}

// A short level-4 trace, whole.
TEST(Krve, Level4Trace) {
    TempDir dir;
    std::string img = dir.file("t.bin", std::vector<uint8_t>{0xff, 0xc0, 0x49, 0xc1, 0xc1, 0x79,
                                                             0x00});
    Result r = krvtest::run(krve, {"-r", "4", img});
    const std::string tail = ", r1: ffffffc0, r2: 0, r3: 0, r4: 0, r5: 0, r6: 800000, ";
    EXPECT_EQ(r.err,
              "Loading binary blob " + img + " of size: 7\n"
              "All arguments used: 4, 4\n"
              "Starting emulation\n"
              "\n"
              "0, r7: 0 op: f8\tOp: ff, li 3f\n"
              "\t\tTemp: ffffffff, r0: 0, r1: 0, r2: 0, r3: 0, r4: 0, r5: 0, r6: 800000, "
              "Z: 0, C: 0, Cond: 1\n"
              "1, r7: 1 op: c0\tOp: c0, li (cont) 0\n"
              "\t\tTemp: ffffffc0, r0: 0, r1: 0, r2: 0, r3: 0, r4: 0, r5: 0, r6: 800000, "
              "Z: 0, C: 0, Cond: 1\n"
              "2, r7: 2 op: 48\tOp: 49, mr 1\n"
              "\t\tTemp: ffffffc0, r0: 0" + tail + "Z: 0, C: 0, Cond: 1\n"
              "3, r7: 3 op: c0\tOp: c1, li 1\n"
              "\t\tTemp: 1, r0: 0" + tail + "Z: 0, C: 0, Cond: 1\n"
              "4, r7: 4 op: c0\tOp: c1, li (cont) 1\n"
              "\t\tTemp: 41, r0: 0" + tail + "Z: 0, C: 0, Cond: 1\n"
              "5, r7: 5 op: 78\n"
              "Writing A to UART\n"
              "\tOp: 79, st 1\n"
              "\t\tTemp: 41, r0: 0" + tail + "Z: 0, C: 0, Cond: 1\n"
              "6, r7: 6 op: 0\tOp: 0, cond 0, 1\n"
              "\t\tTemp: 41, r0: 0" + tail + "Z: 0, C: 0, Cond: 0\n"
              "Emulation ended\n"
              "\n");
    EXPECT_EQ(r.out, "A\n");
}

} // namespace
