// Every byte value, run for one step, against the instruction tables: the emulator
// spells its own trace texts, and they must agree with the tables but for a short list
// of known differences, each of which must still occur.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "common/krvdefs.h"
#include "tests/emulator/capture.h"

using krvtest::DebugCapture;
using krvtest::Machine;

namespace {

std::string hex(unsigned v) {
    char buf[16];
    snprintf(buf, sizeof buf, "%x", v);
    return buf;
}

// The text the tables give byte b: mnemonic and operand name.
std::string table_text(unsigned b) {
    if (li_is_chunk(b))
        return std::string("li ") + hex(b & KRV_LI_MASK);
    const char *operand = operand_findbyte(b);
    std::string name = opcode_findbyte(b)->mnemonic;
    return operand ? name + " " + operand : name;
}

// The emulator's text in the table's terms: a register digit N becomes rN.
std::string emulator_text(const std::string &text) {
    size_t space = text.rfind(' ');
    if (space != std::string::npos && space + 2 == text.size() && isdigit(text[space + 1]))
        return text.substr(0, space + 1) + "r" + text[space + 1];
    if (!text.empty() && text.back() == ' ')
        return text.substr(0, text.size() - 1);
    return text;
}

TEST(InstructionSet, EveryByteAgainstTheTables) {
    // Known differences: the emulator's text for them, by the kind of difference.
    std::map<std::string, int> seen;
    for (unsigned b = 0; b < 256; b++) {
        SCOPED_TRACE("byte " + hex(b));
        Machine m(std::vector<uint8_t>{(uint8_t)b});
        DebugCapture cap(4);
        m.run(1);
        std::string log = cap.text();
        std::string head = "0, r7: 0 op: " + hex(b & 0xf8);
        size_t line = log.find("\n\n") + 2;
        ASSERT_EQ(log.compare(line, head.size(), head), 0) << log;
        size_t op = log.find("\tOp: ", line);
        ASSERT_NE(op, std::string::npos);
        size_t comma = log.find(", ", op);
        size_t end = log.find('\n', op);
        std::string operand = log.substr(op + 5, comma - op - 5);
        std::string raw = log.substr(comma + 2, end - comma - 2);
        std::string text = li_is_chunk(b) ? raw : emulator_text(raw);
        std::string want = table_text(b);
        if (b == 0xaf) {
            EXPECT_EQ(want, "sig");
            EXPECT_EQ(text, "cmp r7");
            seen["sig runs as cmp r7"]++;
        } else if (b >= 0x90 && b <= 0x96) {
            EXPECT_EQ(want, "mul r" + std::to_string(b & 7));
            EXPECT_EQ(text, "");
            seen["mul has no text"]++;
        } else if ((b & 0xf8) == 0x28) {
            EXPECT_EQ(text, "shr(l) r" + std::to_string(b & 7));
            EXPECT_EQ(want, "shr r" + std::to_string(b & 7));
            seen["shr names its kind"]++;
        } else if (b < 0x08) {
            unsigned set = b | (b & 2) << 2;
            EXPECT_EQ(raw, "cond " + hex(set) + ", 1");
            EXPECT_EQ(operand, hex(set));
            seen["cond shows test set and state"]++;
        } else {
            EXPECT_EQ(text, want);
            EXPECT_EQ(operand, hex(b));
        }
    }
    EXPECT_EQ(seen["sig runs as cmp r7"], 1);
    EXPECT_EQ(seen["mul has no text"], 7);
    EXPECT_EQ(seen["shr names its kind"], 8);
    EXPECT_EQ(seen["cond shows test set and state"], 8);
}

} // namespace
