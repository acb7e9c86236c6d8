// Sections and symbols: creation and ownership, the chain walks, lookups by name and by
// cursor, the declarations and their fatal reports, and the appending of bytes.
#include "objlib/codebuffer.h"
#include "objlib/krvutil.h"
#include "objlib/section.h"
#include "objlib/symbol.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Checks the section and symbol model by building chains in two ways. Tests of the walks and
// lookups append raw entries with add, which lets them choose any cursor and flags, while the
// declaration tests go through the section_declare calls and so meet their rules on redefinition
// and BSS. Either way the section takes over its entries and buffers, and the Section pointer
// releases them all with section_delete. What varies is the chain order, the cursor stored in each
// entry and the flags that tell references, constants and labels apart.
struct SectionDeleter {
    void operator()(section *s) const { section_delete(s); }
};
using Section = std::unique_ptr<section, SectionDeleter>;

// Appends an entry with the given cursor and flags and returns it.
symbol *add(section *s, const char *name, int32_t cursor, uint32_t flags) {
    // Ownership passes to the section at section_addsymbol, so callers must not delete the
    // returned entry, and it is valid only while the section lives.
    symbol *e = symbol_new(name, cursor, flags);
    section_addsymbol(s, e);
    return e;
}

TEST(SectionModel, NewCopiesAndDeleteFreesEverything) {
    char name[] = "text";
    int objectfile = 0;
    Section s(section_new(&objectfile, name));
    ASSERT_TRUE(s);
    // Changing the caller's array shows that the section holds its own copy of the name. The
    // object file pointer, by contrast, is stored as given.
    name[0] = 'X';
    EXPECT_STREQ(s->name, "text");
    EXPECT_EQ(s->objectfile, &objectfile);
    EXPECT_EQ(s->cursor, 0);
    EXPECT_EQ(s->flags, 0u);
    EXPECT_EQ(s->firstsymbol, nullptr);
    EXPECT_EQ(s->firstbuffer, nullptr);
    EXPECT_EQ(s->address, 0u);
    EXPECT_EQ(s->refsize, 0u);
    // Entries and buffers are released with the section (the sanitizer build checks).
    add(s.get(), "a", 0, 0);
    add(s.get(), "b", 0, SYMBOL_LDABS);
    // 5000 bytes are more than one buffer holds, so the delete has to walk a chain of buffers and
    // not just free the first.
    for (int i = 0; i < 5000; i++)
        section_emitbyte(s.get(), 1);
    section_delete(nullptr);
    symbol_delete(nullptr);
    section_touch(nullptr);
    section_touch(s.get());
    // Comparing the whole word, not one bit, also shows that adding entries and emitting bytes
    // left no flag behind.
    EXPECT_EQ(s->flags, (uint32_t)SECTION_TOUCHED);
}

// Both walks start after the entry they are given. symbol_nextref stops at references and also at
// alignment entries, since both take up space that is settled late; symbol_nextsymbol passes over
// both kinds, so from e it skips r and reaches y.
TEST(SectionModel, SymbolNewAndChain) {
    Section s(section_new(nullptr, "s"));
    symbol *e = symbol_new("x", 7, SYMBOL_GLOBAL);
    EXPECT_STREQ(e->name, "x");
    EXPECT_EQ(e->cursor, 7);
    EXPECT_EQ(e->flags, (uint32_t)SYMBOL_GLOBAL);
    EXPECT_EQ(e->offset, 0);
    EXPECT_EQ(e->next, nullptr);
    EXPECT_EQ(e->target, nullptr);
    EXPECT_EQ(e->owner, nullptr);
    section_addsymbol(s.get(), e);
    EXPECT_EQ(e->owner, s.get());
    symbol *r = add(s.get(), "x", 8, SYMBOL_STDREF);
    symbol *y = add(s.get(), "y", 8, 0);
    symbol *a = add(s.get(), "algn", 8, SYMBOL_ALIGN);
    EXPECT_EQ(s->firstsymbol, e);
    EXPECT_EQ(s->lastsymbol, a);
    EXPECT_EQ(symbol_nextref(e), r);
    EXPECT_EQ(symbol_nextref(r), a);
    EXPECT_EQ(symbol_nextref(a), nullptr);
    EXPECT_EQ(symbol_nextsymbol(e), y);
    EXPECT_EQ(symbol_nextsymbol(y), nullptr);
    EXPECT_EQ(symbol_nextref(nullptr), nullptr);
    EXPECT_EQ(symbol_nextsymbol(nullptr), nullptr);
    EXPECT_TRUE(symbol_matchname(e, "x"));
    EXPECT_FALSE(symbol_matchname(e, "X"));
    EXPECT_FALSE(symbol_matchname(e, nullptr));
    EXPECT_FALSE(symbol_matchname(nullptr, "x"));
    EXPECT_TRUE(section_matchname(s.get(), "s"));
    EXPECT_FALSE(section_matchname(s.get(), "s "));
    EXPECT_FALSE(section_matchname(nullptr, "s"));
}

// A reference carries the name of what it refers to, so the lookup has to skip it or it would
// return a use instead of a definition. Among definitions the first in the chain wins: the
// constant at 5, not the later label at 6.
TEST(SectionLookup, ByName) {
    Section s(section_new(nullptr, "s"));
    add(s.get(), "foo", 0, SYMBOL_LDPCREL);
    EXPECT_EQ(section_findsymbol(s.get(), "foo"), nullptr);
    symbol *c = add(s.get(), "foo", 5, SYMBOL_CONSTANT);
    add(s.get(), "foo", 6, 0);
    EXPECT_EQ(section_findsymbol(s.get(), "foo"), c);
    EXPECT_EQ(section_findsymbol(s.get(), "bar"), nullptr);
    EXPECT_EQ(section_findsymbol(nullptr, "foo"), nullptr);
}

// A symbol covers the cursors from its own up to the next one, so 9 still belongs to the entry at
// 0. The last entry has nothing after it to close its range, which is why 20 and 1000 find
// nothing.
TEST(SectionLookup, ByCursor) {
    Section empty(section_new(nullptr, "e"));
    EXPECT_EQ(section_findsymbolbycursor(empty.get(), 0), nullptr);
    Section s(section_new(nullptr, "s"));
    symbol *e[4];
    const int32_t cursors[4] = {0, 10, 10, 20};
    // Entry 1 is a reference at the same cursor as label 2; a lookup of 10 must give the label.
    for (int i = 0; i < 4; i++)
        e[i] = add(s.get(), "e", cursors[i], i == 1 ? SYMBOL_STDREF : 0);
    struct {
        int32_t cursor;
        symbol *want;
    } cases[] = {
        {-1, nullptr}, {0, e[0]},  {9, e[0]},        {10, e[2]},
        {15, e[2]},    {19, e[2]}, {20, nullptr},    {1000, nullptr},
    };
    for (auto &c : cases)
        EXPECT_EQ(section_findsymbolbycursor(s.get(), c.cursor), c.want) << c.cursor;
    EXPECT_EQ(section_findsymbolbycursor(nullptr, 0), nullptr);
}

// Locals are passed over, so 8 and 12 still give g although l starts at 8. The reference at 16
// ends the range: 15 finds g, and 16, the last entry's own cursor, finds nothing.
TEST(SectionLookup, GlobalByCursor) {
    Section s(section_new(nullptr, "s"));
    symbol *g = add(s.get(), "g", 0, SYMBOL_GLOBAL);
    add(s.get(), "l", 8, 0);
    add(s.get(), "r", 16, SYMBOL_LDABS);
    struct {
        int32_t cursor;
        symbol *want;
    } cases[] = {{-1, nullptr}, {0, g}, {8, g}, {12, g}, {15, g}, {16, nullptr}, {99, nullptr}};
    for (auto &c : cases)
        EXPECT_EQ(section_findglobalsymbolbycursor(s.get(), c.cursor), c.want) << c.cursor;
    Section locals(section_new(nullptr, "l"));
    add(locals.get(), "a", 0, 0);
    add(locals.get(), "b", 4, 0);
    EXPECT_EQ(section_findglobalsymbolbycursor(locals.get(), 2), nullptr);
    EXPECT_EQ(section_findglobalsymbolbycursor(nullptr, 2), nullptr);
}

// Asking for an unknown name creates an undefined entry with cursor -1, and the later label fills
// in that same entry. Pointers taken before the definition therefore stay good. It also means that
// the chain need not be in cursor order: here the label at cursor 2 comes before the reference at
// cursor 1.
TEST(SectionDeclare, PlaceholderThenLabelKeepsItsPlace) {
    Section s(section_new(nullptr, "s"));
    section_emitbyte(s.get(), 0);
    symbol *p = section_getsymbol(s.get(), "L");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->cursor, -1);
    EXPECT_EQ(p->flags, 0u);
    EXPECT_EQ(p->owner, s.get());
    EXPECT_EQ(section_getsymbol(s.get(), "L"), p);
    section_declarereference(s.get(), "L", SYMBOL_LDPCREL, 3);
    section_emitbyte(s.get(), 0);
    section_declaresymbol(s.get(), "L", SYMBOL_GLOBAL);
    EXPECT_EQ(section_findsymbol(s.get(), "L"), p);
    EXPECT_EQ(p->cursor, 2);
    EXPECT_EQ(p->flags, (uint32_t)SYMBOL_GLOBAL);
    symbol *r = p->next;
    ASSERT_TRUE(r);
    EXPECT_EQ(r->flags, (uint32_t)SYMBOL_LDPCREL);
    EXPECT_EQ(r->cursor, 1);
    EXPECT_EQ(r->offset, 3);
    EXPECT_EQ(s->lastsymbol, r);
    EXPECT_EQ(section_getsymbol(nullptr, "L"), nullptr);
    EXPECT_EQ(section_getsymbol(s.get(), nullptr), nullptr);
    section_declaresymbol(nullptr, "L", 0);
    section_declaresymbol(s.get(), nullptr, 0);
    section_declarereference(s.get(), nullptr, SYMBOL_STDREF, 0);
    // The tail is unchanged, so none of the calls with a null section or name appended an entry.
    EXPECT_EQ(s->lastsymbol, r);
}

// A constant keeps its value in cursor, and declaring it again replaces the value without a fatal
// report, unlike a label. The flags add up instead: k ends with 0x58, the 0x50 seen on m plus the
// 0x08 left by its first declaration as exported.
TEST(SectionDeclare, Constants) {
    Section s(section_new(nullptr, "s"));
    section_declareconstant(s.get(), "k", 5, 1);
    section_declareconstant(s.get(), "k", 9, 0);
    symbol *k = section_findsymbol(s.get(), "k");
    ASSERT_TRUE(k);
    EXPECT_EQ(k->cursor, 9);
    EXPECT_EQ(k->flags, 0x58u);
    // A constant of value -1 looks undefined, so a label may still take the name.
    section_declareconstant(s.get(), "m", -1, 0);
    section_emitbyte(s.get(), 0);
    section_declaresymbol(s.get(), "m", 0);
    symbol *m = section_findsymbol(s.get(), "m");
    EXPECT_EQ(m->cursor, 1);
    // Taking the name as a label with flags 0 moves the cursor to 1 but clears none of the flags
    // the constant had.
    EXPECT_EQ(m->flags, 0x50u);
    section_declareconstant(nullptr, "k", 1, 0);
    section_declareconstant(s.get(), nullptr, 1, 0);
}

TEST(SectionDeclare, CommonAndAlign) {
    Section s(section_new(nullptr, "bss"));
    // A reference emits no byte, so the section can still become BSS afterwards.
    section_declarereference(s.get(), "r", SYMBOL_STDREF, 0);
    section_declarecommon(s.get(), "buf", 64, 1);
    section_declarecommon(s.get(), "tmp", 16, 0);
    EXPECT_EQ(s->flags, (uint32_t)SECTION_BSS);
    // Common symbols reserve room by moving the cursor, 64 + 16 = 80, without any byte being
    // written; tmp starts where buf ends.
    EXPECT_EQ(s->cursor, 80);
    symbol *tmp = section_findsymbol(s.get(), "tmp");
    EXPECT_EQ(tmp->cursor, 64);
    EXPECT_EQ(tmp->flags, (uint32_t)SYMBOL_LOCAL);
    EXPECT_EQ(section_findsymbol(s.get(), "buf")->flags, (uint32_t)SYMBOL_GLOBAL);

    Section t(section_new(nullptr, "t"));
    section_align(t.get(), 4);
    symbol *a = t->lastsymbol;
    EXPECT_STREQ(a->name, "algn");
    // An alignment entry stores the cursor of the last byte before it, one less than the
    // section's: -1 in an empty section, 0 after one byte. Its offset holds the boundary.
    EXPECT_EQ(a->cursor, -1);
    EXPECT_EQ(a->flags, (uint32_t)SYMBOL_ALIGN);
    EXPECT_EQ(a->offset, 4);
    section_emitbyte(t.get(), 0);
    section_align(t.get(), 8);
    EXPECT_EQ(t->lastsymbol->cursor, 0);
    section_align(nullptr, 4);
}

const char mix[] = "Can't mix BSS and code/initialised data in a section.";

// Each statement runs in a child process that is expected to exit with status 1, so the sections
// it leaves undeleted do not matter. No source file or line has been set, hence "(null)" and 0;
// the parentheses are escaped because the text is a regular expression.
TEST(SectionDeclareDeathTest, FatalDeclarations) {
    const std::string line = "^Error in \\(null\\), line 0 - ";
    EXPECT_EXIT(
        {
            section *s = section_new(nullptr, "s");
            section_declaresymbol(s, "L", 0);
            section_declaresymbol(s, "L", 0);
        },
        testing::ExitedWithCode(1), line + "Symbol redefined\n\n$");
    EXPECT_EXIT(
        {
            section *s = section_new(nullptr, "s");
            section_declarecommon(s, "a", 4, 0);
            section_declarecommon(s, "a", 4, 0);
        },
        testing::ExitedWithCode(1), line + "Symbol redefined\n\n$");
    // The ban on mixing is checked from both sides: a load reference or a byte after a common
    // symbol, and, in the last case, a common symbol after a byte.
    EXPECT_EXIT(
        {
            section *s = section_new(nullptr, "s");
            section_declarecommon(s, "a", 4, 0);
            section_declarereference(s, "r", SYMBOL_LDABS, 0);
        },
        testing::ExitedWithCode(1), line + mix + "\n$");
    EXPECT_EXIT(
        {
            section *s = section_new(nullptr, "s");
            section_declarecommon(s, "a", 4, 0);
            section_emitbyte(s, 0);
        },
        testing::ExitedWithCode(1), line + mix + "\n$");
    EXPECT_EXIT(
        {
            section *s = section_new(nullptr, "s");
            section_emitbyte(s, 0);
            section_declarecommon(s, "a", 4, 0);
        },
        testing::ExitedWithCode(1), line + mix + "\n$");
}

TEST(SectionBytes, EmitFillsBuffersInOrder) {
    Section s(section_new(nullptr, "s"));
    section_emitbyte(s.get(), 7);
    ASSERT_TRUE(s->firstbuffer);
    EXPECT_EQ(s->firstbuffer, s->lastbuffer);
    for (int i = 1; i < CODEBUFFER_SIZE; i++)
        section_emitbyte(s.get(), (uint8_t)i);
    // A full buffer stays the last one. A new buffer is linked only when the next byte finds no
    // room, so an exactly filled section has no empty buffer at its end.
    EXPECT_EQ(s->firstbuffer, s->lastbuffer);
    EXPECT_EQ(s->firstbuffer->length, CODEBUFFER_SIZE);
    section_emitbyte(s.get(), 0x55);
    ASSERT_NE(s->firstbuffer, s->lastbuffer);
    EXPECT_EQ(s->firstbuffer->next, s->lastbuffer);
    EXPECT_EQ(s->lastbuffer->length, 1);
    EXPECT_EQ(s->lastbuffer->data[0], 0x55);
    EXPECT_EQ(s->cursor, CODEBUFFER_SIZE + 1);
    section_emitbyte(nullptr, 0);
}

TEST(SectionBytes, WriteSplitsAcrossBuffers) {
    Section s(section_new(nullptr, "s"));
    // A write of no bytes must not touch the data pointer or create a buffer.
    section_write(s.get(), nullptr, 0);
    EXPECT_EQ(s->firstbuffer, nullptr);
    EXPECT_EQ(s->cursor, 0);
    std::vector<uint8_t> bytes(5000);
    // Neighbouring bytes differ, so a split that slips by one byte changes the value checked at
    // data[903].
    for (size_t i = 0; i < bytes.size(); i++)
        bytes[i] = (uint8_t)(i * 7);
    section_write(s.get(), bytes.data(), 5000);
    EXPECT_EQ(s->cursor, 5000);
    ASSERT_TRUE(s->firstbuffer);
    // 5000 bytes split into 4096 and 904, so source byte 4999 lands at 4999 - 4096 = 903. The next
    // byte and the write of three go on in the same buffer, making 908.
    EXPECT_EQ(s->firstbuffer->length, 4096);
    ASSERT_EQ(s->firstbuffer->next, s->lastbuffer);
    EXPECT_EQ(s->lastbuffer->length, 904);
    EXPECT_EQ(s->lastbuffer->data[903], bytes[4999]);
    section_emitbyte(s.get(), 1);
    section_write(s.get(), bytes.data(), 3);
    EXPECT_EQ(s->lastbuffer->length, 908);
    section_write(nullptr, bytes.data(), 3);
}

} // namespace
