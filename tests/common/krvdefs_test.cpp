// The instruction tables row for row, their decode API, and the li value rules.
#include "common/krvdefs.h"

#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <iterator>

namespace {

// Checks the library's instruction tables against a second copy written out here, then runs the
// lookups, the encoder and the li functions built on them. The table tests compare row by row, so
// a moved row fails as surely as a changed one. The decode tests go from byte to row and back, and
// from names to bytes. The li tests first fix how a chain of bytes forms a value, then the fewest
// bytes a value needs, and last join both in a round trip. The tests share only constant tables,
// so they can run in any order.
struct OpcodeRow {
    const char *mnemonic;
    int opcode;
    int operandbits;
};

// Rows with three operand bits stand 8 apart, one byte for each operand. The rows with none sit in
// the last slot of such a class: 0x97 is 0x90 + 7, which would otherwise be mul r7. A row with a
// null mnemonic ends the table.
const OpcodeRow kOpcodeRows[KRV_OPCODE_ROWS] = {
    {"cond", 0x00, 3},   {"exg", 0x08, 3},  {"ldbinc", 0x10, 3}, {"stdec", 0x18, 3},
    {"ldinc", 0x20, 3},  {"shr", 0x28, 3},  {"shl", 0x30, 3},    {"ror", 0x38, 3},
    {"stinc", 0x40, 3},  {"mr", 0x48, 3},   {"stbinc", 0x50, 3}, {"stmpdec", 0x58, 3},
    {"ldidx", 0x60, 3},  {"ld", 0x68, 3},   {"mt", 0x70, 3},     {"st", 0x78, 3},
    {"add", 0x80, 3},    {"sub", 0x88, 3},  {"mul", 0x90, 3},    {"and", 0x98, 3},
    {"addt", 0xa0, 3},   {"cmp", 0xa8, 3},  {"or", 0xb0, 3},     {"xor", 0xb8, 3},
    {"li", 0xc0, 6},     {"sgn", 0xb7, 0},  {"ldt", 0xbf, 0},    {"byt", 0x97, 0},
    {"hlf", 0x9f, 0},    {"sig", 0xaf, 0},  {nullptr, 0xff, 0},
};

TEST(KrvdefsTables, OpcodeRowsInOrder) {
    for (int i = 0; i < KRV_OPCODE_ROWS; i++) {
        SCOPED_TRACE(i);
        if (kOpcodeRows[i].mnemonic)
            EXPECT_STREQ(opcodes[i].mnemonic, kOpcodeRows[i].mnemonic);
        else
            EXPECT_EQ(opcodes[i].mnemonic, nullptr);
        EXPECT_EQ(opcodes[i].opcode, kOpcodeRows[i].opcode);
        EXPECT_EQ(opcodes[i].operandbits, kOpcodeRows[i].operandbits);
    }
}

TEST(KrvdefsTables, OperandRowsInOrder) {
    const char *names[] = {"r0",  "r1",  "r2", "r3", "r4",  "r5",  "r6", "r7",
                           "NEX", "SGT", "EQ", "GE", "SLT", "NEQ", "LE", "EX"};
    // Registers and conditions each number from 0, so a value alone does not tell them apart: r2
    // is row 2 and EQ is row 10, yet both have value 2.
    for (int i = 0; i < 16; i++) {
        SCOPED_TRACE(i);
        EXPECT_STREQ(operands[i].name, names[i]);
        EXPECT_EQ(operands[i].value, i & 7);
    }
    // The closing row has no name, and its value lies outside the 0 to 7 of real operands.
    EXPECT_EQ(operands[16].name, nullptr);
    EXPECT_EQ(operands[16].value, 255);
}

// Every operand-form byte finds its class row; the five fixed forms are found only by
// their whole byte, and every li byte by the li row.
TEST(KrvdefsDecode, RowOfEveryByte) {
    const int fixed[] = {0x97, 0x9f, 0xaf, 0xb7, 0xbf};
    for (unsigned b = 0; b < 256; b++) {
        SCOPED_TRACE(b);
        const opcode_def *row = opcode_findbyte(b);
        ASSERT_NE(row, nullptr);
        bool isfixed = std::find(std::begin(fixed), std::end(fixed), (int)b) != std::end(fixed);
        if (b >= 0xc0) {
            EXPECT_STREQ(row->mnemonic, "li");
            EXPECT_EQ(operand_findbyte(b), nullptr);
        } else if (isfixed) {
            EXPECT_EQ(row->opcode, (int)b);
            EXPECT_EQ(row->operandbits, 0);
            EXPECT_EQ(operand_findbyte(b), nullptr);
        } else {
            // Clearing the low three bits gives the class: 0x87 becomes 0x80, the add row.
            EXPECT_EQ(row->opcode, (int)(b & ~7u));
            EXPECT_EQ(row->operandbits, 3);
            // Bytes below 8 belong to cond and take their names from the condition rows; the
            // others index the registers directly, so 0x87 gives operands[7], r7.
            EXPECT_STREQ(operand_findbyte(b), operands[(b < 8 ? KRV_COND_ROWS : 0) + (b & 7)].name);
        }
        // The byte comes back from its row and operand.
        unsigned n = b >= 0xc0 ? (b & KRV_LI_MASK) : (b & 7);
        // A fixed form gets n = 7 here although its row has no operand bits, and must still encode
        // to itself: 0x97 stays 0x97.
        EXPECT_EQ(opcode_encode(row, n), b);
    }
    // One past the largest byte must find nothing rather than wrap to 0 and give cond.
    EXPECT_EQ(opcode_findbyte(256), nullptr);
}

TEST(KrvdefsDecode, MnemonicsAndOperandsByName) {
    struct { const char *mnemonic, *operand; int byte; } cases[] = {
        {"cond", "NEX", 0x00}, {"cond", "EQ", 0x02}, {"cond", "EX", 0x07},
        {"add", "r7", 0x87},   {"addt", "r7", 0xa7}, {"ldbinc", "r2", 0x12},
        {"xor", "r0", 0xb8},   {"byt", nullptr, 0x97}, {"sgn", nullptr, 0xb7},
        {"sig", nullptr, 0xaf}, {"ldt", nullptr, 0xbf}, {"hlf", nullptr, 0x9f},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.mnemonic);
        const opcode_def *row = opcode_findmnemonic(c.mnemonic);
        ASSERT_NE(row, nullptr);
        int n = c.operand ? operand_findname(row, c.operand) : 0;
        // A failed lookup gives -1, which must not reach the unsigned cast below.
        ASSERT_GE(n, 0);
        EXPECT_EQ(opcode_encode(row, (unsigned)n), c.byte);
    }
    // A register is no condition, a condition no register; fixed forms and li take none.
    EXPECT_EQ(operand_findname(opcode_findmnemonic("cond"), "r1"), -1);
    EXPECT_EQ(operand_findname(opcode_findmnemonic("add"), "EQ"), -1);
    EXPECT_EQ(operand_findname(opcode_findmnemonic("byt"), "r0"), -1);
    EXPECT_EQ(operand_findname(opcode_findmnemonic("li"), "r0"), -1);
    EXPECT_EQ(opcode_findmnemonic("ADD"), nullptr);
    EXPECT_EQ(opcode_findmnemonic("nop"), nullptr);
    EXPECT_EQ(opcode_findmnemonic(nullptr), nullptr);
    EXPECT_EQ(opcode_encode(opcode_findmnemonic("li"), 0x3f), 0xff);
}

// Feeds the bytes as a decoder would: the first sets the value and its sign, each later one
// appends six bits. An empty list gives 0.
uint32_t chain_value(std::initializer_list<unsigned> bytes) {
    uint32_t v = 0;
    bool first = true;
    for (unsigned b : bytes) {
        v = first ? li_start(b) : li_continue(v, b);
        first = false;
    }
    return v;
}

TEST(KrvdefsLi, ChainValues) {
    EXPECT_EQ(chain_value({0xdf}), 31u);
    EXPECT_EQ(chain_value({0xe0}), 0xffffffe0u);
    EXPECT_EQ(chain_value({0xff}), 0xffffffffu);
    // 0xc1 starts with 1, then 0xc2 gives 1 * 64 + 2 = 66, or 0x42.
    EXPECT_EQ(chain_value({0xc1, 0xc2}), 0x42u);
    EXPECT_EQ(chain_value({0xff, 0xc0}), (uint32_t)-64);
    EXPECT_EQ(chain_value({0xe0, 0xc0}), (uint32_t)-2048);
    // Five continuations shift the first chunk by 30 bits, so 2 becomes 0x80000000.
    EXPECT_EQ(chain_value({0xc2, 0xc0, 0xc0, 0xc0, 0xc0, 0xc0}), 0x80000000u);
    EXPECT_TRUE(li_is_chunk(0xc0));
    EXPECT_TRUE(li_is_chunk(0xff));
    EXPECT_FALSE(li_is_chunk(0xbf));
}

TEST(KrvdefsLi, FewestBytesAtEveryBoundary) {
    // n bytes hold a signed number of 6n bits: two bytes give 12 bits, -2048 to 2047. The values
    // just outside each range must cost one byte more.
    struct { int64_t lo, hi; int bytes; } ranges[] = {
        {-32, 31, 1},
        {-2048, 2047, 2},
        {-131072, 131071, 3},
        {-8388608, 8388607, 4},
        {-(1 << 29), (1 << 29) - 1, 5},
    };
    for (auto &r : ranges) {
        EXPECT_EQ(li_bytes_for((int32_t)r.lo), r.bytes) << r.lo;
        EXPECT_EQ(li_bytes_for((int32_t)r.hi), r.bytes) << r.hi;
        EXPECT_EQ(li_bytes_for((int32_t)(r.lo - 1)), r.bytes + 1) << r.lo - 1;
        EXPECT_EQ(li_bytes_for((int32_t)(r.hi + 1)), r.bytes + 1) << r.hi + 1;
    }
    EXPECT_EQ(li_bytes_for(INT32_MIN), 6);
    EXPECT_EQ(li_bytes_for(INT32_MAX), 6);
}

// The bytes li_chunk_byte gives for the fewest chunks rebuild the value.
TEST(KrvdefsLi, ChunkBytesRebuildTheValue) {
    const int32_t values[] = {0, 31, -32, 39, -5, -100, 2047, -2049, 1 << 17,
                              INT32_MIN, INT32_MAX, -1, 0x12345678};
    for (int32_t v : values) {
        int n = li_bytes_for(v);
        uint32_t got = 0;
        // Chunk 0 is the least significant, so the loop counts down to produce the bytes in chain
        // order.
        for (int k = n - 1; k >= 0; k--) {
            uint8_t b = li_chunk_byte(v, k);
            ASSERT_TRUE(li_is_chunk(b));
            got = k == n - 1 ? li_start(b) : li_continue(got, b);
        }
        EXPECT_EQ(got, (uint32_t)v) << v;
    }
    // 39 fits in six bits but would set their sign bit, so 0xe7 alone would read as -25. A leading
    // zero chunk, 0xc0, keeps it positive: 0 * 64 + 39.
    EXPECT_EQ(li_chunk_byte(39, 1), 0xc0);
    EXPECT_EQ(li_chunk_byte(39, 0), 0xe7);
}

} // namespace
