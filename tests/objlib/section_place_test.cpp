// Chunk counts, reference sizing and address assignment: the relaxation example, alignment
// fill, the edge cases of first passes, constants and placeholders, and the diagnostics.
#include "objlib/krvutil.h"
#include "objlib/section.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Builds small sections with the declare, emit and align calls, hooks references to their targets
// by hand, and checks the sizes and addresses that come out. Sizing and assignment feed each
// other: section_sizereferences measures with the addresses of the last assignment, and
// section_assignaddresses lays entries out with the sizes of the last sizing, so the relaxation
// tests alternate the two. Chain order matters, since a reference moves only what was appended
// after it. Section owns its section and frees it through section_delete at the end of the scope.
struct SectionDeleter {
    void operator()(section *s) const { section_delete(s); }
};
using Section = std::unique_ptr<section, SectionDeleter>;

void emit(section *s, int count) {
    for (int i = 0; i < count; i++)
        section_emitbyte(s, 0);
}

// The limits follow from six signed bits a chunk: one holds -32 to 31, two hold -2048 to 2047,
// three reach 131071, so 1 << 17 needs a fourth. Both signs are tried because the negative side
// reaches one further: -(1 << 29) fits in five chunks while 1 << 29 needs six.
TEST(Chunks, ConstantChunkCounts) {
    struct {
        int32_t value;
        int chunks;
    } cases[] = {
        {0, 1},          {31, 1},          {-1, 1},         {-32, 1},
        {32, 2},         {-33, 2},         {100, 2},        {-100, 2},
        {2047, 2},       {-2048, 2},       {2048, 3},       {-2049, 3},
        {4096, 3},       {1 << 17, 4},     {1 << 23, 5},    {1 << 29, 6},
        {INT32_MIN, 6},  {INT32_MAX, 6},   {(1 << 29) - 1, 5}, {-(1 << 29), 5},
    };
    for (auto &c : cases)
        EXPECT_EQ(count_constantchunks(c.value), c.chunks) << c.value;
}

// The displacement is taken from base plus the reference's own length, so the length depends on
// itself. From 0x10 to 0x10 + 2050, two chunks leave 2048, one past their reach, so the answer is
// three, although the 2047 then left would fit in two.
TEST(Chunks, DisplacementChunkCounts) {
    struct {
        uint32_t base, target;
        int chunks;
    } cases[] = {
        {1, 41, 2},           // 39 needs two chunks only once the reference is two long
        {1, 33, 1},           // 31 from base + 1
        {1, 34, 2},
        {100, 100 - 31, 1},   // -32 from base + 1
        {100, 100 - 32, 2},
        {0, 0x80000000u, 6},
        {0x10, 0x10 + 2050, 3},
    };
    for (auto &c : cases)
        EXPECT_EQ(count_pcrelchunks(c.base, c.target), c.chunks) << c.base << " " << c.target;
}

// A reference at cursor 0 to L after 40 bytes: 1 byte, then 2, then settled.
TEST(Relaxation, WorkedExample) {
    Section s(section_new(nullptr, "text"));
    section_declarereference(s.get(), "L", SYMBOL_LDPCREL, 0);
    emit(s.get(), 40);
    // The label has to join the chain after the reference, or the reference's size would not move
    // it from 40 to 41 and then 42.
    section_declaresymbol(s.get(), "L", 0);
    symbol *ref = s->firstsymbol;
    symbol *label = section_findsymbol(s.get(), "L");
    ref->target = label;
    struct {
        int grew;
        uint32_t size, label, end;
    } passes[] = {{1, 1, 41, 41}, {1, 2, 42, 42}, {0, 2, 42, 42}};
    // The second sizing sees the label at 41 and grows the reference to two chunks. That moves the
    // label to 42, where two are still enough, so the third sizing returns 0.
    for (auto &p : passes) {
        EXPECT_EQ(section_sizereferences(s.get()), p.grew);
        EXPECT_EQ(ref->size, p.size);
        EXPECT_EQ(section_assignaddresses(s.get(), 0), p.end);
        EXPECT_EQ(label->address, p.label);
        EXPECT_EQ(s->refsize, p.size);
    }
}

TEST(Relaxation, AlignmentFill) {
    struct {
        uint32_t start;
        int bytes;
        int32_t alignment;
        uint32_t fill;
    } cases[] = {{0, 13, 4, 3}, {0, 16, 4, 0}, {3, 10, 4, 3}, {0, 13, 1, 0}, {0, 0, 8, 0},
                 {1, 0, 8, 7}, {0, 1, 0x1000, 0xfff}};
    // The fill depends on the final address, not on the byte count: 10 bytes from address 3 end at
    // 13 and need 3 to reach 16, where 10 bytes from 0 would need 2.
    for (auto &c : cases) {
        Section s(section_new(nullptr, "a"));
        emit(s.get(), c.bytes);
        section_align(s.get(), c.alignment);
        section_declaresymbol(s.get(), "after", 0);
        uint32_t end = section_assignaddresses(s.get(), c.start);
        symbol *a = s->firstsymbol;
        EXPECT_EQ(a->size, c.fill) << c.bytes << " " << c.alignment;
        EXPECT_EQ(section_findsymbol(s.get(), "after")->address, c.start + c.bytes + c.fill);
        EXPECT_EQ(end, c.start + c.bytes + c.fill);
        // Sizing counts the fill of the last assignment and never reports it as growth.
        EXPECT_EQ(section_sizereferences(s.get()), 0);
        EXPECT_EQ(s->refsize, c.fill);
    }
}

TEST(Relaxation, FirstPassesAndTargets) {
    Section s(section_new(nullptr, "s"));
    section_declareconstant(s.get(), "hundred", 100, 0);
    section_declarereference(s.get(), "hundred", SYMBOL_LDABS, 5000);
    section_declarereference(s.get(), "nowhere", SYMBOL_LDPCREL, 0);
    section_declarereference(s.get(), "word", SYMBOL_STDREF, 0);
    symbol *abs = s->firstsymbol->next;
    symbol *untargeted = abs->next;
    symbol *word = untargeted->next;
    abs->target = section_findsymbol(s.get(), "hundred");
    // A first sizing gives both load references one chunk, even though 100 needs two, and the word
    // reference four bytes: 1 + 1 + 4 = 6.
    EXPECT_EQ(section_sizereferences(s.get()), 1);
    EXPECT_EQ(abs->size, 1u);
    EXPECT_EQ(untargeted->size, 1u);
    EXPECT_EQ(word->size, 4u);
    EXPECT_EQ(s->refsize, 6u);
    for (int pass = 0; pass < 3; pass++) {
        section_assignaddresses(s.get(), 0);
        section_sizereferences(s.get());
    }
    // A constant's value alone counts; the offset is not added.
    EXPECT_EQ(abs->size, 2u);
    // Without a target there is nothing to measure, so the reference stays at its first size
    // through the later passes.
    EXPECT_EQ(untargeted->size, 1u);

    Section words(section_new(nullptr, "w"));
    section_declarereference(words.get(), "x", SYMBOL_STDREF, 0);
    section_declarereference(words.get(), "y", SYMBOL_STDREF, 0);
    // Word references have a fixed size, so giving them their four bytes does not count as growth
    // and asks for no further pass.
    EXPECT_EQ(section_sizereferences(words.get()), 0);
    EXPECT_EQ(words->refsize, 8u);
    EXPECT_EQ(section_sizereferences(nullptr), 0);
    EXPECT_EQ(reference_size(nullptr), 0);
}

// An ldpcrel reference measures from its own place, which the references before it move:
// here four bytes of an ldabs reference push a backward branch past one chunk's reach.
TEST(Relaxation, EarlierReferencesMoveTheBase) {
    Section s(section_new(nullptr, "s"));
    section_declareconstant(s.get(), "far", 0x100000, 0);
    section_declaresymbol(s.get(), "top", 0);
    emit(s.get(), 27);
    section_declarereference(s.get(), "far", SYMBOL_LDABS, 0);
    section_declarereference(s.get(), "top", SYMBOL_LDPCREL, 0);
    emit(s.get(), 1);
    symbol *top = s->firstsymbol->next;
    symbol *abs = top->next;
    symbol *rel = abs->next;
    abs->target = s->firstsymbol;
    rel->target = top;
    int passes = 0;
    int grew;
    do {
        grew = section_sizereferences(s.get());
        section_assignaddresses(s.get(), 0x20);
        // The cap turns a relaxation that never settles into a failure instead of a hang.
        ASSERT_LT(++passes, 20);
    } while (grew);
    EXPECT_EQ(abs->size, 4u);
    // With abs at one byte, rel's base is 0x20 + 27 + 2 = 0x3d and the displacement from base + 1
    // is -30, one chunk. With abs at four the base is 0x40 and the displacement -33, so it takes
    // two.
    EXPECT_EQ(rel->size, 2u);
    EXPECT_EQ(top->address, 0x20u);
    EXPECT_EQ(s->refsize, 6u);
}

TEST(Assignment, PlacesSymbolsAndSkipsConstants) {
    Section empty(section_new(nullptr, "e"));
    EXPECT_EQ(section_assignaddresses(empty.get(), 0x400), 0x400u);
    EXPECT_EQ(empty->address, 0x400u);
    EXPECT_EQ(section_assignaddresses(nullptr, 0x1234), 0x1234u);

    Section s(section_new(nullptr, "s"));
    section_getsymbol(s.get(), "undefined");
    section_declaresymbol(s.get(), "a", 0);
    emit(s.get(), 3);
    section_declareconstant(s.get(), "k", 77, 1);
    section_declarereference(s.get(), "a", SYMBOL_STDREF, 0);
    section_declaresymbol(s.get(), "b", 0);
    emit(s.get(), 2);
    symbol *r = section_findsymbol(s.get(), "a")->next->next;
    // No sizing has run here, so the size is set by hand to show that assignment uses whatever
    // size the entry holds.
    r->size = 4;
    EXPECT_EQ(section_assignaddresses(s.get(), 0x100), 0x100u + 5 + 4);
    // A placeholder has cursor -1 and is placed like a label, hence one below the start. The
    // constant k keeps address 0, as its cursor holds a value and not a place.
    EXPECT_EQ(section_findsymbol(s.get(), "undefined")->address, 0xffu);
    EXPECT_EQ(section_findsymbol(s.get(), "a")->address, 0x100u);
    EXPECT_EQ(section_findsymbol(s.get(), "b")->address, 0x100u + 3 + 4);
    EXPECT_EQ(section_findsymbol(s.get(), "k")->address, 0u);
    EXPECT_EQ(s->refsize, 4u);
}

// The level-1 diagnostics of one assignment and one sizing, word for word.
TEST(Assignment, Diagnostics) {
    Section s(section_new(nullptr, "text"));
    section_declareconstant(s.get(), "k", 1, 0);
    section_declaresymbol(s.get(), "top", 0);
    section_declarereference(s.get(), "top", SYMBOL_LDPCREL, 0);
    emit(s.get(), 2);
    section_align(s.get(), 4);
    s->firstsymbol->next->next->target = s->firstsymbol->next;
    s->firstsymbol->next->next->size = 1;
    // The level goes up only after the section is built, so the captured text holds just the two
    // calls below.
    setdebuglevel(1);
    testing::internal::CaptureStdout();
    section_assignaddresses(s.get(), 0x10);
    section_sizereferences(s.get());
    fflush(stdout);
    setdebuglevel(0);
    // Numbers are in hexadecimal. The alignment entry sits at cursor 1, one less than the two
    // bytes emitted, so its address is 0x10 + 1 + 1 plus the one byte of the reference: 0x13,
    // filled by 1 to 0x14. The base 11 already counts the reference's own byte.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Assign address 10 to text\n"
              "sym: top, cursor 0\n"
              "  Assigning address 10 to symbol top\n"
              "sym: top, cursor 0\n"
              "  (adding ref top [cursor 0], size 1 to offset 0, making 1)\n"
              "sym: algn, cursor 1\n"
              "Aligning 13 to 4 byte boundary\n"
              "  -> 14 (1)\n"
              "Reference top, cursor 0, address 11\n"
              "Counting displacement from 11 to 10\n");
}

} // namespace
