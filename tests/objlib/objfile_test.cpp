// Object files: the header's bytes, a round trip of several sections, and the reader's
// refusal of whatever is not a whole object file.
#include "objlib/objfile.h"

#include <gtest/gtest.h>

#include "tests/objlib/objtest.h"

namespace {

// Two sections, text (bytes and a global label) and bss (reserved space), chained.
section *two_sections() {
    section *text = section_new(nullptr, "text");
    section_declaresymbol(text, "_start", SYMBOL_GLOBAL);
    section_emitbyte(text, 0x01);
    // The reference follows one byte, so its cursor is 1, and it names a symbol that lives in the
    // other section.
    section_declarereference(text, "buf", SYMBOL_LDABS, 0);
    section *bss = section_new(nullptr, "bss");
    bss->flags = SECTION_BSS;
    section_declaresymbol(bss, "buf", SYMBOL_GLOBAL);
    section_declarecommon(bss, "pad", 16, 0);
    text->next = bss;
    return text;
}

// Writes the whole chain that starts at first; null stands for a chain of no sections.
Bytes file_of(section *first) {
    OutFile out;
    objfile_write(first, out.get());
    return out.bytes();
}

TEST(Objfile, HeaderThenRecordsAndBack) {
    section *first = two_sections();
    Bytes bytes = file_of(first);
    ASSERT_GE(bytes.size(), (size_t)OBJFILE_HEADER_SIZE);
    // Four letters, then the version 1 and the section count 2, each as 32 bits with the low byte
    // first.
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 12),
              (Bytes{'K', 'R', 'V', 'O', 1, 0, 0, 0, 2, 0, 0, 0}));
    OutFile records;
    section_outputobj(first, records.get());
    section_outputobj(first->next, records.get());
    EXPECT_EQ(Bytes(bytes.begin() + 12, bytes.end()), records.bytes());

    InFile in(bytes);
    // Starts as a non-null text, so the null checked below shows that the reader cleared it on
    // success.
    const char *why = "unset";
    int owner = 0;
    section *back = objfile_read(&owner, in.get(), &why);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(why, nullptr);
    ASSERT_NE(back->next, nullptr);
    EXPECT_EQ(back->next->next, nullptr);
    EXPECT_STREQ(back->name, "text");
    EXPECT_STREQ(back->next->name, "bss");
    EXPECT_EQ(back->objectfile, &owner);
    EXPECT_EQ(file_of(back), bytes);
    objfile_free(back);
    objfile_free(first);
}

TEST(Objfile, EmptyFileOfNoSections) {
    Bytes bytes = file_of(nullptr);
    EXPECT_EQ(bytes, (Bytes{'K', 'R', 'V', 'O', 1, 0, 0, 0, 0, 0, 0, 0}));
    InFile in(bytes);
    const char *why = "unset";
    // Null is the right answer here too, since a file with a count of 0 has no first section. A
    // null why is what tells this from a refusal.
    EXPECT_EQ(objfile_read(nullptr, in.get(), &why), nullptr);
    EXPECT_EQ(why, nullptr);
}

TEST(Objfile, RefusesWhatIsNoWholeObjectFile) {
    section *first = two_sections();
    Bytes good = file_of(first);
    objfile_free(first);
    // Each copy differs from the good file in one byte, or by one byte added. The count at byte 8
    // goes from 2 to 3, so the reader looks for a third record where the file has ended.
    Bytes badmagic = good, badversion = good, morecount = good, trailing = good;
    badmagic[3] = 'X';
    badversion[4] = 2;
    morecount[8] = 3;
    trailing.push_back(0);
    struct { const char *what; Bytes bytes; const char *why; } cases[] = {
        {"empty", {}, OBJFILE_NOT_OBJECT},
        {"header cut", Bytes(good.begin(), good.begin() + 10), OBJFILE_NOT_OBJECT},
        {"bad magic", badmagic, OBJFILE_NOT_OBJECT},
        {"bad version", badversion, OBJFILE_BAD_VERSION},
        {"record cut", Bytes(good.begin(), good.end() - 1), OBJFILE_BAD_RECORD},
        {"count past the records", morecount, OBJFILE_BAD_RECORD},
        {"bytes after the records", trailing, OBJFILE_TRAILING},
        {"a bare record", Bytes(good.begin() + 12, good.end()), OBJFILE_NOT_OBJECT},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        InFile in(c.bytes);
        const char *why = nullptr;
        EXPECT_EQ(objfile_read(nullptr, in.get(), &why), nullptr);
        // Compares the pointers, not the text, so the reader has to hand back the OBJFILE_ reason
        // itself.
        EXPECT_EQ(why, c.why);
    }
}

} // namespace
