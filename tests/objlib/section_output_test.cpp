// Output of placed sections: executable bytes (literal runs, chunk bytes, words, fill),
// their diagnostics, map blocks and dumps.
#include "objlib/krvutil.h"
#include "objlib/section.h"

#include <gtest/gtest.h>

#include <memory>

#include "tests/objlib/objtest.h"

namespace {

struct SectionDeleter {
    void operator()(section *s) const { section_delete(s); }
};
using Section = std::unique_ptr<section, SectionDeleter>;

Bytes exe_of(section *s, int littleendian = 1) {
    OutFile out;
    section_outputexe(s, out.get(), littleendian);
    return out.bytes();
}

// What fn prints on standard output at diagnostic level 1.
template <typename F> std::string diagnostics(F fn) {
    // The level goes up just for fn. The flush moves buffered text into the capture, and the level
    // is back at 0 before the text is returned.
    setdebuglevel(1);
    testing::internal::CaptureStdout();
    fn();
    fflush(stdout);
    setdebuglevel(0);
    return testing::internal::GetCapturedStdout();
}

// Chunk bytes of a value, most significant first, through an ldabs reference to a constant.
TEST(SectionExe, ChunkBytes) {
    // Each output byte is 0xc0 with six bits of the value. 39 is 100111, which gives 0xe7, but
    // alone that would read as negative, as 0xfb does for -5; hence the leading 0xc0. Spare high
    // bits repeat the sign: INT32_MIN over 36 bits starts with 111110, so 0xfe.
    struct {
        int32_t value;
        uint32_t size;
        Bytes bytes;
    } cases[] = {
        {-5, 1, {0xfb}},
        {-100, 2, {0xfe, 0xdc}},
        {39, 2, {0xc0, 0xe7}},
        {-1, 3, {0xff, 0xff, 0xff}},
        {INT32_MIN, 6, {0xfe, 0xc0, 0xc0, 0xc0, 0xc0, 0xc0}},
        {0x12345678, 6, {0xc0, 0xd2, 0xcd, 0xc5, 0xd9, 0xf8}},
    };
    for (auto &c : cases) {
        Section s(section_new(nullptr, "s"));
        section_declareconstant(s.get(), "k", c.value, 0);
        section_declarereference(s.get(), "k", SYMBOL_LDABS, 0);
        // Set by hand in place of symbol lookup and sizing: the writer takes the target and the
        // byte count from the reference. The constant was declared first, the reference last.
        s->lastsymbol->target = s->firstsymbol;
        s->lastsymbol->size = c.size;
        EXPECT_EQ(exe_of(s.get()), c.bytes) << c.value;
    }
}

// The worked relaxation example written out: the displacement 39 in two chunks.
TEST(SectionExe, RelaxedBranch) {
    Section s(section_new(nullptr, "text"));
    section_declarereference(s.get(), "L", SYMBOL_LDPCREL, 0);
    for (int i = 0; i < 40; i++)
        section_emitbyte(s.get(), (uint8_t)i);
    section_declaresymbol(s.get(), "L", 0);
    s->firstsymbol->target = section_findsymbol(s.get(), "L");
    int grew;
    // Sizes depend on addresses and addresses on sizes, so both steps repeat until no reference
    // grows. The displacement counts from one past the reference's end: with two chunks L is at 42
    // and 42 - 3 = 39. With one chunk it is 41 - 2 = 39 as well, too large for six signed bits.
    do {
        grew = section_sizereferences(s.get());
        section_assignaddresses(s.get(), 0);
    } while (grew);
    Bytes want = {0xc0, 0xe7};
    for (int i = 0; i < 40; i++)
        want.push_back((uint8_t)i);
    EXPECT_EQ(exe_of(s.get()), want);
    EXPECT_EQ(want.size(), (size_t)s->cursor + s->refsize);
}

TEST(SectionExe, WordsFillAndOffsets) {
    Section s(section_new(nullptr, "s"));
    section_declareconstant(s.get(), "k", 0x01020304, 0);
    section_declaresymbol(s.get(), "here", 0);
    section_emitbyte(s.get(), 0xaa);
    section_declarereference(s.get(), "here", SYMBOL_STDREF, 0x10);
    section_declarereference(s.get(), "k", SYMBOL_STDREF, 0x10);
    section_emitbyte(s.get(), 0xbb);
    section_align(s.get(), 4);
    section_emitbyte(s.get(), 0xcc);
    symbol *k = s->firstsymbol;
    symbol *here = k->next;
    // The list keeps the order of declaration: k, here, the two word references, then the
    // alignment.
    here->next->target = here;
    here->next->next->target = k;
    // Sizes come before addresses, which are laid out from them. One literal, two words of 4 bytes
    // and another literal make 10 bytes, so the fill runs from 0x20a up to 0x20c. The symbol here
    // is at 0x200, so its word is 0x210.
    section_sizereferences(s.get());
    section_assignaddresses(s.get(), 0x200);
    // 0x200: aa, word here+0x10, word k (no offset), bb at 0x20a, fill to 0x20c, cc.
    EXPECT_EQ(s->lastsymbol->size, 2u);
    EXPECT_EQ(exe_of(s.get(), 1), (Bytes{0xaa, 0x10, 0x02, 0, 0, 4, 3, 2, 1, 0xbb, 0, 0, 0xcc}));
    EXPECT_EQ(exe_of(s.get(), 0), (Bytes{0xaa, 0, 0, 0x02, 0x10, 1, 2, 3, 4, 0xbb, 0, 0, 0xcc}));
}

TEST(SectionExe, WhatIsWrittenAndItsDiagnostics) {
    Section bss(section_new(nullptr, "bss"));
    section_declarecommon(bss.get(), "buf", 16, 1);
    EXPECT_EQ(exe_of(bss.get()), Bytes{});
    EXPECT_EQ(exe_of(nullptr), Bytes{});

    Section empty(section_new(nullptr, "e"));
    EXPECT_EQ(diagnostics([&] { EXPECT_EQ(exe_of(empty.get()), Bytes{}); }), "");

    Section plain(section_new(nullptr, "p"));
    section_declaresymbol(plain.get(), "x", SYMBOL_GLOBAL);
    section_write(plain.get(), "abc", 3);
    plain->address = 0x40;
    EXPECT_EQ(diagnostics([&] { EXPECT_EQ(exe_of(plain.get()), (Bytes{'a', 'b', 'c'})); }),
              "writing 3 bytes @ 40\n");

    // A reference at the very end leaves no final run.
    Section tail(section_new(nullptr, "t"));
    section_declareconstant(tail.get(), "k", 5, 0);
    section_write(tail.get(), "ab", 2);
    section_declarereference(tail.get(), "k", SYMBOL_LDABS, 0);
    section_align(tail.get(), 2);
    // Sizes and target are set by hand. The text ends at 0x12 and the one-byte reference at 0x13,
    // where the alignment follows with no literals between, so a run of 0 bytes is reported. The
    // refaddr of the first is 0x12 + 1 + 1 = 0x14.
    tail->lastsymbol->size = 1;
    symbol *ref = tail->firstsymbol->next;
    ref->target = tail->firstsymbol;
    ref->size = 1;
    tail->address = 0x10;
    EXPECT_EQ(diagnostics([&] { EXPECT_EQ(exe_of(tail.get()), (Bytes{'a', 'b', 0xc5, 0})); }),
              "writing 2 bytes @ 10\n"
              "Outputting ldabs reference k, 1 bytes\n"
              "Target address 5,refaddr 14\n"
              "writing 0 bytes @ 13\n"
              "Outputting alignment reference algn, 1 bytes (refaddr 13)\n");
}

TEST(SectionExe, PcRelativeToAConstantWarns) {
    Section s(section_new(nullptr, "s"));
    section_declareconstant(s.get(), "k", 0x100, 0);
    section_declarereference(s.get(), "k", SYMBOL_LDPCREL, 7);
    symbol *ref = s->lastsymbol;
    ref->target = s->firstsymbol;
    // Two chunks although 13 would fit in one: the writer keeps to the size it is given and leads
    // with 0xc0. The offset 7 plays no part for a constant target.
    ref->size = 2;
    s->address = 0xf0;
    testing::internal::CaptureStderr();
    std::string out = diagnostics([&] {
        // The displacement from 0xf0 + 2 + 1 to the value 0x100 is 13.
        EXPECT_EQ(exe_of(s.get()), (Bytes{0xc0, 0xcd}));
    });
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "*** WARNING: PC-relative reference to a constant symbol.\n");
    EXPECT_EQ(out, "writing 0 bytes @ f0\n"
                   "Outputting ldpcrel reference k, 2 bytes\n"
                   "Target address 100, reference address f3\n");
}

// Literal runs that cross buffer boundaries, with references on and around them.
TEST(SectionExe, RunsAcrossBuffers) {
    Section s(section_new(nullptr, "big"));
    Bytes data(10000);
    for (size_t i = 0; i < data.size(); i++)
        data[i] = (uint8_t)(i * 31 + 7);
    // 4096 twice gives two references with no bytes between them; 0 and 10000 put one before the
    // first byte and one after the last.
    const int32_t at[] = {0, 4095, 4096, 4096, 5000, 8192, 10000};
    Bytes want;
    int32_t done = 0;
    section_declareconstant(s.get(), "k", 0xabcdef, 0);
    // Each round writes the literals up to cursor, then the reference, and builds want in step.
    // Seven words of 4 bytes on top of 10000 literals make the end address 10028.
    for (int32_t cursor : at) {
        section_write(s.get(), data.data() + done, cursor - done);
        want.insert(want.end(), data.begin() + done, data.begin() + cursor);
        done = cursor;
        section_declarereference(s.get(), "k", SYMBOL_STDREF, 0);
        s->lastsymbol->target = s->firstsymbol;
        want.insert(want.end(), {0xef, 0xcd, 0xab, 0x00});
    }
    section_sizereferences(s.get());
    uint32_t end = section_assignaddresses(s.get(), 0);
    Bytes got = exe_of(s.get());
    EXPECT_EQ(got.size(), end);
    EXPECT_EQ(got, want);
}

TEST(SectionMap, Lines) {
    const char *objname = "main.o";
    objectfile_head object = {objname};
    Section s(section_new(&object, "text"));
    section_declaresymbol(s.get(), "start", SYMBOL_GLOBAL);
    section_getsymbol(s.get(), "pending");
    section_declareconstant(s.get(), "limit", 9, 1);
    // A constant that is not global, so it appears in neither map. The global limit does, with
    // address 0 and not its value 9.
    section_declareconstant(s.get(), "mask", 3, 0);
    section_write(s.get(), "abcd", 4);
    section_declaresymbol(s.get(), "loop", 0);
    section_declarereference(s.get(), "loop", SYMBOL_LDPCREL, 0);
    section_align(s.get(), 4);
    // A reference that carries the global bit is listed too, with the address it never gets.
    section_declarereference(s.get(), "start", SYMBOL_STDREF | SYMBOL_GLOBAL, 0);
    section_assignaddresses(s.get(), 0x1000);
    OutFile globals, all;
    // The last argument 0 keeps to entries with the global bit; 1 adds local symbols such as loop.
    // The symbol pending was asked for but never placed, and is listed one below the section's
    // start, at 0xfff.
    section_writemap(s.get(), globals.get(), 0);
    section_writemap(s.get(), all.get(), 1);
    EXPECT_EQ(globals.text(), "0x00001000 Section: main.o,text\n"
                              "0x00001000    start\n"
                              "0x00000000    limit\n"
                              "0x00000000    start\n");
    EXPECT_EQ(all.text(), "0x00001000 Section: main.o,text\n"
                          "0x00001000    start\n"
                          "0x00000fff    pending\n"
                          "0x00000000    limit\n"
                          "0x00001004    loop\n"
                          "0x00000000    start\n");
    // A section without an object file gets a fixed name in the heading, and a null section adds
    // nothing to the map.
    Section internal(section_new(nullptr, "data"));
    internal->address = 0xdeadbeef;
    OutFile map;
    section_writemap(internal.get(), map.get(), 1);
    section_writemap(nullptr, map.get(), 1);
    EXPECT_EQ(map.text(), "0xdeadbeef Section: <internal>,data\n");
}

TEST(SectionDump, Text) {
    Section s(section_new(nullptr, "text"));
    section_declaresymbol(s.get(), "main", SYMBOL_GLOBAL);
    section_write(s.get(), "\x01\xab", 2);
    section_declarereference(s.get(), "foo", SYMBOL_LDABS, -2);
    s->flags |= SECTION_CTOR;
    // With argument 0 an untouched section is not dumped, even at level 1; after section_touch the
    // same call prints.
    EXPECT_EQ(diagnostics([&] { section_dump(s.get(), 0); }), "");
    section_touch(s.get());
    section_assignaddresses(s.get(), 0x30);
    EXPECT_EQ(diagnostics([&] { section_dump(s.get(), 0); }),
              "\nSection: text  :  cursor: 2, CTOR, touched\n"
              "  Address: 30\n"
              "\nSymbols:\n"
              "  SYM: , main, cursor: 0, flags: 8, offset: 0\n"
              "size 0, address 30\n"
              "  REF: , foo, cursor: 2, flags: 2, offset: -2\n"
              "size 0, address 0\n"
              "\nBinary data:\n"
              "01AB\n");
    // Overwriting the flags drops the touched state, so it is the argument 1 that makes the next
    // dump print.
    s->flags = SECTION_BSS | SECTION_DTOR;
    std::string forced = diagnostics([&] { section_dump(s.get(), 1); });
    // The comparison stops after 38 characters, inside the last flag's name; the rest of the dump
    // is left open.
    EXPECT_EQ(forced.substr(0, 38), "\nSection: text  :  cursor: 2, BSS, DTO");
    EXPECT_EQ(diagnostics([&] {
                  section_dump(nullptr, 1);
                  symbol_dump(nullptr);
              }),
              "");
}

} // namespace
