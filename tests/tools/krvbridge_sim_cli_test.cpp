// The built krvbridge-sim on bad command lines and images: one line naming the fault (with
// the usage text for an option), exit status 1, and nothing listened on; and a stop signal
// that ends it while a debugger floods it with commands and reads no answer, or while its
// output is held up.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/support.h"

using krvtest::Result;
using krvtest::TempDir;

namespace {

const std::string sim = KRVBRIDGE_SIM_BIN;

TEST(KrvbridgeSim, BadCommandLines) {
    TempDir dir;
    std::string missing = dir.path() + "/missing.bin";
    std::string fifo = dir.path() + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string image = dir.file("one.bin", std::vector<uint8_t>{0});
    const struct {
        std::vector<std::string> args;
        std::string first_line;
        bool usage;
    } cases[] = {
        {{"-x"}, "krvbridge-sim: unknown option '-x'", true},
        {{"--help"}, "krvbridge-sim: unknown option '--help'", true},
        {{"--port=47700"}, "krvbridge-sim: unknown option '--port=47700'", true},
        {{"-p"}, "krvbridge-sim: -p needs a port number", true},
        {{"-p", "port"}, "krvbridge-sim: bad port 'port' (0 to 65535)", false},
        {{"-p", "65536"}, "krvbridge-sim: bad port '65536' (0 to 65535)", false},
        {{"-p", "12x"}, "krvbridge-sim: bad port '12x' (0 to 65535)", false},
        {{image, image}, "krvbridge-sim: one image at most", true},
        {{missing}, "krvbridge-sim: cannot load '" + missing + "': Can't open file", false},
        {{dir.path()},
         "krvbridge-sim: cannot load '" + dir.path() + "': Binary blob reading failed", false},
        {{fifo}, "krvbridge-sim: cannot load '" + fifo + "': Binary blob reading failed", false},
    };
    for (const auto &c : cases) {
        Result r = krvtest::run(sim, c.args);
        std::string line = r.err.substr(0, r.err.find('\n'));
        EXPECT_EQ(line, c.first_line) << c.args[0];
        EXPECT_EQ(r.err.find("usage: krvbridge-sim [-p PORT] [IMAGE]") != std::string::npos,
                  c.usage)
            << c.args[0];
        EXPECT_EQ(r.out, "") << c.args[0];
        EXPECT_EQ(r.status, 1) << c.args[0];
    }
}

long long now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// krvbridge-sim running on a kernel-chosen port, its standard error in a file and its
// standard output into a descriptor that the test chooses.
struct RunningSim {
    pid_t pid = -1;
    int port = 0;
    std::string errfile;

    RunningSim(const TempDir &dir, const std::string &image, int outfd) {
        errfile = dir.path() + "/stderr";
        pid = fork();
        if (pid == 0) {
            int in = open("/dev/null", O_RDONLY);
            int err = open(errfile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(in, 0);
            dup2(outfd, 1);
            dup2(err, 2);
            alarm(120);
            execl(sim.c_str(), sim.c_str(), "-p", "0", image.c_str(), (char *)nullptr);
            _exit(127);
        }
        const std::string said = "listening on 127.0.0.1:";
        for (long long end = now_ms() + 10000; port == 0 && now_ms() < end; usleep(10000)) {
            std::string err = krvtest::read_file(errfile);
            size_t at = err.find(said);
            if (at != std::string::npos && err.find('\n', at) != std::string::npos)
                port = atoi(err.c_str() + at + said.size());
        }
        EXPECT_NE(port, 0) << krvtest::read_file(errfile);
    }
    ~RunningSim() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    // The exit status once the program has ended within the bound, -1 when it ended by a
    // signal, -2 when it is still running.
    int ended(int bound_ms) {
        for (long long end = now_ms() + bound_ms; now_ms() < end; usleep(10000)) {
            int status;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
        }
        return -2;
    }
    int connect_to() const {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        int small = 4096; // answers left unread fill it soon
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_port = htons((uint16_t)port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(connect(fd, (sockaddr *)&addr, sizeof addr), 0);
        return fd;
    }
};

// The client sends register reads and reads none of the answers, until the simulator drops
// it (or, as it once did, stops taking commands while it waits to send an answer).
void flood(int fd) {
    std::vector<uint8_t> reads;
    for (int i = 0; i < 1024; i++)
        reads.insert(reads.end(), {5, 0, 4, 8});
    size_t at = 0;
    long long stalled = 0;
    for (long long end = now_ms() + 30000; now_ms() < end;) {
        ssize_t n = send(fd, reads.data() + at, reads.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) {
            at = (at + (size_t)n) % reads.size();
            stalled = 0;
        } else if (errno != EAGAIN) {
            return;
        } else if (stalled == 0) {
            stalled = now_ms();
        } else if (now_ms() - stalled > 1000) {
            return;
        }
        pollfd p = {fd, POLLOUT, 0};
        poll(&p, 1, 10);
    }
}

TEST(KrvbridgeSim, StopSignalWhileADebuggerReadsNoAnswers) {
    for (int sig : {SIGINT, SIGTERM}) {
        TempDir dir;
        int out = open((dir.path() + "/stdout").c_str(), O_WRONLY | O_CREAT, 0644);
        RunningSim running(dir, dir.file("one.bin", std::vector<uint8_t>{0}), out);
        close(out);
        int fd = running.connect_to();
        flood(fd);
        kill(running.pid, sig);
        EXPECT_EQ(running.ended(10000), 0) << strsignal(sig);
        close(fd);
        EXPECT_NE(krvtest::read_file(running.errfile)
                      .find("krvbridge-sim: debugger dropped: it does not read its answers"),
                  std::string::npos)
            << strsignal(sig);
    }
}

// The program prints without end into a pipe that nobody reads: a stop signal ends the
// simulator even while it waits to write (a second one at the latest).
TEST(KrvbridgeSim, StopSignalWhileOutputIsHeldUp) {
    TempDir dir;
    std::string image = dir.file("print.bin", std::vector<uint8_t>{
                                                  0xff, 0xc0, // li 0xffffffc0, the UART
                                                  0x49,       // mr r1
                                                  0xc1, 0xc1, // li 0x41
                                                  0x79,       // st r1: prints
                                                  0xfd,       // li -3
                                                  0x87});     // add r7: back to the st
    int pipefd[2];
    ASSERT_EQ(pipe(pipefd), 0);
    RunningSim running(dir, image, pipefd[1]);
    close(pipefd[1]);
    int fd = running.connect_to();
    const uint8_t run[] = {2, 0, 0, 0};
    EXPECT_EQ(send(fd, run, sizeof run, MSG_NOSIGNAL), 4);
    usleep(300000); // the pipe fills
    kill(running.pid, SIGTERM);
    int status = running.ended(1000);
    if (status == -2) {
        kill(running.pid, SIGTERM);
        status = running.ended(10000);
    }
    EXPECT_NE(status, -2);
    close(fd);
    close(pipefd[0]);
}

} // namespace
