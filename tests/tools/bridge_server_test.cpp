// The bridge simulator's protocol server against a small counting CPU, driven through the
// debugger's own connection code and a raw socket: answers, runs that end at the
// breakpoint, by a halt or by a stop, messages split across segments, debuggers that wait,
// take over or are dropped, and a burst of connections.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <thread>
#include <vector>

#include "debugger/krvocd_connection.h"
#include "tools/bridge_server.h"

namespace {

// The PC goes round the addresses 0 to 15, one per step; a step that lands on haltat
// halts. Register 8 (tmp) counts the steps, so a test sees how far a run went.
struct LoopCpu : BridgeCpu {
    uint32_t regs[9] = {0x01020304, 0x11121314, 0x21222324, 0x31323334,
                        0x41424344, 0x51525354, 0x61626364, 0, 0};
    uint32_t flags = 0x0d;
    uint32_t haltat = 0xffffffff;
    std::map<uint32_t, uint32_t> words;

    bool Step() override {
        regs[7] = (regs[7] + 1) & 15;
        regs[8]++;
        return regs[7] == haltat;
    }
    uint32_t ReadRegister(int n) override { return n == 9 ? flags : regs[n]; }
    uint32_t ReadWord(uint32_t a) override { return words[a]; }
    void WriteWord(uint32_t a, uint32_t v) override { words[a] = v; }
};

long long now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

class Sim : public testing::Test {
  protected:
    void TearDown() override {
        for (ocd_connection *c : conns)
            ocd_connection_delete(c);
        stop = true;
        if (thread.joinable())
            thread.join();
    }
    void start() {
        ASSERT_TRUE(server.Listen(0));
        thread = std::thread([this] { server.Serve(stop); });
    }
    ocd_connection *connect(int timeout_ms = 5000) {
        ocd_connection *c = ocd_connection_new();
        c->timeout_ms = timeout_ms;
        EXPECT_EQ(ocd_connect(c, "127.0.0.1", server.Port()), nullptr);
        conns.push_back(c);
        return c;
    }
    static uint32_t reg(ocd_connection *c, int n) {
        return ocd_command(c, OCD_READREG, 0, 4, n, 0, 0);
    }
    // Polls the status word until bit 7 shows, as the debugger's run wait does.
    static bool wait_break(ocd_connection *c) {
        for (long long end = now_ms() + 10000; now_ms() < end;) {
            if (reg(c, 9) & OCD_STATUS_BREAK)
                return true;
            usleep(1000);
        }
        return false;
    }

    LoopCpu cpu;
    BridgeServer server{cpu};
    std::atomic<bool> stop{false};
    std::thread thread;
    std::vector<ocd_connection *> conns;
};

TEST_F(Sim, AnswersRegistersStatusAndRelease) {
    start();
    ocd_connection *c = connect();
    for (int n = 0; n < 9; n++)
        EXPECT_EQ(reg(c, n), cpu.regs[n]) << "register " << n;
    EXPECT_EQ(reg(c, 9), 0x0du);
    EXPECT_EQ(reg(c, 12), 0u);
    // An unknown command is answered with as many zeros as announced, and a count of
    // parameter bytes other than 4 or 8 sends the header alone: the stream stays in step.
    EXPECT_EQ(ocd_command(c, 0x42, 0, 4, 0, 0, 0), 0u);
    EXPECT_EQ(ocd_command(c, 0x43, 5, 0, 0, 0, 0), 0u);
    EXPECT_EQ(reg(c, 1), 0x11121314u);
    ocd_release(c);
    EXPECT_EQ(c->cpuconnected, 1);
    EXPECT_EQ(c->connected, 1);
}

TEST_F(Sim, StepsAndMemoryWords) {
    start();
    ocd_connection *c = connect();
    for (int i = 0; i < 3; i++)
        ocd_command(c, OCD_STEP, 0, 0, 0, 0, 0);
    EXPECT_EQ(reg(c, 7), 3u);
    ocd_command(c, OCD_WRITEWORD, 8, 0, 0, 0x100, 0xdeadbeef);
    EXPECT_EQ(ocd_command(c, OCD_READWORD, 4, 4, 0, 0x100, 0), 0xdeadbeefu);
    EXPECT_EQ(ocd_command(c, OCD_READWORD, 4, 4, 0, 0x104, 0), 0u);
}

TEST_F(Sim, RunEndsAtTheBreakpoint) {
    start();
    ocd_connection *c = connect();
    ocd_command(c, OCD_SETBREAK, 4, 0, 0, 5, 0);
    ocd_command(c, OCD_RUN, 0, 0, 0, 0, 0);
    ocd_release(c);
    ASSERT_TRUE(wait_break(c));
    EXPECT_EQ(reg(c, 7), 5u);
    EXPECT_EQ(reg(c, 8), 5u);
    EXPECT_EQ(reg(c, 9), 0x8du); // the flags stay in bits 0-3
    // Run again from the breakpoint: once round the loop to its next visit.
    ocd_command(c, OCD_RUN, 0, 0, 0, 0, 0);
    ASSERT_TRUE(wait_break(c));
    EXPECT_EQ(reg(c, 7), 5u);
    EXPECT_EQ(reg(c, 8), 21u);
    // A stop after the run ended keeps bit 7; a step clears it.
    ocd_command(c, OCD_STOP, 0, 0, 0, 0, 0);
    EXPECT_EQ(reg(c, 9), 0x8du);
    ocd_command(c, OCD_STEP, 0, 0, 0, 0, 0);
    EXPECT_EQ(reg(c, 9), 0x0du);
    EXPECT_EQ(reg(c, 7), 6u);
}

// Bit 7 as for the breakpoint, so a debugger that knows no other bit sees a run end; bit 6
// tells the halt apart, and goes with the next run that ends at the breakpoint.
TEST_F(Sim, HaltEndsARunLikeTheBreakpointAndSetsBit6) {
    cpu.haltat = 9;
    start();
    ocd_connection *c = connect();
    ocd_command(c, OCD_RUN, 0, 0, 0, 0, 0);
    ASSERT_TRUE(wait_break(c));
    EXPECT_EQ(reg(c, 7), 9u);
    EXPECT_EQ(reg(c, 8), 9u);
    EXPECT_EQ(reg(c, 9), 0x0du | OCD_STATUS_BREAK | OCD_STATUS_HALT);
    ocd_command(c, OCD_STOP, 0, 0, 0, 0, 0);
    EXPECT_EQ(reg(c, 9), 0x0du | OCD_STATUS_BREAK | OCD_STATUS_HALT);
    ocd_command(c, OCD_STEP, 0, 0, 0, 0, 0);
    EXPECT_EQ(reg(c, 9), 0x0du);
    ocd_command(c, OCD_SETBREAK, 4, 0, 0, 12, 0);
    ocd_command(c, OCD_RUN, 0, 0, 0, 0, 0);
    ASSERT_TRUE(wait_break(c));
    EXPECT_EQ(reg(c, 7), 12u);
    EXPECT_EQ(reg(c, 9), 0x0du | OCD_STATUS_BREAK);
}

TEST_F(Sim, StopEndsARunServedWhileRunning) {
    start();
    ocd_connection *c = connect();
    ocd_command(c, OCD_RUN, 0, 0, 0, 0, 0); // no breakpoint: runs until stopped
    uint32_t first = reg(c, 8);
    uint32_t later = first;
    for (long long end = now_ms() + 10000; later == first && now_ms() < end;)
        later = reg(c, 8);
    EXPECT_NE(later, first) << "the run should go on while commands are answered";
    EXPECT_EQ(reg(c, 9) & OCD_STATUS_BREAK, 0u);
    ocd_command(c, OCD_STOP, 0, 0, 0, 0, 0);
    uint32_t stopped = reg(c, 8);
    usleep(20000);
    EXPECT_EQ(reg(c, 8), stopped);
    EXPECT_EQ(reg(c, 9) & OCD_STATUS_BREAK, 0u);
}

// A raw client for messages the debugger never splits, and for debuggers that are stuck.
struct RawClient {
    int fd = -1;
    // rcvbuf: a small receive buffer, so that answers left unread fill it soon.
    explicit RawClient(int port, int rcvbuf = 0) {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        if (rcvbuf > 0)
            setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
        sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_port = htons((uint16_t)port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(fd, (sockaddr *)&addr, sizeof addr), 0);
    }
    ~RawClient() { close(fd); }
    void put(std::vector<uint8_t> bytes) {
        EXPECT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), (ssize_t)bytes.size());
    }
    std::vector<uint8_t> get(size_t n) {
        std::vector<uint8_t> got;
        long long end = now_ms() + 5000;
        while (got.size() < n && now_ms() < end) {
            pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0)
                continue;
            uint8_t b[16];
            ssize_t r = recv(fd, b, std::min(sizeof b, n - got.size()), 0);
            if (r <= 0)
                break;
            got.insert(got.end(), b, b + r);
        }
        return got;
    }
    // True once the bridge has closed the connection; answers still unread are passed over.
    bool closed() {
        for (long long end = now_ms() + 5000; now_ms() < end;) {
            pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0)
                continue;
            uint8_t b[256];
            if (recv(fd, b, sizeof b, 0) <= 0)
                return true;
        }
        return false;
    }
    // One four-byte answer.
    uint32_t word() {
        std::vector<uint8_t> b = get(4);
        EXPECT_EQ(b.size(), 4u);
        return b.size() == 4 ? (uint32_t)b[0] << 24 | b[1] << 16 | b[2] << 8 | b[3] : 0;
    }
    // True when no byte has come.
    bool silent() {
        uint8_t b;
        return recv(fd, &b, 1, MSG_DONTWAIT) < 0 && errno == EAGAIN;
    }
};

TEST_F(Sim, MessagesSplitOrJoinedAcrossSegments) {
    start();
    RawClient raw(server.Port());
    raw.put({0x08, 0x08, 0x00});
    usleep(30000);
    raw.put({0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00});
    usleep(30000);
    raw.put({0x01, 0xa2});
    // A word read, a register read and a release in one segment: 4 + 4 + 1 answer bytes.
    raw.put({0x07, 0x04, 0x04, 0x00, 0x00, 0x00, 0x01, 0x00, 0x05, 0x00, 0x04, 0x01, 0xff,
             0x00, 0x01, 0x00});
    EXPECT_EQ(raw.get(9), (std::vector<uint8_t>{0x00, 0x00, 0x01, 0xa2, 0x11, 0x12, 0x13,
                                                0x14, 0x01}));
}

const std::vector<uint8_t> read_pc = {OCD_READREG, 0, 4, 7};
const std::vector<uint8_t> read_tmp = {OCD_READREG, 0, 4, 8};

// A debugger that connects while another is in use waits for it; of two waiting the newer
// is kept, and is served once the first goes away, with the CPU as the first left it.
TEST_F(Sim, NewestWaitingDebuggerIsServedAfterTheOneInUse) {
    server.takeover_ms = 3600 * 1000; // the first never counts as idle here
    start();
    ocd_connection *first = connect();
    ocd_command(first, OCD_STEP, 0, 0, 0, 0, 0);
    ocd_command(first, OCD_RUN, 0, 0, 0, 0, 0);
    ocd_release(first);
    RawClient older(server.Port());
    older.put(read_pc);
    RawClient newer(server.Port());
    newer.put(read_tmp);
    EXPECT_TRUE(older.closed());
    EXPECT_GT(reg(first, 8), 0u);
    EXPECT_EQ(first->connected, 1);
    EXPECT_TRUE(newer.silent());
    // The first goes away with the CPU running; the newer finds it still running.
    ocd_connection_delete(first);
    conns.erase(conns.begin());
    uint32_t a = newer.word();
    uint32_t b = a;
    for (long long end = now_ms() + 10000; a == b && now_ms() < end;) {
        newer.put(read_tmp);
        b = newer.word();
    }
    EXPECT_GT(b, a);
}

// However the debugger in use is stuck, a new one takes over once it has sent no command
// for takeover_ms: the new one finds the CPU as it was left, and none of the stuck one's
// bytes or answers reach it.
TEST_F(Sim, NewDebuggerTakesOverFromAStuckOne) {
    server.takeover_ms = 200;
    start();
    const struct {
        const char *name;
        std::vector<uint8_t> bytes;
    } stuck[] = {
        {"idle", {}},
        {"half a command", {OCD_WRITEWORD, 8, 0, 0, 0, 0}},
        {"answers never read", {OCD_READREG, 0, 4, 1, OCD_READREG, 0, 4, 2, OCD_RELEASE, 0, 1, 0}},
    };
    for (const auto &k : stuck) {
        RawClient old(server.Port());
        old.put(read_pc);
        uint32_t pc = old.word(); // it is served
        old.put({OCD_STEP, 0, 0, 0});
        if (!k.bytes.empty())
            old.put(k.bytes);
        ocd_connection *next = connect();
        EXPECT_EQ(reg(next, 7), pc + 1) << k.name;
        EXPECT_EQ(reg(next, 1), cpu.regs[1]) << k.name;
        EXPECT_EQ(next->connected, 1) << k.name;
        EXPECT_TRUE(old.closed()) << k.name;
    }
}

// A waiting debugger that hangs up before its turn (it gave up on an answer) is let go when
// the served one falls idle, even with its commands still unread: the served one keeps the
// bridge, and none of the gone one's commands is carried out.
TEST_F(Sim, DebuggerThatHungUpWhileWaitingIsLetGo) {
    server.takeover_ms = 200;
    start();
    ocd_connection *served = connect();
    EXPECT_EQ(reg(served, 7), 0u);
    {
        RawClient gone(server.Port());
        gone.put({OCD_WRITEWORD, 8, 0, 0, 0, 0, 1, 0, 0xde, 0xad, 0xbe, 0xef});
        gone.put({OCD_STEP, 0, 0, 0});
    }
    usleep(600 * 1000);
    EXPECT_EQ(reg(served, 7), 0u);
    EXPECT_EQ(ocd_command(served, OCD_READWORD, 4, 4, 0, 0x100, 0), 0u);
    EXPECT_EQ(served->connected, 1);
}

// A debugger that sends commands and never reads the answers is dropped once its backlog
// is full, instead of holding the bridge (and a running CPU) for ever.
TEST_F(Sim, DebuggerThatNeverReadsIsDropped) {
    start();
    RawClient flood(server.Port(), 4096);
    flood.put({OCD_RUN, 0, 0, 0});
    std::vector<uint8_t> reads;
    for (int i = 0; i < 1024; i++)
        reads.insert(reads.end(), read_tmp.begin(), read_tmp.end());
    bool dropped = false;
    size_t at = 0;
    for (long long end = now_ms() + 30000; !dropped && now_ms() < end;) {
        ssize_t n = send(flood.fd, reads.data() + at, reads.size() - at,
                         MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) {
            at = (at + (size_t)n) % reads.size();
        } else if (errno == EAGAIN) {
            pollfd p = {flood.fd, POLLOUT, 0};
            poll(&p, 1, 100);
        } else {
            dropped = true;
        }
    }
    ASSERT_TRUE(dropped);
    ocd_connection *next = connect();
    uint32_t a = reg(next, 8);
    uint32_t b = a;
    for (long long end = now_ms() + 10000; a == b && now_ms() < end;)
        b = reg(next, 8);
    EXPECT_GT(b, a) << "the run goes on";
    EXPECT_EQ(next->connected, 1);
}

// A burst of connections is taken by the kernel at once, even before any is accepted.
TEST(SimListen, ABurstOfConnectionsCompletesAtOnce) {
    LoopCpu cpu;
    BridgeServer server(cpu);
    ASSERT_TRUE(server.Listen(0));
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons((uint16_t)server.Port());
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::vector<pollfd> fds;
    for (int i = 0; i < 32; i++) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ASSERT_GE(fd, 0);
        ::connect(fd, (sockaddr *)&addr, sizeof addr);
        fds.push_back({fd, POLLOUT, 0});
    }
    size_t done = 0;
    for (long long end = now_ms() + 10000; done < fds.size() && now_ms() < end;) {
        poll(fds.data(), fds.size(), 100);
        done = 0;
        for (pollfd &p : fds)
            done += (p.revents & POLLOUT) != 0;
    }
    EXPECT_EQ(done, fds.size());
    for (pollfd &p : fds) {
        int err = -1;
        socklen_t len = sizeof err;
        getsockopt(p.fd, SOL_SOCKET, SO_ERROR, &err, &len);
        EXPECT_EQ(err, 0);
        close(p.fd);
    }
}

} // namespace
