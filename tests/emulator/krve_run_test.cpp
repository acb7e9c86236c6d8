// The built krve as firmware and test suites use it: output that reaches a reader while
// the program runs, prompts shown before the program waits, stop signals that lose
// nothing, the exit statuses of --exit-status, the --stats line, the profile by symbol,
// and images too large or sparse to be read whole.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sstream>

#include "tests/support/support.h"

using krvtest::Image;
using krvtest::Result;
using krvtest::TempDir;

namespace {

const std::string krve = KRVE_BIN;

long long now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// krve started with its standard output on a pipe that the test reads, its standard
// input on a pipe that the test may write, and standard error in a file.
class Child {
public:
    Child(const std::vector<std::string> &args, const std::string &errfile) {
        int out[2], in[2];
        if (pipe(out) != 0 || pipe(in) != 0)
            throw std::runtime_error("pipe");
        pid = fork();
        if (pid == 0) {
            int fe = open(errfile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(in[0], 0);
            dup2(out[1], 1);
            dup2(fe, 2);
            close(in[1]);
            close(out[0]);
            alarm(120); // never outlives a broken test for long
            std::vector<char *> argv{const_cast<char *>(krve.c_str())};
            for (const std::string &a : args)
                argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            execv(krve.c_str(), argv.data());
            _exit(127);
        }
        close(out[1]);
        close(in[0]);
        from = out[0];
        to = in[1];
    }
    ~Child() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        close(from);
        if (to >= 0)
            close(to);
    }

    // Reads standard output until it holds `want` or `ms` have passed.
    bool read_until(const std::string &want, int ms = 10000) {
        for (long long end = now_ms() + ms; got.find(want) == std::string::npos;) {
            long long left = end - now_ms();
            if (left <= 0 || !read_some((int)left))
                return false;
        }
        return true;
    }
    // Everything up to the end of the output, then the exit status (or -1).
    int finish(struct rusage *use = nullptr) {
        if (to >= 0) {
            close(to);
            to = -1;
        }
        for (long long end = now_ms() + 20000; now_ms() < end && read_some(1000);) {
        }
        int status = 0;
        struct rusage ignored;
        wait4(pid, &status, 0, use ? use : &ignored);
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    void send(const std::string &text) {
        ASSERT_EQ(write(to, text.data(), text.size()), (ssize_t)text.size());
    }
    void signal(int sig) { kill(pid, sig); }

    std::string got;

private:
    // False at the end of the output or when nothing came in `ms`.
    bool read_some(int ms) {
        pollfd p = {from, POLLIN, 0};
        if (poll(&p, 1, ms) != 1)
            return false;
        char buf[4096];
        ssize_t n = read(from, buf, sizeof buf);
        if (n <= 0)
            return false;
        got.append(buf, (size_t)n);
        return true;
    }

    pid_t pid = -1;
    int from = -1, to = -1;
};

// Prints "Hi", an end of line and "x", then loops for ever.
Image prints_then_loops() {
    Image i;
    i.li(-64).bytes({0x49});
    for (char ch : std::string("Hi\nx"))
        i.li(ch).bytes({0x79});
    i.li(-2).bytes({0x87});
    return i;
}

// A line seen by a reader while the program runs, and all of it there after a stop
// signal, which ends krve with 128 and the signal's number.
TEST(KrveRun, StopSignalsLoseNoOutput) {
    TempDir dir;
    std::string img = dir.file("loop.bin", prints_then_loops().get());
    const struct { int sig; int status; } signals[] = {
        {SIGINT, 130}, {SIGTERM, 143}, {SIGHUP, 129},
    };
    for (const auto &s : signals) {
        SCOPED_TRACE(strsignal(s.sig));
        Child c({"-r", "0", img}, dir.path() + "/err");
        ASSERT_TRUE(c.read_until("Hi\nx")) << "the output comes while the program runs";
        c.signal(s.sig);
        EXPECT_EQ(c.finish(), s.status);
        EXPECT_EQ(c.got, "Hi\nx\n");
        EXPECT_EQ(krvtest::read_file(dir.path() + "/err"), "");
    }
}

// A signal that comes while the output still waits in the buffer (the program prints in
// its first steps, and the timed flush waits 25 ms): the run ends and all of it reaches
// the file. "Starting emulation" and the empty line after it on standard error say that
// the run has begun.
TEST(KrveRun, SignalWhileTheOutputWaits) {
    TempDir dir;
    std::string img = dir.file("loop.bin", prints_then_loops().get());
    std::string out = dir.path() + "/out";
    int err[2];
    ASSERT_EQ(pipe(err), 0);
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
        dup2(err[1], 2);
        close(err[0]);
        alarm(60);
        execl(krve.c_str(), krve.c_str(), img.c_str(), (char *)nullptr);
        _exit(127);
    }
    close(err[1]);
    std::string banner;
    char ch;
    while (banner.find("Starting emulation\n\n") == std::string::npos &&
           read(err[0], &ch, 1) == 1)
        banner += ch;
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    close(err[0]); // only now: a write to a pipe nobody reads would end krve
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 143);
    EXPECT_EQ(krvtest::read_file(out), "Hi\nx\n");
}

// Writes "> ", waits for a character on the UART, echoes it and halts.
Image prompt_then_echo() {
    Image i;
    i.li(-64).bytes({0x49});
    i.li('>').bytes({0x79}).li(' ').bytes({0x79});
    // 9: loop: ld r1 (status and data), mr r2, mr r3, ld r1 (the 0 between)
    i.bytes({0x69, 0x4a, 0x4b, 0x69});
    i.li(0x200).bytes({0x9b});             // and r3: a character received?
    i.bytes({0x02}).li(-10).bytes({0x87}); // none: back to the loop
    i.bytes({0x72, 0x79, 0x00});           // mt r2, st r1, cond NEX
    return i;
}

TEST(KrveRun, PromptShowsBeforeTheProgramWaits) {
    TempDir dir;
    std::string img = dir.file("prompt.bin", prompt_then_echo().get());
    Child c({"-r", "0", img}, dir.path() + "/err");
    ASSERT_TRUE(c.read_until("> ")) << "the prompt shows while the program polls";
    usleep(20000);
    EXPECT_EQ(c.got, "> ") << "and nothing else comes before the input";
    c.send("q");
    EXPECT_EQ(c.finish(), 0);
    EXPECT_EQ(c.got, "> q\n");
}

// Sets r0 to `value` and halts.
std::vector<uint8_t> halts_with(int32_t value) {
    Image i;
    i.li(value).bytes({0x48, 0x00});
    return i.get();
}

TEST(KrveRun, ExitStatuses) {
    TempDir dir;
    std::string loop = dir.file("loop.bin", std::vector<uint8_t>{0xfe, 0x87});
    const struct { std::vector<std::string> args; int status; } cases[] = {
        {{"--exit-status", dir.file("r0-0.bin", halts_with(0))}, 0},
        {{"--exit-status", dir.file("r0-7.bin", halts_with(7))}, 7},
        {{"--exit-status", dir.file("r0-255.bin", halts_with(255))}, 255},
        {{"--exit-status", dir.file("r0-259.bin", halts_with(259))}, 3},
        {{"--exit-status", dir.file("r0-neg.bin", halts_with(-2))}, 254},
        {{"--exit-status", "-s", "1000", loop}, 124},
        {{"--exit-status", dir.path() + "/missing.bin"}, 1},
        {{dir.file("plain-7.bin", halts_with(7))}, 0},
        {{"-s", "1000", loop}, 0},
    };
    for (const auto &c : cases) {
        std::string line;
        for (const std::string &a : c.args)
            line += " " + a.substr(a.rfind('/') + 1);
        Result r = krvtest::run(krve, c.args);
        EXPECT_EQ(r.status, c.status) << line;
    }
    // The option changes no byte of the output.
    std::string img = dir.file("print.bin", prints_then_loops().get());
    Result with = krvtest::run(krve, {"--exit-status", "-s", "40", img});
    Result without = krvtest::run(krve, {"-s", "40", img});
    EXPECT_EQ(with.out, without.out);
    EXPECT_EQ(with.err, without.err);
}

TEST(KrveRun, StatsLine) {
    TempDir dir;
    std::string halt = dir.file("halt.bin", halts_with(5)); // li 5, mr r0, cond NEX
    std::string loop = dir.file("loop.bin", std::vector<uint8_t>{0xfe, 0x87});
    const struct { std::vector<std::string> args; std::string end; } cases[] = {
        {{"-r", "0", "--stats", halt}, "3 steps, halted at 0x00000002"},
        {{"-r", "0", "--stats", "-s", "1000", loop}, "1000 steps, step budget spent"},
    };
    for (const auto &c : cases) {
        Result r = krvtest::run(krve, c.args);
        std::string head = "krve: " + c.end + ", ";
        ASSERT_EQ(r.err.compare(0, head.size(), head), 0) << r.err;
        // Then the seconds with six decimals and the rate with one, or no rate at all.
        double seconds = -1, rate = -1;
        char tail[8] = "";
        int got = sscanf(r.err.c_str() + head.size(), "%lf s, %lf M steps/%7s", &seconds,
                         &rate, tail);
        EXPECT_TRUE(got == 3 ? std::string(tail) == "s" : got == 1) << r.err;
        EXPECT_GE(seconds, 0) << r.err;
        EXPECT_EQ(r.err.back(), '\n');
        EXPECT_EQ(r.out, "\n");
    }
    // Interrupted: the line says so.
    std::string print = dir.file("print.bin", prints_then_loops().get());
    Child c({"-r", "0", "--stats", print}, dir.path() + "/err");
    ASSERT_TRUE(c.read_until("Hi\nx"));
    c.signal(SIGINT);
    EXPECT_EQ(c.finish(), 130);
    EXPECT_NE(krvtest::read_file(dir.path() + "/err").find(" steps, interrupted, "),
              std::string::npos);
}

// start: r1 = 3; loop: r1 -= 1 until it is 0 (five steps a round, the last round's
// branch skipped); done: cond NEX. 2 + 15 + 1 steps.
TEST(KrveRun, ProfileBySymbol) {
    TempDir dir;
    std::string img = dir.file("count.bin", std::vector<uint8_t>{0xc3, 0x49, 0xc1, 0x89, 0x05,
                                                                0xfb, 0x87, 0x00});
    std::string map = dir.file("count.map", std::string("0x00000000 Section: <internal>,text\n"
                                                        "0x00000000    start\n"
                                                        "0x00000002    loop\n"
                                                        "0x00000007    done\n"));
    std::string prof = dir.path() + "/profile.txt";
    Result r = krvtest::run(krve, {"-r", "0", "--stats", "--profile", prof, "--map", map, img});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "\n") << "the profile changes no byte of the output";
    EXPECT_EQ(r.err.rfind("krve: 18 steps, halted at 0x00000007, ", 0), 0u) << r.err;
    EXPECT_EQ(krvtest::read_file(prof), "       steps   share  symbol\n"
                                        "          15  83.33%  loop\n"
                                        "           2  11.11%  start\n"
                                        "           1   5.56%  done\n"
                                        "          18 100.00%  (total)\n");

    // The traced run counts the same.
    Result traced = krvtest::run(krve, {"-r", "4", "--profile", prof, "--map", map, img});
    EXPECT_NE(krvtest::read_file(prof).find("          15  83.33%  loop\n"), std::string::npos);

    // Without a map every fetched address is a row; the counts add up to the steps.
    std::string loop = dir.file("loop.bin", std::vector<uint8_t>{0xfe, 0x87});
    Result l = krvtest::run(krve, {"-r", "0", "-s", "100001", "--profile", prof, loop});
    EXPECT_EQ(l.status, 0);
    std::istringstream rows(krvtest::read_file(prof));
    std::string line;
    std::getline(rows, line);
    unsigned long long sum = 0, total = 0, count;
    std::string share, name;
    while (rows >> count >> share >> name) {
        if (name == "(total)")
            total = count;
        else
            sum += count;
    }
    EXPECT_EQ(sum, 100001u);
    EXPECT_EQ(total, 100001u);

    // A directory is no empty map, and a named pipe nobody writes to is not waited on.
    std::string pipe = dir.path() + "/pipe.map";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    const struct { std::string map; std::string err; } bad[] = {
        {dir.path() + "/missing.map", "Error: Can't open map file\n"},
        {dir.path(), "Error: Can't open map file\n"},
        {pipe, "Error: Can't open map file\n"},
        {dir.file("bad.map", std::string("start 0x0\n")), "Error: Bad line in map file\n"},
    };
    for (const auto &b : bad) {
        Result e = krvtest::run(krve, {"-r", "0", "--profile", prof, "--map", b.map, img});
        EXPECT_EQ(e.err, b.err);
        EXPECT_EQ(e.status, 1);
        EXPECT_EQ(e.out, "");
    }
}

// A profile that cannot be written whole (here the file size limit stands for a full disk)
// is an error, and no part of it stays behind.
TEST(KrveRun, ProfileCutShortIsRemoved) {
    TempDir dir;
    std::string loop = dir.file("loop.bin", std::vector<uint8_t>{0xc0, 0xc0, 0xc0, 0xc0, 0xc0,
                                                                 0xc0, 0xc0, 0xc0, 0x00});
    std::string prof = dir.path() + "/profile.txt";
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        struct rlimit size = {100, 100};
        setrlimit(RLIMIT_FSIZE, &size);
        signal(SIGXFSZ, SIG_IGN); // a write past the limit fails instead of ending krve
        alarm(60);
        execl(krve.c_str(), krve.c_str(), "--profile", prof.c_str(), loop.c_str(),
              (char *)nullptr);
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    struct stat st;
    EXPECT_NE(stat(prof.c_str(), &st), 0) << "a profile cut short was left behind";
}

// The largest resident size of krve running `image` for one step, in KiB.
long resident_kib(const std::string &image) {
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        alarm(60);
        execl(krve.c_str(), krve.c_str(), "-s", "1", image.c_str(), (char *)nullptr);
        _exit(127);
    }
    int status = 0;
    struct rusage use;
    wait4(pid, &status, 0, &use);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? use.ru_maxrss : -1;
}

// An image is read into the RAM it hides, never beside it, and only as far as a program
// can address it; the holes of a sparse image are not read at all.
TEST(KrveRun, LargeAndSparseImages) {
    TempDir dir;
    std::string small = dir.file("small.bin", std::vector<uint8_t>{0x00});
    std::vector<uint8_t> bytes(32 << 20, 0x5a);
    bytes[0] = 0x00;
    std::string large = dir.file("large.bin", bytes);
    std::string sparse = dir.path() + "/sparse.bin";
    int fd = open(sparse.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 4LL << 30), 0) << "a 4 GiB sparse file";
    ASSERT_EQ(pwrite(fd, "\x00", 1, 0), 1);
    ASSERT_EQ(pwrite(fd, "Z", 1, 0x7ffffff0), 1);
    close(fd);

    long base = resident_kib(small);
    ASSERT_GT(base, 0);
    EXPECT_LT(resident_kib(large) - base, (32 << 10) + (4 << 10)) << "one copy of 32 MiB";
    long long start = now_ms();
    long s = resident_kib(sparse);
    ASSERT_GT(s, 0);
    EXPECT_LT(s - base, 16 << 10) << "the holes are not read";
    EXPECT_LT(now_ms() - start, 10000);

    // The byte near the end of the addressable 2 GiB is there; it becomes the exit status
    // (an image this large hides the UART's addresses).
    Image code;
    code.li(0x7ffffff0).bytes({0x4a, 0x12, 0x48, 0x00});
    fd = open(sparse.c_str(), O_WRONLY);
    ASSERT_EQ(pwrite(fd, code.get().data(), code.size(), 0), (ssize_t)code.size());
    close(fd);
    Result r = krvtest::run(krve, {"-r", "0", "--exit-status", sparse});
    EXPECT_EQ(r.status, 'Z');
}

} // namespace
