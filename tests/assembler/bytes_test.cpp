// Source lines and the bytes they give, assembled, written as an object file, read back
// and linked at address 0.
#include <gtest/gtest.h>

#include <string>

#include "tests/assembler/asmtest.h"

namespace {

using asmtest::hex;
using asmtest::image_of;

// The members point at string literals, so copies of a case stay valid for the whole run.
struct Case {
    // Becomes the last part of the test's name, so it must be unique and hold only letters, digits
    // and underscores.
    const char *name;
    // Lines are separated by \n and the last one needs none. A backslash meant for the assembler
    // is doubled here, as in '\\n'.
    const char *source;
    const char *bytes;
};

// Names the case in the test log, instead of a dump of its bytes.
void PrintTo(const Case &c, std::ostream *os) {
    *os << c.name;
}

// The fixture keeps no state: each case builds its image from nothing. asmtest::Bytes is not
// imported above, so the name is free here.
class Bytes : public testing::TestWithParam<Case> {};

// A linker read error arrives as an exception from image_of, which the framework reports as a
// failure of that case alone.
TEST_P(Bytes, Assemble) {
    const Case &c = GetParam();
    // Whole vectors are compared, so a missing or an extra trailing byte fails as well as a wrong
    // one.
    EXPECT_EQ(image_of(c.source), hex(c.bytes)) << c.source;
}

// A li byte is c0 plus six bits; the first chunk is sign-extended and each later one shifts in six
// more. So 31 fits in df, while 32 needs c0 e0, as e0 alone means -32. In branches_relax, end is
// at 43 and the first branch ends at 3: the displacement 40 exceeds 31 and takes c0 e8 before the
// add, 87. The way back runs from 46 to 0: ff d2 is -64 + 18 = -46. In bss_first the 16 reserved
// bytes add nothing to the image, and b and c both land at 2, just past the text.
const Case cases[] = {
    // Instructions as the tables name them; li with a raw chunk.
    {"fixed_forms", "byt\nhlf\nsig\nsgn\nldt", "97 9f af b7 bf"},
    {"operand_forms", "cond EQ\ncond EX\nexg r7\nldbinc r2\nadd r7\nmul r6\nxor r0\nstmpdec r5",
     "02 07 0f 12 87 96 b8 5d"},
    {"conditions", "cond NEX\ncond SGT\ncond GE\ncond SLT\ncond NEQ\ncond LE", "00 01 03 04 05 06"},
    {"li_chunks", "li 0\nli 63\nli -1\nli -32\nli 0x1f", "c0 ff ff e0 df"},
    {"label_and_statement", "x: y: mt r3 ; two labels, then an instruction", "73"},

    // ldi: the shortest chain at each boundary of the chunk counts.
    {"ldi_one_chunk", "ldi 31\nldi -32\nldi 0\nldi 0xffffffff", "df e0 c0 ff"},
    {"ldi_two_chunks", "ldi 32\nldi -33\nldi 2047\nldi -2048", "c0 e0 ff df df ff e0 c0"},
    {"ldi_three_chunks", "ldi 2048\nldi -131072", "c0 e0 c0 e0 c0 c0"},
    {"ldi_six_chunks", "ldi 0x80000000\nldi 0x7fffffff",
     "fe c0 c0 c0 c0 c0 c1 ff ff ff ff ff"},

    // Numbers and expressions.
    {"number_forms", "ldi 0b101\nldi 'A'\nldi '\\n'\nldi '\\''\nldi 010\nldi 0X1f",
     "c5 c1 c1 ca c0 e7 ca df"},
    {"char_escapes", "ldi '\\\\'\nldi '\\0'\nldi '\\0101'\nldi ';'", "c1 dc c0 c1 c1 c0 fb"},
    {"precedence", "ldi 1+2*3\nldi (1+2)*3\nldi 1<<4|1\nldi 6^3&1\nldi 1+8>>2", "c7 c9 d1 c7 c2"},
    {"unary_and_division", "ldi ~0\nldi -7/2\nldi -(3-5)\nldi +4\nldi 0x80000000>>28",
     "ff fd c2 c4 c8"},
    {"wide_intermediates", "ldi (0xffffffff+1)>>4\nldi 0xfffffff0 & ~0xff", "d0 c0 c0 c0 c0 fc c0"},

    // Data.
    {"bytes_halves_words", ".byte 1, 255, -128\n.half 0x1234, -1\n.word 0x12345678, -2",
     "01 ff 80 34 12 ff ff 78 56 34 12 fe ff ff ff"},
    {"texts", ".ascii \"a\\tb\\n\"\n.asciz \"\\\\\\\"\"\n.ascii \"\\q\\%\\?\", \"\"",
     "61 09 62 0a 5c 22 00 5c 71 25 3f"},
    {"text_octal_escapes", ".ascii \"x\\0y\\012\\0101\\0\"", "78 00 79 0a 41 00"},
    {"space_and_align", ".byte 1\n.align 4\n.byte 2\n.space 3, 0xee\n.space 2\n.align 1",
     "01 00 00 00 02 ee ee ee 00 00"},
    {"constants", "K = 3\n.equ L, K*2\nldi L\n.byte K", "c6 03"},
    {"constant_after_use", "ldi K\n.word K\nK = 100", "c1 e4 64 00 00 00"},

    // References the linker sizes.
    {"branches_relax", "start: br end\n.space 40\nend: br start",
     "c0 e8 87 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
     "00 00 00 00 00 00 00 00 00 00 00 00 00 00 ff d2 87"},
    {"address_loads", "lda x\nldpcrel x\nmr r1\nx: .byte 5", "c2 a7 c0 49 05"},
    {"absolute_load", "ldi x + 2\n.space 3\nx:", "c6 00 00 00"},
    {"words_of_labels", ".word x\nx: .word x+4, x-4", "04 00 00 00 08 00 00 00 00 00 00 00"},

    // Macros and local labels.
    {"macro_params", ".macro inc reg, by\nldi by\nadd reg\n.endm\ninc r1, 5\ninc r2, -1",
     "c5 81 ff 82"},
    {"macro_local_labels", ".macro spin\n.l: br .l\n.endm\nspin\nspin", "fe 87 fe 87"},
    {"macro_argument_label", ".macro go to\nbr to\n.endm\na: go .x\n.x: cond EX", "c0 87 07"},
    {"local_label_scopes", "a: br .x\n.x: cond EX\nb: br .x\n.x: cond NEX\nbr a.x",
     "c0 87 07 c0 87 00 fa 87"},
    {"macro_in_macro", ".macro one\nli 1\n.endm\n.macro two\none\none\n.endm\ntwo", "c1 c1"},

    // Sections: placed in order of first use, BSS last.
    {"label_of_another_section", "lda d\n.section data\nd: .byte 1", "c0 a7 01"},
    {"sections", ".section data\nd: .byte 9\n.section text\nldi 1\n.section data\n.byte 8",
     "09 08 c1"},
    {"bss_first", ".bss buf\nb: .space 16\n.section text\nldi b\nldi c\nc:", "c2 c2"},
};

// A new row in the table is enough to add a test; nothing here changes.
INSTANTIATE_TEST_SUITE_P(Source, Bytes, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case> &param) {
                             // Without this function the tests would be numbered; with it a case
                             // can be filtered by name, as in Source/Bytes.Assemble/li_chunks.
                             return std::string(param.param.name);
                         });

} // namespace
