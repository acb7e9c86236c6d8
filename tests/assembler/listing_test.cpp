// The listing: offsets, bytes and references as the sections received them, with the
// lines of an include and of a macro expansion where they are used.
#include <gtest/gtest.h>

#include <string>

#include "tests/assembler/asmtest.h"

namespace {

// Assembles a small program held in memory and compares its entire listing with a fixed text,
// spaces included. The source goes through a constant, an include, a macro use and three sections
// in turn, so that one listing shows how file and section headings alternate with numbered lines.
// The macro's lines appear twice: without offsets where it is defined, then with a plus sign,
// their own line numbers and the arguments filled in where it is used.
TEST(Listing, IncludesExpansionsAndSections) {
    asmtest::Files files = {
        {"main.s", "; A listing\n"
                   "UART = 0xffffffc0\n"
                   "start:  ldi UART\n"
                   "        br start\n"
                   "        .include \"inc.s\"\n"
                   "        .macro put reg, v\n"
                   ".again: ldi v\n"
                   "        st reg\n"
                   "        .endm\n"
                   "        put r1, 'A'\n"
                   "        .section data\n"
                   "text:   .asciz \"Korvane listing\\n\"\n"
                   "        .word text+2, 7\n"
                   "        .align 4\n"
                   "        .space 12, 0xff\n"
                   "        .bss buffers\n"
                   "buf:    .space 64\n"},
        {"inc.s", "here:   byt\n"
                  "        ldi 0x12345678\n"},
    };
    // Filled in by object_of through the pointer; the object it returns is not needed here.
    std::string listing;
    asmtest::object_of(files, &listing);
    // References in angle brackets take no room in the offsets: br start at 2 advances by its byte
    // 87 alone, so the included file begins at 3. In the same way the two words and the alignment
    // leave the offset at 0x11, which is the 16 characters of the text plus its zero byte. Loaded
    // values are split into six-bit chunks: 'A' is 65, or 1 * 64 + 1, hence c1 c1.
    EXPECT_EQ(listing,
              "== main.s\n"
              "     1                                      ; A listing\n"
              "== section text\n"
              "     2            = 0xffffffc0              UART = 0xffffffc0\n"
              "     3  00000000  ff c0                     start:  ldi UART\n"
              "     4  00000002  <ldpcrel start> 87                br start\n"
              "     5                                              .include \"inc.s\"\n"
              "== inc.s\n"
              "     1  00000003  97                        here:   byt\n"
              "     2  00000004  d2 cd c5 d9 f8                    ldi 0x12345678\n"
              "== main.s\n"
              "     6                                              .macro put reg, v\n"
              "     7                                      .again: ldi v\n"
              "     8                                              st reg\n"
              "     9                                              .endm\n"
              "    10                                              put r1, 'A'\n"
              "     7+ 00000009  c1 c1                     .again: ldi 'A'\n"
              "     8+ 0000000b  79                                st r1\n"
              "== section data\n"
              "    11                                              .section data\n"
              "    12  00000000  4b 6f 72 76 61 6e 65 20   text:   .asciz \"Korvane listing\\n\"\n"
              "        00000008  6c 69 73 74 69 6e 67 0a\n"
              "        00000010  00\n"
              "    13  00000011  <word text+2> <word 0x7>          .word text+2, 7\n"
              "    14  00000011  <align 4>                         .align 4\n"
              "    15  00000011  ff*12                             .space 12, 0xff\n"
              "== section buffers\n"
              "    16                                              .bss buffers\n"
              "    17  00000000  <64 reserved>             buf:    .space 64\n");
}

} // namespace
