// The read-ahead buffer's moves and their exchanges, its byte order, and the register
// snapshot, against the fake bridge. The bridge answers each word with the low bytes of
// its own addresses, so a byte served shows where it was read from.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "debugger/krvocd_connection.h"
#include "debugger/krvocd_rbuf.h"
#include "tests/support/fake_bridge.h"

namespace {

struct Buffer {
    FakeBridge bridge;
    ocd_connection *conn;
    ocd_rbuf *rbuf;

    Buffer() {
        bridge.with_model([](BridgeModel &m) { m.address_pattern = true; });
        conn = ocd_connection_new();
        EXPECT_EQ(ocd_connect(conn, "127.0.0.1", bridge.port()), nullptr);
        rbuf = ocd_rbuf_new(conn);
    }
    ~Buffer() {
        ocd_rbuf_delete(rbuf);
        ocd_connection_delete(conn);
    }
    // The addresses of the words read since the last call, and the releases.
    std::vector<uint32_t> words_read(int *releases) {
        std::vector<uint32_t> words;
        *releases = 0;
        for (const BridgeCommand &c : bridge.commands()) {
            if (c.code == OCD_READWORD)
                words.push_back(c.param1);
            *releases += c.code == OCD_RELEASE;
        }
        bridge.clear();
        return words;
    }
};

std::vector<uint32_t> word_run(uint32_t from, int count) {
    std::vector<uint32_t> words;
    for (int i = 0; i < count; i++)
        words.push_back(from + 4 * (uint32_t)i);
    return words;
}

struct MoveCase {
    const char *name;
    std::vector<uint32_t> before; // addresses read first, exchanges not checked
    uint32_t address;             // the read whose exchanges are checked
    std::vector<uint32_t> words;  // words it reads, in order
    int releases;
    int32_t base;                 // the window's middle afterwards
};

// Names the case in the test log, instead of a dump of its bytes.
void PrintTo(const MoveCase &c, std::ostream *os) {
    *os << c.name;
}

class MoveTest : public testing::TestWithParam<MoveCase> {};

TEST_P(MoveTest, ReadsTheWordsItLacks) {
    const MoveCase &c = GetParam();
    Buffer b;
    for (uint32_t a : c.before)
        ocd_rbuf_get(b.rbuf, (int32_t)a);
    int releases;
    b.words_read(&releases);
    EXPECT_EQ(ocd_rbuf_get(b.rbuf, (int32_t)c.address), c.address & 0xff);
    EXPECT_EQ(b.words_read(&releases), c.words);
    EXPECT_EQ(releases, c.releases);
    EXPECT_EQ(b.rbuf->base, c.base);
}

INSTANTIATE_TEST_SUITE_P(
    Window, MoveTest,
    testing::Values(
        // A new buffer refills at 32: the window is 0 to 63.
        MoveCase{"first_read_at_0", {}, 0, word_run(0, 16), 1, 32},
        MoveCase{"inside_sends_nothing", {0}, 63, {}, 0, 32},
        MoveCase{"one_past_moves_once", {0}, 64, {64}, 1, 36},
        MoveCase{"up_eight_moves", {0}, 94, word_run(64, 8), 1, 64},
        MoveCase{"up_too_far_refills", {0}, 95, word_run(60, 16), 1, 92},
        MoveCase{"down_one_word", {200}, 167, {164}, 1, 196},
        MoveCase{"down_too_far_refills", {200}, 136, word_run(104, 16), 1, 136},
        // Scrolling up from 0 reaches the top of memory, one word below the window.
        MoveCase{"below_zero", {0}, 0xffffffff, {0xfffffffc}, 1, 28},
        // Addresses with the top bit set are read from the target, never from stale
        // slots: an empty window and a far refill both hold the address asked for.
        MoveCase{"empty_window_top_bit", {}, 0xffffffd8, word_run(0xffffffb8, 16), 1, -40},
        MoveCase{"far_refill_top_bit", {0}, 0x80000001, word_run(0x7fffffe0, 16), 1,
                 (int32_t)0x80000000},
        MoveCase{"top_of_signed_range", {0x7ffffff0}, 0x80000010, {0x80000010}, 1,
                 (int32_t)0x7ffffff4}),
    [](const testing::TestParamInfo<MoveCase> &tc) { return std::string(tc.param.name); });

TEST(ReadAhead, ByteOrderAndClear) {
    Buffer b;
    b.bridge.with_model([](BridgeModel &m) { m.memory[0x40] = 0x44332211; });
    EXPECT_EQ(ocd_rbuf_get(b.rbuf, 0x40), 0x11);
    EXPECT_EQ(ocd_rbuf_get(b.rbuf, 0x43), 0x44);

    // Without clearing, the old bytes stay; after clearing they are read again.
    b.rbuf->endian = 0;
    EXPECT_EQ(ocd_rbuf_get(b.rbuf, 0x40), 0x11);
    ocd_rbuf_clear(b.rbuf);
    EXPECT_EQ(b.rbuf->base, OCD_RBUF_EMPTY);
    EXPECT_EQ(ocd_rbuf_get(b.rbuf, 0x40), 0x44);
    EXPECT_EQ(ocd_rbuf_get(b.rbuf, 0x43), 0x11);
    ocd_rbuf_clear(nullptr);
    ocd_rbuf_delete(nullptr);
}

// A read the bridge does not answer serves nothing: no byte, and an empty window, so that
// the slots it overwrote are never served later. The same when the release says the CPU
// is out of reach.
TEST(ReadAhead, FailedReadServesNothing) {
    {
        Buffer b;
        ocd_rbuf_get(b.rbuf, 0);
        BridgeWire wire;
        wire.cut_after = 2;
        b.bridge.set_wire(wire);
        uint8_t byte = 0x55;
        EXPECT_FALSE(ocd_rbuf_fetch(b.rbuf, 64, &byte));
        EXPECT_EQ(byte, 0);
        EXPECT_EQ(b.rbuf->base, OCD_RBUF_EMPTY);
        EXPECT_EQ(b.rbuf->filled, 0);
        EXPECT_FALSE(ocd_rbuf_fetch(b.rbuf, 0, &byte)); // the link is gone: not even a hit
    }
    {
        Buffer b;
        b.bridge.with_model([](BridgeModel &m) { m.release_answer = 0; });
        uint8_t byte;
        EXPECT_FALSE(ocd_rbuf_fetch(b.rbuf, 0x40, &byte));
        EXPECT_EQ(b.rbuf->filled, 0);
    }
}

// The memory view's read: the 16 words from the address, sixteen reads and one release
// whatever the window held, and the window holds exactly them afterwards.
TEST(ReadAhead, LoadReadsSixteenWordsAfresh) {
    Buffer b;
    ocd_rbuf_get(b.rbuf, 0x100);
    int releases;
    b.words_read(&releases);
    uint32_t words[OCD_RBUF_WORDS];
    b.bridge.with_model([](BridgeModel &m) { m.memory[0x104] = 0xa1b2c3d4; });
    ASSERT_TRUE(ocd_rbuf_load(b.rbuf, 0x100, words));
    EXPECT_EQ(b.words_read(&releases), word_run(0x100, 16));
    EXPECT_EQ(releases, 1);
    EXPECT_EQ(words[0], 0x03020100u);
    EXPECT_EQ(words[1], 0xa1b2c3d4u);
    EXPECT_EQ(words[15], 0x3f3e3d3cu);
    EXPECT_EQ(ocd_rbuf_get(b.rbuf, 0x13f), 0x3f);
    EXPECT_EQ(ocd_rbuf_get(b.rbuf, 0x100), 0x00);
    EXPECT_EQ(b.words_read(&releases), std::vector<uint32_t>{});

    // Big endian splits the words the other way; the view's words stay as answered.
    b.rbuf->endian = 0;
    ASSERT_TRUE(ocd_rbuf_load(b.rbuf, 0x100, words));
    EXPECT_EQ(words[1], 0xa1b2c3d4u);
    EXPECT_EQ(ocd_rbuf_get(b.rbuf, 0x104), 0xa1);
}

TEST(RegisterSnapshot, ReadsTenRegistersThenReleases) {
    Buffer b;
    b.bridge.with_model([](BridgeModel &m) {
        for (int n = 0; n < 8; n++)
            m.regs[n] = 0x100 + n;
        m.regs[8] = 0xcafe;
        m.regs[9] = 0x80 | 0x01 | 0x08; // z and sign
    });
    ocd_regfile regs;
    regs.prevpc = 77;
    get_regfile(b.conn, &regs);
    std::vector<BridgeCommand> cmds = b.bridge.commands();
    std::vector<int> order;
    for (const BridgeCommand &c : cmds)
        order.push_back(c.code == OCD_READREG ? c.arg : -c.code);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 9, 8, -OCD_RELEASE}));
    for (int n = 0; n < 8; n++)
        EXPECT_EQ(regs.r[n], 0x100u + n);
    EXPECT_EQ(regs.tmp, 0xcafeu);
    EXPECT_EQ(regs.z, 1);
    EXPECT_EQ(regs.c, 0);
    EXPECT_EQ(regs.cond, 0);
    EXPECT_EQ(regs.sign, 1);
    EXPECT_EQ(regs.prevpc, 77);
    EXPECT_EQ(regs.known, OCD_KNOWN_ALL);
}

// Registers whose read failed are not known (and keep their old values); after a failed
// release, none is.
TEST(RegisterSnapshot, FailedReadsAreNotKnown) {
    Buffer b;
    b.bridge.with_model([](BridgeModel &m) {
        for (int n = 0; n < 8; n++)
            m.regs[n] = 0x100 + n;
    });
    BridgeWire wire;
    wire.cut_after = 4 * 3 + 2; // r0-r2 whole, r3 cut
    b.bridge.set_wire(wire);
    ocd_regfile regs = {};
    regs.r[5] = 0x55;
    get_regfile(b.conn, &regs);
    EXPECT_EQ(regs.known, 0x7);
    EXPECT_EQ(regs.r[2], 0x102u);
    EXPECT_EQ(regs.r[3], 0u);
    EXPECT_EQ(regs.r[5], 0x55u);

    Buffer unreachable;
    unreachable.bridge.with_model([](BridgeModel &m) { m.release_answer = 0; });
    get_regfile(unreachable.conn, &regs);
    EXPECT_EQ(regs.known, 0);
}

} // namespace
