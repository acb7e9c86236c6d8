// Object file section records: the written bytes, the reader's rebuild, byte-identical
// round trips, and the reader's refusal of every malformed record.
#include "objlib/section.h"

#include <gtest/gtest.h>
#include <string.h>

#include <memory>

#include "tests/objlib/objtest.h"

namespace {

// Lets unique_ptr own a section. unique_ptr skips the deleter for null, so the null of a refused
// read can be wrapped as well.
struct SectionDeleter {
    void operator()(section *s) const { section_delete(s); }
};
using Section = std::unique_ptr<section, SectionDeleter>;

Bytes record_of(section *s) {
    OutFile out;
    section_outputobj(s, out.get());
    return out.bytes();
}

// The record of a section named text with the bytes 1, 2, 3, a global main at 0 and an
// ldabs reference to foo at 1.
Section example_section() {
    Section s(section_new(nullptr, "text"));
    section_declaresymbol(s.get(), "main", SYMBOL_GLOBAL);
    section_emitbyte(s.get(), 1);
    // Declared between the first and the second byte, which is what gives it cursor 1.
    section_declarereference(s.get(), "foo", SYMBOL_LDABS, 0);
    section_emitbyte(s.get(), 2);
    section_emitbyte(s.get(), 3);
    return s;
}

// Serves as the writer's expected output and as the reader's input, so both are held to fixed
// bytes and not merely to each other.
const Bytes example_record = {
    0x53, 0x45, 0x43, 0x54, 0x04, 0x74, 0x65, 0x78, 0x74, 0x00, 0x00, 0x00, 0x00,
    0x53, 0x59, 0x4D, 0x42,
    0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x6D, 0x61, 0x69, 0x6E,
    0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x03, 0x66, 0x6F, 0x6F,
    0xFF,
    0x42, 0x4E, 0x52, 0x59, 0x03, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03,
};

const Bytes sect_head = {'S', 'E', 'C', 'T'};
const Bytes symb = {'S', 'Y', 'M', 'B'};

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Puts the low byte first whatever the host's byte order: 0x100 becomes 00 01 00 00.
Bytes le32(uint32_t v) {
    return {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)};
}

TEST(SectionObject, WorkedExample) {
    Section s = example_section();
    EXPECT_EQ(record_of(s.get()), example_record);
    section_outputobj(nullptr, stdout);
}

TEST(SectionObject, DataPartWithoutBuffers) {
    Section refs(section_new(nullptr, "r"));
    section_declarereference(refs.get(), "x", SYMBOL_STDREF, 0);
    section_touch(refs.get());
    // An entry is 16 bits of flags, 32 bits of offset, 32 bits of cursor, then a length byte and
    // the name.
    Bytes entry = cat({{0x01, 0x00}, le32(0), le32(0), {1, 'x'}});
    // Without a buffer the data part is the BSS tag and a byte count, with no bytes after it. The
    // count is 0 here, as the section has just a reference. The 0xff ends the entries, and the
    // 0x100 in the flags comes from section_touch.
    EXPECT_EQ(record_of(refs.get()),
              cat({sect_head, {1, 'r'}, le32(0x100), symb, entry, {0xff}, {'B', 'S', 'S', ' '},
                   le32(0)}));
    Section bss(section_new(nullptr, "b"));
    // Declaring common space is enough to set SECTION_BSS on the section. The 64 bytes show up in
    // the final count, while the symbol's own cursor is 0, the start of the space.
    section_declarecommon(bss.get(), "buf", 64, 1);
    EXPECT_EQ(record_of(bss.get()),
              cat({sect_head, {1, 'b'}, le32(SECTION_BSS), symb,
                   {0x08, 0x00}, le32(0), le32(0), {3, 'b', 'u', 'f'}, {0xff},
                   {'B', 'S', 'S', ' '}, le32(64)}));
    // Only the low 16 bits of an entry's flags are stored.
    Section wide(section_new(nullptr, "w"));
    section_addsymbol(wide.get(), symbol_new("z", 0, 0x12340008));
    // The entry starts at byte 14: the tag takes 4 bytes, the name length 1, the name 1, the
    // section flags 4 and the entries tag 4.
    Bytes got = record_of(wide.get());
    EXPECT_EQ(got[14], 0x08);
    EXPECT_EQ(got[15], 0x00);
}

// Reads one record from bytes; the reader must stop exactly at the record's end.
Section read_record(const Bytes &bytes, int objectfile_tag = 0) {
    static int objectfile;
    InFile in(bytes);
    Section s(section_inputobj(objectfile_tag ? &objectfile : nullptr, in.get()));
    // A refused read may stop anywhere, so the position is checked just for a section that was
    // built.
    if (s) {
        EXPECT_EQ(fgetc(in.get()), EOF);
    }
    return s;
}

TEST(SectionObject, ReaderRebuildsTheWorkedExample) {
    Section s = read_record(example_record, 1);
    ASSERT_TRUE(s);
    EXPECT_STREQ(s->name, "text");
    EXPECT_NE(s->objectfile, nullptr);
    // The record has no field for the section's cursor; it comes back from the count of data
    // bytes, 3.
    EXPECT_EQ(s->cursor, 3);
    EXPECT_EQ(s->flags, 0u);
    symbol *main = s->firstsymbol;
    ASSERT_TRUE(main);
    EXPECT_STREQ(main->name, "main");
    EXPECT_EQ(main->flags, (uint32_t)SYMBOL_GLOBAL);
    EXPECT_EQ(main->owner, s.get());
    symbol *foo = main->next;
    ASSERT_TRUE(foo);
    EXPECT_STREQ(foo->name, "foo");
    EXPECT_EQ(foo->flags, (uint32_t)SYMBOL_LDABS);
    EXPECT_EQ(foo->cursor, 1);
    EXPECT_EQ(foo->next, nullptr);
    EXPECT_EQ(s->lastsymbol, foo);
    ASSERT_TRUE(s->firstbuffer);
    EXPECT_EQ(s->firstbuffer->length, 3);
    EXPECT_EQ(s->firstbuffer->data[2], 3);
}

// Every kind of entry and a data part over several buffers survive write, read, write.
TEST(SectionObject, RoundTripIsByteIdentical) {
    Section s(section_new(nullptr, "code"));
    s->flags |= SECTION_CTOR;
    section_declaresymbol(s.get(), "start", SYMBOL_GLOBAL);
    // Asked for but not yet declared. The symbol later gets its place near the end of the section,
    // never stays without one, and the record has to carry both.
    section_getsymbol(s.get(), "later");
    section_getsymbol(s.get(), "never");
    section_declareconstant(s.get(), "k", -7, 0);
    section_declareconstant(s.get(), "K", 0x7fffffff, 1);
    Bytes data(9000);
    for (size_t i = 0; i < data.size(); i++)
        data[i] = (uint8_t)(i * 13 + 1);
    // This run and the next make 4100 + 4900 = 9000 bytes. The alignment between them adds an
    // entry but no bytes, which the cursor check below relies on.
    section_write(s.get(), data.data(), 4100);
    section_declarereference(s.get(), "start", SYMBOL_LDPCREL, -12);
    section_align(s.get(), 8);
    section_declarereference(s.get(), "K", SYMBOL_STDREF, 3);
    section_write(s.get(), data.data() + 4100, 4900);
    section_declaresymbol(s.get(), "later", 0);
    // 255 characters are the most that the one length byte can hold. The reference stands at
    // cursor 9000, right at the end of the data, which is still in range.
    section_declarereference(s.get(), std::string(255, 'n').c_str(), SYMBOL_LDABS, 1);
    section_touch(s.get());

    Bytes first = record_of(s.get());
    Section back = read_record(first);
    ASSERT_TRUE(back);
    EXPECT_EQ(record_of(back.get()), first);
    EXPECT_EQ(back->cursor, 9000);
    int buffers = 0;
    // The reader has to fill each buffer before it starts the next, so just the last may be short.
    for (codebuffer *b = back->firstbuffer; b; b = b->next, buffers++)
        EXPECT_EQ(b->length, b->next ? CODEBUFFER_SIZE : 9000 - 2 * CODEBUFFER_SIZE);
    EXPECT_EQ(buffers, 3);

    // Sections without data, with reserved space, and with one empty buffer.
    Section refs(section_new(nullptr, "refs"));
    section_declarereference(refs.get(), "x", SYMBOL_STDREF, 0);
    Section bss(section_new(nullptr, "bss"));
    section_declarecommon(bss.get(), "buf", 64, 0);
    Section empty(section_new(nullptr, ""));
    section_addbuffer(empty.get());
    for (section *t : {refs.get(), bss.get(), empty.get()}) {
        Bytes bytes = record_of(t);
        Section again = read_record(bytes);
        ASSERT_TRUE(again) << t->name;
        EXPECT_EQ(record_of(again.get()), bytes) << t->name;
    }
}

TEST(SectionObject, RecordsFollowOneAnother) {
    Section a = example_section();
    Section b(section_new(nullptr, "data"));
    section_emitbyte(b.get(), 9);
    Bytes both = cat({record_of(a.get()), record_of(b.get())});
    InFile in(both);
    // Each call must consume exactly one record, or the next would start in the wrong place. The
    // third call finds the end of the file and returns null.
    Section ra(section_inputobj(nullptr, in.get()));
    Section rb(section_inputobj(nullptr, in.get()));
    ASSERT_TRUE(ra);
    ASSERT_TRUE(rb);
    EXPECT_STREQ(ra->name, "text");
    EXPECT_STREQ(rb->name, "data");
    EXPECT_EQ(section_inputobj(nullptr, in.get()), nullptr);
}

// A name longer than its one length byte can tell stops the writer with a report, rather
// than leaving a record that cannot be read back.
TEST(SectionObjectDeathTest, NameTooLongForTheRecord) {
    std::string name(300, 'n');
    Section s(section_new(nullptr, "text"));
    section_declaresymbol(s.get(), name.c_str(), 0);
    // EXPECT_EXIT runs the writer in a child process, so its exit does not end the test run. The
    // anchored pattern admits no other text on stderr. The section's name below meets the same
    // limit as the symbol's here.
    EXPECT_EXIT(record_of(s.get()), testing::ExitedWithCode(1),
                "^Error in \\(null\\) - Text of 300 bytes is too long to store\n$");
    Section t(section_new(nullptr, name.c_str()));
    EXPECT_EXIT(record_of(t.get()), testing::ExitedWithCode(1),
                "^Error in \\(null\\) - Text of 300 bytes is too long to store\n$");
}

TEST(SectionObject, EveryTruncationIsRefused) {
    // The loop stops one short of the full size, so it tries each proper prefix, the empty one
    // included.
    for (size_t n = 0; n < example_record.size(); n++) {
        Bytes cut(example_record.begin(), example_record.begin() + (long)n);
        EXPECT_EQ(read_record(cut), nullptr) << n << " bytes";
    }
    EXPECT_EQ(section_inputobj(nullptr, nullptr), nullptr);
}

TEST(SectionObject, MalformedRecordsAreRefused) {
    // Sound openings that the rows complete with entries, the 0xff and a data part. The two differ
    // in the section flags alone.
    Bytes head = cat({sect_head, {1, 's'}, le32(0), symb});
    Bytes bss_flags = cat({sect_head, {1, 's'}, le32(SECTION_BSS), symb});
    // Builds an entry named e. A negative cursor is stored in two's complement: -1 becomes four
    // 0xff bytes.
    auto entry = [](uint16_t flags, int32_t offset, int32_t cursor) {
        return cat({{(uint8_t)flags, (uint8_t)(flags >> 8)}, le32((uint32_t)offset),
                    le32((uint32_t)cursor), {1, 'e'}});
    };
    const Bytes bnry = {'B', 'N', 'R', 'Y'};
    const Bytes bss = {'B', 'S', 'S', ' '};
    // Rows with a cursor fault hold three data bytes. A reference may stand at 0 to 3, so 4 and -1
    // are refused. Alignments of 0 and 12 fail as they are no powers of two. An alignment counts
    // as one place later than its cursor: at cursor 3 it lies past the data, and at cursor 0 it
    // lies at 1, behind a reference at 2. A data count of 4 or 0xfffffff0 over three bytes has to
    // fail, not give a short section.
    struct {
        const char *what;
        Bytes bytes;
    } cases[] = {
        {"first tag", cat({{'S', 'E', 'C', 'X'}, {1, 's'}, le32(0), symb, {0xff}, bss, le32(0)})},
        {"entries tag", cat({sect_head, {1, 's'}, le32(0), {'S', 'Y', 'M', 'b'}, {0xff}, bss,
                             le32(0)})},
        {"data tag", cat({head, {0xff}, {'B', 'S', 'S', '_'}, le32(0)})},
        {"data past the end", cat({head, {0xff}, bnry, le32(4), {1, 2, 3}})},
        {"huge data count", cat({head, {0xff}, bnry, le32(0xfffffff0), {1, 2, 3}})},
        {"name past the end", cat({sect_head, {9, 's'}})},
        {"entry name past the end", cat({head, {8, 0}, le32(0), le32(0), {5, 'a'}})},
        {"reserved space outside BSS", cat({head, {0xff}, bss, le32(64)})},
        {"reserved space above 2 GiB", cat({bss_flags, {0xff}, bss, le32(0x80000000)})},
        {"reference past the data", cat({head, entry(SYMBOL_LDABS, 0, 4), {0xff}, bnry,
                                         le32(3), {1, 2, 3}})},
        {"reference before the data", cat({head, entry(SYMBOL_STDREF, 0, -1), {0xff}, bnry,
                                           le32(3), {1, 2, 3}})},
        {"alignment of 0", cat({head, entry(SYMBOL_ALIGN, 0, 0), {0xff}, bnry, le32(3),
                                {1, 2, 3}})},
        {"alignment of 12", cat({head, entry(SYMBOL_ALIGN, 12, 0), {0xff}, bnry, le32(3),
                                 {1, 2, 3}})},
        {"alignment past the data", cat({head, entry(SYMBOL_ALIGN, 4, 3), {0xff}, bnry,
                                         le32(3), {1, 2, 3}})},
        {"reference behind the one before", cat({head, entry(SYMBOL_STDREF, 0, 3),
                                                 entry(SYMBOL_LDPCREL, 0, 0), {0xff}, bnry,
                                                 le32(3), {1, 2, 3}})},
        {"alignment behind a reference", cat({head, entry(SYMBOL_LDABS, 0, 2),
                                              entry(SYMBOL_ALIGN, 4, 0), {0xff}, bnry,
                                              le32(3), {1, 2, 3}})},
        // Found by fuzzing: placed as a constant (no bytes) but written as a word.
        {"constant that is a reference", cat({head, entry(SYMBOL_CONSTANT | SYMBOL_STDREF, 0, 0),
                                              {0xff}, bnry, le32(3), {1, 2, 3}})},
    };
    for (auto &c : cases)
        EXPECT_EQ(read_record(c.bytes), nullptr) << c.what;
    // The same shapes with sound values are accepted; symbols keep any cursor, and an
    // alignment at a reference's cursor comes after it.
    EXPECT_TRUE(read_record(cat({head, entry(SYMBOL_ALIGN, 1, -1), entry(SYMBOL_LDABS, 0, 3),
                                 entry(SYMBOL_ALIGN, 4, 2), entry(SYMBOL_STDREF, 0, 3),
                                 entry(SYMBOL_CONSTANT, 0, -99), entry(0, 0, 1),
                                 {0xff}, bnry, le32(3), {1, 2, 3}})));
    // The same 64 bytes were refused above under flags 0; SECTION_BSS is what makes reserved space
    // acceptable.
    EXPECT_TRUE(read_record(cat({bss_flags, {0xff}, bss, le32(64)})));
}

} // namespace
