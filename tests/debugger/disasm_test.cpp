// The disassembler's texts: li chains with their running value, fixed and operand forms,
// pc-relative targets, and the map symbols that name values.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "debugger/krvocd_disasm.h"
#include "debugger/krvocd_rbuf.h"
#include "objlib/section.h"
#include "objlib/symbol.h"

namespace {

struct DisCase {
    const char *name;
    bool symbols;
    uint32_t address;              // address of the first byte
    std::vector<uint8_t> bytes;    // decoded in order as lines of one pane
    std::vector<std::string> texts;
};

// Names the case in the test log, instead of a dump of its bytes.
void PrintTo(const DisCase &c, std::ostream *os) {
    *os << c.name;
}

class DisTest : public testing::TestWithParam<DisCase> {};

// Symbols in ascending address order, as a map file gives them.
ocd_rbuf *with_symbols() {
    ocd_rbuf *rbuf = ocd_rbuf_new(nullptr);
    section *s = section_new(nullptr, "symboltable");
    const struct {
        const char *name;
        int32_t address;
    } rows[] = {
        {"one", 0x1},
        {"_start", 0x100},
        {"target", 0x111},
        {"a_symbol_name_much_longer_than_the_line", 0x200},
        {"end", 0x10000},
    };
    for (const auto &r : rows)
        section_addsymbol(s, symbol_new(r.name, r.address, 0));
    rbuf->symbols = s;
    return rbuf;
}

TEST_P(DisTest, Texts) {
    const DisCase &c = GetParam();
    ocd_rbuf *rbuf = c.symbols ? with_symbols() : ocd_rbuf_new(nullptr);
    std::vector<std::string> texts;
    for (size_t i = 0; i < c.bytes.size(); i++) {
        disassemble_byte(rbuf, (char)c.bytes[i], (int)(c.address + i), (int)i);
        texts.push_back(disbuf);
    }
    EXPECT_EQ(texts, c.texts);
    ocd_rbuf_delete(rbuf);
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, DisTest,
    testing::Values(
        DisCase{"li_chain", false, 0, {0xc1, 0xc2},
                {"c1  li  1  (0x1, 1)", "c2  li  2  (0x42, 66)"}},
        DisCase{"li_negative_start", false, 0, {0xe0, 0xc0},
                {"e0  li  20  (0xffffffe0, -32)", "c0  li  0  (0xfffff800, -2048)"}},
        DisCase{"li_chain_broken_by_byt", false, 0, {0xc1, 0x97, 0xc2},
                {"c1  li  1  (0x1, 1)", "97  byt", "c2  li  2  (0x2, 2)"}},
        DisCase{"add_r7_after_li", false, 0x100, {0xf6, 0x87},
                {"f6  li  36  (0xfffffff6, -10)", "87  add  r7 (pc+fffffff7)"}},
        DisCase{"addt_r7_forward", false, 0x100, {0xc1, 0xc0, 0xa7},
                {"c1  li  1  (0x1, 1)", "c0  li  0  (0x40, 64)", "a7  addt  r7 (pc+41)"}},
        DisCase{"add_r7_plain", false, 0, {0x48, 0x87},
                {"48  mr  r0", "87  add  r7"}},
        DisCase{"fixed_forms", false, 0, {0x97, 0x9f, 0xaf, 0xb7, 0xbf},
                {"97  byt", "9f  hlf", "af  sig", "b7  sgn", "bf  ldt"}},
        DisCase{"cond_operands", false, 0, {0x00, 0x02, 0x07},
                {"00  cond  NEX", "02  cond  EQ", "07  cond  EX"}},
        DisCase{"r7_operands", false, 0, {0x0f, 0x5f, 0x7f, 0xb0},
                {"0f  exg  r7", "5f  stmpdec  r7", "7f  st  r7", "b0  or  r0"}},
        DisCase{"symbol_names_value", true, 0, {0xc4, 0xc0, 0xc1},
                {"c4  li  4  (0x4, 4)", "c0  li  0  (_start)", "c1  li  1  (0x4001, 16385)"}},
        DisCase{"symbol_names_partial_value", true, 0, {0xc1, 0xc2},
                {"c1  li  1  (one)", "c2  li  2  (0x42, 66)"}},
        DisCase{"symbol_names_target", true, 0x100, {0xcf, 0x87},
                {"cf  li  f  (0xf, 15)", "87  add  r7 (target)"}},
        DisCase{"long_name_cut", true, 0, {0xc8, 0xc0},
                {"c8  li  8  (0x8, 8)", "c0  li  0  (a_symbol_name_much_"}},
        // The map's last symbol names its value like any other.
        DisCase{"last_symbol_names_value", true, 0, {0xd0, 0xc0, 0xc0},
                {"d0  li  10  (0x10, 16)", "c0  li  0  (0x400, 1024)", "c0  li  0  (end)"}}),
    [](const testing::TestParamInfo<DisCase> &tc) { return std::string(tc.param.name); });

// The first line of every redraw starts a chain afresh, whatever came before in memory.
TEST(Disassembler, FirstLineStartsAfresh) {
    disassemble_byte(nullptr, (char)0xc1, 0, 0);
    disassemble_byte(nullptr, (char)0xc2, 1, 0);
    EXPECT_STREQ(disbuf, "c2  li  2  (0x2, 2)");
}

// Every byte value gives a text within the line's bound.
TEST(Disassembler, EveryByteHasText) {
    for (int b = 0; b < 256; b++) {
        disbuf[0] = '\0';
        disassemble_byte(nullptr, (char)b, 0, 0);
        EXPECT_GE(strlen(disbuf), 6u) << b;
        EXPECT_LE(strlen(disbuf), 31u) << b;
    }
}

} // namespace
