// The bridge protocol against the in-process fake bridge: the exact bytes of each
// command, answers most significant byte first, the upload, and a broken link (refused,
// closed peer, never answering).
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "debugger/krvocd_connection.h"
#include "tests/debugger/temp_file.h"
#include "tests/support/fake_bridge.h"

namespace {

struct Link {
    FakeBridge bridge;
    ocd_connection *conn;

    explicit Link(FakeBridge::Mode mode = FakeBridge::Mode::Serve) : bridge(mode) {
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

TEST(Upload, SixBytesToAnAddress) {
    TempFile file(std::string("\x01\x02\x03\x04\x05\x06", 6));
    Link link;
    EXPECT_EQ(ocd_uploadfile(link.conn, file.path(), 0x200), 1);
    std::vector<BridgeCommand> cmds = link.bridge.commands();
    ASSERT_EQ(cmds.size(), 5u);
    EXPECT_EQ(cmds[0].code, OCD_STOP);
    EXPECT_EQ(cmds[1].code, OCD_WRITEWORD);
    EXPECT_EQ(cmds[1].param1, 0x200u);
    EXPECT_EQ(cmds[1].param2, 0x04030201u);
    EXPECT_EQ(cmds[2].code, OCD_WRITEWORD);
    EXPECT_EQ(cmds[2].param1, 0x204u);
    // The bytes past the end of the file are zero.
    EXPECT_EQ(cmds[2].param2, 0x00000605u);
    EXPECT_EQ(cmds[3].code, OCD_READWORD);
    EXPECT_EQ(cmds[3].param1, 0u);
    EXPECT_EQ(cmds[4].code, OCD_RELEASE);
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

    // A directory opens but cannot be read: it fails like a missing file.
    link.bridge.clear();
    EXPECT_EQ(ocd_uploadfile(link.conn, ".", 0), 0);
    link.sync();
    cmds = link.bridge.commands();
    ASSERT_EQ(cmds.size(), 2u);
    EXPECT_EQ(cmds[0].code, OCD_STOP);
}

} // namespace
