// The bridge protocol against the in-process fake bridge: the exact bytes of each
// command, answers most significant byte first, the upload, and a broken link (refused,
// closed peer, never answering, answers cut, trickled or preceded by unasked bytes).
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "debugger/krvocd_connection.h"
#include "tests/debugger/temp_file.h"
#include "tests/support/fake_bridge.h"
#include "tests/support/support.h"

namespace {

struct Link {
    FakeBridge bridge;
    ocd_connection *conn;

    explicit Link(FakeBridge::Mode mode = FakeBridge::Mode::Serve, const BridgeWire &wire = {})
        : bridge(mode) {
        bridge.set_wire(wire);
        conn = ocd_connection_new();
        conn->timeout_ms = 300;
        EXPECT_EQ(ocd_connect(conn, "127.0.0.1", bridge.port()), nullptr);
    }
    ~Link() { ocd_connection_delete(conn); }
    // A release is answered only after every command before it was taken in.
    void sync() { ocd_release(conn); }
};

struct WireCase {
    const char *name;
    int code, paramcount, answercount, argbyte;
    uint32_t param1, param2;
    std::vector<uint8_t> bytes;
};

// Names the case in the test log, instead of a dump of its bytes.
void PrintTo(const WireCase &c, std::ostream *os) {
    *os << c.name;
}

class WireTest : public testing::TestWithParam<WireCase> {};

TEST_P(WireTest, SendsExactBytes) {
    const WireCase &c = GetParam();
    Link link;
    ocd_command(link.conn, c.code, c.paramcount, c.answercount, c.argbyte, c.param1, c.param2);
    link.sync();
    std::vector<uint8_t> sent = link.bridge.bytes();
    ASSERT_GE(sent.size(), 4u);
    sent.resize(sent.size() - 4); // the release of sync()
    EXPECT_EQ(sent, c.bytes);
    EXPECT_EQ(link.conn->connected, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, WireTest,
    testing::Values(
        WireCase{"writeword", OCD_WRITEWORD, 8, 0, 0, 0x100, 0x1a2,
                 {0x08, 0x08, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0xa2}},
        WireCase{"readreg9", OCD_READREG, 0, 4, 9, 0, 0, {0x05, 0x00, 0x04, 0x09}},
        WireCase{"release", OCD_RELEASE, 0, 1, 0, 0, 0, {0xff, 0x00, 0x01, 0x00}},
        WireCase{"setbreak", OCD_SETBREAK, 4, 0, 0, 0xdeadbeef, 7,
                 {0x09, 0x04, 0x00, 0x00, 0xde, 0xad, 0xbe, 0xef}},
        WireCase{"step", OCD_STEP, 0, 0, 0, 1, 2, {0x03, 0x00, 0x00, 0x00}},
        // A count other than 4 or 8 sends the header alone, the count as given.
        WireCase{"oddcount", OCD_STOP, 3, 0, 0, 1, 2, {0x0a, 0x03, 0x00, 0x00}}),
    [](const testing::TestParamInfo<WireCase> &tc) { return std::string(tc.param.name); });

// The wrappers send what the table says of each command.
TEST(Connection, WrappersFollowTheTable) {
    Link link;
    ocd_readreg(link.conn, OCD_REG_STATUS);
    ocd_readword(link.conn, 0x40);
    ocd_writeword(link.conn, 0x100, 0x1a2);
    ocd_setbreak(link.conn, 0x20);
    ocd_step(link.conn);
    ocd_run(link.conn);
    ocd_stop(link.conn);
    link.sync();
    EXPECT_EQ(link.bridge.bytes(),
              (std::vector<uint8_t>{0x05, 0, 4, 9,                           // reg 9
                                    0x07, 4, 4, 0, 0, 0, 0, 0x40,             // word 40
                                    0x08, 8, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0xa2, // write
                                    0x09, 4, 0, 0, 0, 0, 0, 0x20,             // break 20
                                    0x03, 0, 0, 0, 0x02, 0, 0, 0, 0x0a, 0, 0, 0,
                                    0xff, 0, 1, 0}));
}

TEST(Connection, AnswersAreMostSignificantByteFirst) {
    Link link;
    link.bridge.with_model([](BridgeModel &m) {
        m.regs[3] = 0x01020304;
        m.memory[0x40] = 0xa1b2c3d4;
        m.release_answer = 0xff;
    });
    EXPECT_EQ(ocd_command(link.conn, OCD_READREG, 0, 4, 3, 0, 0), 0x01020304u);
    EXPECT_EQ(ocd_command(link.conn, OCD_READWORD, 4, 4, 0, 0x40, 0), 0xa1b2c3d4u);
    // One answer byte gives 0-255; no answer bytes give 0 and read nothing.
    EXPECT_EQ(ocd_command(link.conn, OCD_RELEASE, 0, 1, 0, 0, 0), 255u);
    EXPECT_EQ(ocd_command(link.conn, OCD_READREG, 0, 0, 3, 0, 0), 0u);
    EXPECT_EQ(ocd_command(link.conn, OCD_READREG, 0, 4, 3, 0, 0), 0x01020304u);
    ocd_release(link.conn);
    EXPECT_EQ(link.conn->cpuconnected, 255);
    EXPECT_EQ(link.conn->connected, 1);
}

TEST(Connection, SetsNoDelay) {
    Link link;
    int value = 0;
    socklen_t len = sizeof value;
    ASSERT_EQ(getsockopt(link.conn->sock, IPPROTO_TCP, TCP_NODELAY, &value, &len), 0);
    EXPECT_NE(value, 0);
}

TEST(Connection, ConnectFailures) {
    EXPECT_STREQ(ocd_connect(nullptr, "127.0.0.1", 1), "Internal error");
    ocd_connection *conn = ocd_connection_new();
    ASSERT_NE(conn, nullptr);
    EXPECT_STREQ(ocd_connect(conn, "localhost", 1), "Invalid address / Address not supported");
    EXPECT_EQ(conn->connected, 0);

    // A port on which nothing listens: take one from the kernel and close it again.
    int port;
    {
        FakeBridge gone;
        port = gone.port();
    }
    EXPECT_STREQ(ocd_connect(conn, "127.0.0.1", port), "Can't connect to JTAG bridge");
    EXPECT_EQ(conn->connected, 0);

    // Without a socket (a reconnect that could not open one) an exchange has nothing to
    // wait for: it answers 0 at once.
    close(conn->sock);
    conn->sock = -1;
    conn->timeout_ms = 60 * 60 * 1000; // would hang the test if waited for
    EXPECT_EQ(ocd_command(conn, OCD_READREG, 0, 4, 7, 0, 0), 0u);
    EXPECT_EQ(conn->connected, 0);
    ocd_connection_delete(conn);
    EXPECT_EQ(ocd_command(nullptr, OCD_READREG, 0, 4, 0, 0, 0), 0u);
    ocd_release(nullptr);
}

// A peer that closes: the answer is 0, connected is cleared, and the sends that follow
// fail without a SIGPIPE (which would end this test program).
TEST(Connection, ClosedPeerBreaksTheLink) {
    Link link(FakeBridge::Mode::Close);
    EXPECT_EQ(ocd_command(link.conn, OCD_READREG, 0, 4, 7, 0, 0), 0u);
    EXPECT_EQ(link.conn->connected, 0);
    for (int i = 0; i < 3; i++)
        ocd_command(link.conn, OCD_STEP, 0, 0, 0, 0, 0);
    ocd_release(link.conn);
    EXPECT_EQ(link.conn->cpuconnected, 0);
    EXPECT_EQ(link.conn->connected, 0);
}

// The peer goes away after answering: the next command without an answer still notices
// at the release that follows it.
TEST(Connection, PeerGoingAwayMidGroup) {
    Link link;
    ocd_release(link.conn);
    EXPECT_EQ(link.conn->cpuconnected, 1);
    link.bridge.set_mode(FakeBridge::Mode::Close);
    ocd_command(link.conn, OCD_STEP, 0, 0, 0, 0, 0);
    ocd_release(link.conn);
    EXPECT_EQ(link.conn->connected, 0);
    EXPECT_EQ(link.conn->cpuconnected, 0);

    // The same record connects again.
    link.bridge.set_mode(FakeBridge::Mode::Serve);
    EXPECT_EQ(ocd_connect(link.conn, "127.0.0.1", link.bridge.port()), nullptr);
    ocd_release(link.conn);
    EXPECT_EQ(link.conn->connected, 1);
    EXPECT_EQ(link.conn->cpuconnected, 1);
}

// A bridge that never answers: the wait ends, the link counts as lost, and the
// exchanges after it do not wait again.
TEST(Connection, SilentBridgeTimesOut) {
    Link link(FakeBridge::Mode::Silent);
    link.bridge.with_model([](BridgeModel &m) { m.regs[7] = 0x1234; });
    EXPECT_EQ(ocd_command(link.conn, OCD_READREG, 0, 4, 7, 0, 0), 0u);
    EXPECT_EQ(link.conn->connected, 0);
    link.conn->timeout_ms = 60 * 60 * 1000; // would hang the test if waited for
    EXPECT_EQ(ocd_command(link.conn, OCD_READREG, 0, 4, 7, 0, 0), 0u);
    ocd_release(link.conn);
    EXPECT_EQ(link.conn->cpuconnected, 0);
}

struct FaultCase {
    const char *name;
    BridgeWire wire;
    const char *lost;
};

void PrintTo(const FaultCase &c, std::ostream *os) {
    *os << c.name;
}

class FaultTest : public testing::TestWithParam<FaultCase> {};

// A register read the bridge spoils: no value comes back, the link is lost with its
// reason, and nothing more is sent on it.
TEST_P(FaultTest, SpoiledAnswerIsNoValue) {
    const FaultCase &c = GetParam();
    Link link(FakeBridge::Mode::Serve, c.wire);
    link.bridge.with_model([](BridgeModel &m) { m.regs[3] = 0x01020304; });
    EXPECT_EQ(ocd_readreg(link.conn, 3), 0u);
    EXPECT_EQ(link.conn->connected, 0);
    EXPECT_STREQ(link.conn->lost, c.lost);
    size_t sent = link.bridge.commands().size();
    ocd_readreg(link.conn, 3);
    ocd_release(link.conn);
    EXPECT_EQ(link.conn->cpuconnected, 0);
    usleep(50 * 1000);
    EXPECT_EQ(link.bridge.commands().size(), sent);
}

BridgeWire wire_of(void (*set)(BridgeWire &)) {
    BridgeWire w;
    set(w);
    return w;
}

INSTANTIATE_TEST_SUITE_P(
    Wire, FaultTest,
    testing::Values(
        FaultCase{"cut_after_two_bytes", wire_of([](BridgeWire &w) { w.cut_after = 2; }),
                  "Bridge closed the link"},
        FaultCase{"reset_after_three_bytes",
                  wire_of([](BridgeWire &w) {
                      w.cut_after = 3;
                      w.reset = true;
                  }),
                  "Bridge reset the link"},
        // Each byte comes within the bound, the whole answer does not.
        FaultCase{"trickled_bytes", wire_of([](BridgeWire &w) { w.byte_delay_ms = 120; }),
                  "Bridge did not answer"},
        FaultCase{"greeting_before_the_first_command",
                  wire_of([](BridgeWire &w) { w.greeting = {0xde, 0xad, 0xbe, 0xef}; }),
                  "Bridge sent unasked bytes"}),
    [](const testing::TestParamInfo<FaultCase> &tc) { return std::string(tc.param.name); });

// An answer within the bound still counts when its bytes are slow: the bound is per answer.
TEST(Connection, SlowBytesWithinTheBound) {
    BridgeWire wire;
    wire.byte_delay_ms = 120;
    Link link(FakeBridge::Mode::Serve, wire);
    ocd_release(link.conn);
    EXPECT_EQ(link.conn->cpuconnected, 1);
    EXPECT_EQ(link.conn->connected, 1);
}

// An answer longer than announced: its own value is true, and the bytes left over are
// found before the next command is sent.
TEST(Connection, OverlongAnswerIsFoundAtTheNextCommand) {
    Link link;
    link.bridge.with_model([](BridgeModel &m) { m.regs[1] = 0x11111111; });
    BridgeWire wire;
    wire.extra = 4;
    link.bridge.set_wire(wire);
    EXPECT_EQ(ocd_readreg(link.conn, 1), 0x11111111u);
    usleep(50 * 1000);
    EXPECT_EQ(ocd_readreg(link.conn, 2), 0u);
    EXPECT_EQ(link.conn->connected, 0);
    EXPECT_STREQ(link.conn->lost, "Bridge sent unasked bytes");
    EXPECT_EQ(link.bridge.count(OCD_READREG), 1);
}

// The last word, which the file fills only in part, is read first: the bytes past the end
// of the file keep what memory held there.
TEST(Upload, SixBytesToAnAddress) {
    TempFile file(std::string("\x01\x02\x03\x04\x05\x06", 6));
    Link link;
    link.bridge.with_model([](BridgeModel &m) { m.memory[0x204] = 0xaabbccdd; });
    EXPECT_EQ(ocd_uploadfile(link.conn, file.path(), 0x200), 1);
    std::vector<BridgeCommand> cmds = link.bridge.commands();
    ASSERT_EQ(cmds.size(), 6u);
    EXPECT_EQ(cmds[0].code, OCD_STOP);
    EXPECT_EQ(cmds[1].code, OCD_WRITEWORD);
    EXPECT_EQ(cmds[1].param1, 0x200u);
    EXPECT_EQ(cmds[1].param2, 0x04030201u);
    EXPECT_EQ(cmds[2].code, OCD_READWORD);
    EXPECT_EQ(cmds[2].param1, 0x204u);
    EXPECT_EQ(cmds[3].code, OCD_WRITEWORD);
    EXPECT_EQ(cmds[3].param1, 0x204u);
    EXPECT_EQ(cmds[3].param2, 0xaabb0605u);
    EXPECT_EQ(cmds[4].code, OCD_READWORD);
    EXPECT_EQ(cmds[4].param1, 0u);
    EXPECT_EQ(cmds[5].code, OCD_RELEASE);
}

// Every 256 words the upload waits for an answer, so the bridge's backlog stays small.
TEST(Upload, LongFileWaitsForTheBridgeNowAndThen) {
    TempFile file(std::string(300 * 4, '\x5a'));
    Link link;
    EXPECT_EQ(ocd_uploadfile(link.conn, file.path(), 0x1000), 1);
    std::vector<BridgeCommand> cmds = link.bridge.commands();
    ASSERT_EQ(cmds.size(), 1u + 300 + 1 + 2);
    EXPECT_EQ(cmds[257].code, OCD_READWORD);
    EXPECT_EQ(cmds[257].param1, 0x1000u + 255 * 4);
    EXPECT_EQ(cmds[258].code, OCD_WRITEWORD);
    EXPECT_EQ(cmds[258].param1, 0x1000u + 256 * 4);
    EXPECT_EQ(cmds[302].code, OCD_READWORD);
    EXPECT_EQ(cmds[303].code, OCD_RELEASE);
}

// The link going during an upload fails it, however much was written before.
TEST(Upload, CutOffByAResetFails) {
    TempFile file(std::string(20000 * 4, '\x11'));
    BridgeWire wire;
    wire.close_after = 1000;
    wire.reset = true;
    Link link(FakeBridge::Mode::Serve, wire);
    EXPECT_EQ(ocd_uploadfile(link.conn, file.path(), 0), 0);
    EXPECT_EQ(link.conn->connected, 0);
}

// Only regular files are uploaded, and never past the end of the address space: anything
// else fails after the stop, without waiting and without a write.
TEST(Upload, RefusesWhatIsNoRegularFileOrDoesNotFit) {
    krvtest::TempDir dir;
    std::string fifo = dir.path() + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string eight = dir.file("eight.bin", std::vector<uint8_t>(8, 1));
    struct {
        std::string name;
        uint32_t address;
    } refused[] = {{fifo, 0}, {"/dev/zero", 0}, {dir.path(), 0}, {eight, 0xfffffffc}};
    Link link;
    for (const auto &r : refused) {
        link.bridge.clear();
        EXPECT_EQ(ocd_uploadfile(link.conn, r.name.c_str(), r.address), 0) << r.name;
        link.sync();
        std::vector<BridgeCommand> cmds = link.bridge.commands();
        ASSERT_EQ(cmds.size(), 2u) << r.name; // the stop, then the release of sync()
        EXPECT_EQ(cmds[0].code, OCD_STOP);
    }

    // Four bytes fit exactly below the end.
    std::string four = dir.file("four.bin", std::vector<uint8_t>(4, 2));
    link.bridge.clear();
    EXPECT_EQ(ocd_uploadfile(link.conn, four.c_str(), 0xfffffffc), 1);
    link.bridge.with_model([](BridgeModel &m) { EXPECT_EQ(m.memory[0xfffffffc], 0x02020202u); });
}

TEST(Upload, EmptyMissingAndUnreadableFiles) {
    TempFile empty("");
    Link link;
    EXPECT_EQ(ocd_uploadfile(link.conn, empty.path(), 0), 1);
    std::vector<BridgeCommand> cmds = link.bridge.commands();
    ASSERT_EQ(cmds.size(), 3u);
    EXPECT_EQ(cmds[0].code, OCD_STOP);
    EXPECT_EQ(cmds[1].code, OCD_READWORD);
    EXPECT_EQ(cmds[2].code, OCD_RELEASE);

    link.bridge.clear();
    EXPECT_EQ(ocd_uploadfile(link.conn, "no/such/file.bin", 0), 0);
    link.sync();
    cmds = link.bridge.commands();
    ASSERT_EQ(cmds.size(), 2u); // the stop, then the release of sync()
    EXPECT_EQ(cmds[0].code, OCD_STOP);

}

} // namespace
