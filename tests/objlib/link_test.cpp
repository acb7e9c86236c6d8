// The link module: object files read whole, placement order, binding across sections and
// files, relaxation to a fixed point across files, the link errors, and linked images
// checked by decoding their bytes with the instruction tables.
#include "objlib/link.h"

#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "common/krvdefs.h"
#include "objlib/krvutil.h"
#include "objlib/objfile.h"
#include "tests/objlib/objtest.h"
#include "tests/support/greeting.h"

namespace {

// Owns a chain of sections built in memory, without object file.
class Sections {
public:
    ~Sections() { objfile_free(first_); }
    section *add(const char *name) {
        section *s = section_new(nullptr, name);
        if (last_)
            last_->next = s;
        else
            first_ = s;
        last_ = s;
        return s;
    }
    void adopt(section *chain) {
        first_ = chain;
        for (last_ = chain; last_->next; last_ = last_->next) {
        }
    }
    section *first() { return first_; }

private:
    section *first_ = nullptr;
    section *last_ = nullptr;
};

// A link of object files. Each file is built as sections in memory, written as a whole
// object file and read back through the linker, as krvld reads it.
class Link {
public:
    Link() : l_(linker_new()) {}
    ~Link() { linker_delete(l_); }
    Link(const Link &) = delete;
    Link &operator=(const Link &) = delete;

    void file(const char *name, std::vector<section *> sections) {
        for (size_t i = 0; i + 1 < sections.size(); i++)
            sections[i]->next = sections[i + 1];
        section *first = sections.empty() ? nullptr : sections[0];
        OutFile out;
        objfile_write(first, out.get());
        objfile_free(first);
        InFile in(out.bytes());
        ASSERT_EQ(linker_readobject(l_, name, in.get()), nullptr) << name;
    }
    linker *get() { return l_; }
    section *first() { return l_->firstsection; }
    section *find(const char *file, const char *name) {
        for (section *s = first(); s; s = s->next)
            if (strcmp(link_filename(s), file) == 0 && strcmp(s->name, name) == 0)
                return s;
        return nullptr;
    }
    // Binds, orders and places from start, as krvld does; the end of the placement.
    uint32_t place(uint32_t start = 0) {
        link_resolve(first());
        linker_order(l_);
        uint32_t end = 0;
        link_place(first(), start, &end);
        return end;
    }

private:
    linker *l_;
};

// One decoded instruction: a whole li chain becomes "li VALUE".
struct Op {
    uint32_t address;
    std::string text;
    uint32_t value;
};

std::string name_of(uint8_t b) {
    const char *operand = operand_findbyte(b);
    std::string name = opcode_findbyte(b)->mnemonic;
    return operand ? name + " " + operand : name;
}

std::vector<Op> decode(const Bytes &image, size_t count) {
    std::vector<Op> ops;
    for (size_t i = 0; i < count && i < image.size();) {
        uint8_t b = image[i];
        if (li_is_chunk(b)) {
            Op op = {(uint32_t)i, "li", li_start(b)};
            for (i++; i < count && li_is_chunk(image[i]); i++)
                op.value = li_continue(op.value, image[i]);
            ops.push_back(op);
        } else {
            ops.push_back({(uint32_t)i, name_of(b), 0});
            i++;
        }
    }
    return ops;
}

Bytes image_of(section *sections, int littleendian = 1) {
    OutFile out;
    link_writeexe(sections, out.get(), littleendian);
    return out.bytes();
}

std::string map_of(section *sections, int locals) {
    OutFile out;
    link_writemap(sections, out.get(), locals);
    return out.text();
}

section *with_bytes(const char *name, int count) {
    section *s = section_new(nullptr, name);
    for (int i = 0; i < count; i++)
        section_emitbyte(s, 0x70);
    return s;
}

TEST(Link, GreetingImageDecodes) {
    Sections list;
    list.adopt(greeting_sections("Hi!"));
    link_resolve(list.first());
    uint32_t end = 0;
    EXPECT_EQ(link_place(list.first(), 0, &end), 3);
    Bytes image = image_of(list.first());
    ASSERT_EQ(image.size(), end);
    section *data = list.first()->next;
    std::vector<Op> ops = decode(image, data->address);
    std::vector<std::string> texts;
    for (const Op &op : ops)
        texts.push_back(op.text == "li" ? "li " + std::to_string((int32_t)op.value) : op.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"li -64", "mr r1", "li 13", "mr r2", "ldbinc r2",
                                               "cond EQ", "li 3", "add r7", "st r1", "li -7",
                                               "add r7", "cond NEX"}));
    EXPECT_EQ(Bytes(image.begin() + data->address, image.end()), (Bytes{'H', 'i', '!', 0}));
    EXPECT_EQ(map_of(list.first(), 1), "0x00000000 Section: <internal>,text\n"
                                        "0x00000000    start\n"
                                        "0x00000005    next\n"
                                        "0x0000000c    done\n"
                                        "0x0000000d Section: <internal>,data\n"
                                        "0x0000000d    greeting\n");
    EXPECT_EQ(map_of(list.first(), 0), "0x00000000 Section: <internal>,text\n"
                                        "0x00000000    start\n"
                                        "0x0000000d Section: <internal>,data\n"
                                        "0x0000000d    greeting\n");
}

// Own section first, then another section of the same file, then a global of any file.
// Locals of other files and placeholders never bind.
TEST(Link, BindsOwnSectionThenOwnFileThenGlobals) {
    Link link;
    section *text = section_new(nullptr, "text");
    section_getsymbol(text, "glob");
    section_declaresymbol(text, "own", 0);
    const char *refs[] = {"own", "sib", "glob", "k"};
    for (const char *name : refs)
        section_declarereference(text, name, SYMBOL_STDREF, 0);
    section *data = section_new(nullptr, "data");
    section_declaresymbol(data, "own", 0);
    section_declaresymbol(data, "sib", 0);
    link.file("a.o", {text, data});

    section *btext = section_new(nullptr, "text");
    section_declaresymbol(btext, "own", SYMBOL_GLOBAL);
    section_declaresymbol(btext, "sib", SYMBOL_GLOBAL);
    section_declaresymbol(btext, "glob", SYMBOL_GLOBAL);
    section_declareconstant(btext, "k", 7, 1);
    link.file("b.o", {btext});
    section *ctext = section_new(nullptr, "text");
    section_declaresymbol(ctext, "glob", 0);
    link.file("c.o", {ctext});

    link_resolve(link.first());
    section *a = link.find("a.o", "text");
    section *b = link.find("b.o", "text");
    const section *want[] = {a, link.find("a.o", "data"), b, b};
    symbol *r = symbol_nextref(a->firstsymbol);
    for (int i = 0; i < 4; i++, r = symbol_nextref(r)) {
        ASSERT_NE(r, nullptr);
        ASSERT_NE(r->target, nullptr) << refs[i];
        EXPECT_EQ(r->target->owner, want[i]) << refs[i];
        EXPECT_STREQ(r->target->name, refs[i]);
    }
}

// Sections built in memory have no object file; they all count as one.
TEST(Link, SectionsWithoutFileAreOneFile) {
    Sections list;
    section *a = list.add("a");
    section *b = list.add("b");
    section *c = list.add("c");
    section_declarereference(a, "shared", SYMBOL_STDREF, 0);
    section_declarereference(a, "k", SYMBOL_LDABS, 0);
    section_align(a, 4);
    section_declaresymbol(b, "shared", 0);
    section_declaresymbol(c, "shared", SYMBOL_GLOBAL);
    section_declareconstant(c, "k", 3, 0);
    link_resolve(list.first());
    symbol *r = a->firstsymbol;
    EXPECT_EQ(r->target, section_findsymbol(b, "shared"));
    r = symbol_nextref(r);
    EXPECT_EQ(r->target, section_findsymbol(c, "k"));
    EXPECT_EQ(symbol_nextref(r)->target, nullptr);
}

// Same-name sections from several files go together in file order, the names in order
// of first appearance, BSS sections after all others; BSS takes addresses, no bytes.
TEST(Link, PlacesSameNamesTogetherAndBssLast) {
    Link link;
    section *abss = section_new(nullptr, "bss");
    section_declarecommon(abss, "abuf", 16, 1);
    link.file("a.o", {with_bytes("text", 3), abss, with_bytes("data", 2)});
    section *bbss = section_new(nullptr, "bss");
    section_declarecommon(bbss, "bbuf", 8, 1);
    section *zero = section_new(nullptr, "zero");
    section_declarecommon(zero, "z", 4, 1);
    link.file("b.o", {with_bytes("data", 5), zero, with_bytes("text", 7), bbss});
    link.file("c.o", {with_bytes("rodata", 1), with_bytes("text", 11)});
    uint32_t end = link.place(0x100);

    std::string lines;
    for (section *s = link.first(); s; s = s->next) {
        char line[64];
        snprintf(line, sizeof line, "%s,%s@%x ", link_filename(s), s->name, s->address);
        lines += line;
    }
    EXPECT_EQ(lines, "a.o,text@100 b.o,text@103 c.o,text@10a a.o,data@115 b.o,data@117 "
                     "c.o,rodata@11c a.o,bss@11d b.o,bss@12d b.o,zero@135 ");
    EXPECT_EQ(end, 0x139u);
    EXPECT_EQ(image_of(link.first()).size(), 0x11du - 0x100);
    EXPECT_EQ(map_of(link.first(), 0).find("0x00000100 Section: a.o,text\n"), 0u);
}

// A section list placed without the order, a BSS section between two others: the image
// keeps its room, so the later bytes still land at their addresses.
TEST(Link, ImageKeepsRoomOfBssBetweenSections) {
    Sections list;
    section_write(list.add("code"), "ab", 2);
    section *bss = list.add("bss");
    section_declarecommon(bss, "buf", 3, 0);
    section *data = list.add("data");
    section_declaresymbol(data, "here", 0);
    section_write(data, "cd", 2);
    uint32_t end = 0;
    link_place(list.first(), 0x40, &end);
    EXPECT_EQ(image_of(list.first()), (Bytes{'a', 'b', 0, 0, 0, 'c', 'd'}));
    EXPECT_EQ(end, 0x47u);
    EXPECT_EQ(section_findsymbol(data, "here")->address, 0x45u);
}

// File a.o branches from its text section to its own tail section; b.o's text section,
// placed between them, pushes the label past one and then two chunks' reach, so the
// branch grows across the passes. Decoded from the image, it lands on the label.
TEST(Link, RelaxesAcrossFiles) {
    Link link;
    section *text = section_new(nullptr, "text");
    section_declaresymbol(text, "start", SYMBOL_GLOBAL);
    section_declarereference(text, "far", SYMBOL_LDPCREL, 0);
    greeting_emit(text, "add", "r7");
    section_declarereference(text, "near", SYMBOL_LDPCREL, 0);
    greeting_emit(text, "add", "r7");
    section *tail = section_new(nullptr, "tail");
    section_declaresymbol(tail, "far", 0);
    greeting_emit(tail, "cond", "NEX");
    link.file("a.o", {text, tail});
    section *btext = section_new(nullptr, "text");
    section_declaresymbol(btext, "near", SYMBOL_GLOBAL);
    for (int i = 0; i < 3000; i++)
        section_emitbyte(btext, 0x70);
    link.file("b.o", {btext});

    link_resolve(link.first());
    linker_order(link.get());
    uint32_t end = 0;
    int passes = link_place(link.first(), 0, &end);
    EXPECT_GE(passes, 3);
    Bytes image = image_of(link.first());
    ASSERT_EQ(image.size(), end);
    std::vector<Op> ops = decode(image, 8);
    ASSERT_GE(ops.size(), 4u);
    EXPECT_EQ(ops[1].text, "add r7");
    EXPECT_EQ(ops[1].address + 1 + ops[0].value, link.find("a.o", "tail")->address);
    EXPECT_EQ(ops[0].address, 0u);
    EXPECT_EQ(ops[1].address, 3u) << "three chunks reach past 2047 bytes";
    EXPECT_EQ(ops[3].text, "add r7");
    EXPECT_EQ(ops[3].address + 1 + ops[2].value, link.find("b.o", "text")->address);
    EXPECT_EQ(image[end - 1], 0x00) << "cond NEX at the label";
}

// Branches back and forth across two sections at distances near the chunk limits: every
// branch grows over several passes, and at the fixed point each one, decoded from the
// image, lands on its label.
TEST(Link, RelaxesToAFixedPoint) {
    Sections list;
    section *a = list.add("a");
    section *b = list.add("b");
    const int labels = 12;
    std::vector<std::string> names;
    for (int i = 0; i < labels; i++)
        names.push_back("L" + std::to_string(i));
    std::vector<int> branch_to;
    for (int i = 0; i < labels; i++) {
        section *s = i < labels / 2 ? a : b;
        section_declaresymbol(s, names[i].c_str(), SYMBOL_GLOBAL);
        // Filler that puts the next labels just past one, two or three chunks' reach.
        for (int k = 0; k < 20 + 900 * (i % 3); k++)
            section_emitbyte(s, 0x70);
        int target = (labels - 1 - i + (i % 2)) % labels;
        section_declarereference(s, names[target].c_str(), SYMBOL_LDPCREL, 0);
        greeting_emit(s, "add", "r7");
        branch_to.push_back(target);
        section_declarereference(s, names[target].c_str(), SYMBOL_LDABS, 0);
        greeting_emit(s, "mr", "r3");
        section_align(s, 2 << (i % 3));
    }
    link_resolve(list.first());
    uint32_t end = 0;
    int passes = link_place(list.first(), 0x1000, &end);
    EXPECT_GE(passes, 3);
    Bytes image = image_of(list.first());
    ASSERT_EQ(image.size(), end - 0x1000);
    for (section *s = list.first(); s; s = s->next)
        EXPECT_EQ(section_sizereferences(s), 0) << "sizes settled";

    std::vector<uint32_t> address(labels);
    for (int i = 0; i < labels; i++)
        address[i] = section_findsymbol(i < labels / 2 ? a : b, names[i].c_str())->address;
    std::vector<Op> ops = decode(image, image.size());
    size_t next = 0;
    for (size_t i = 0; i + 1 < ops.size(); i++) {
        if (ops[i].text != "li")
            continue;
        ASSERT_LT(next, branch_to.size());
        uint32_t want = address[branch_to[next]];
        if (ops[i + 1].text == "add r7") {
            EXPECT_EQ(0x1000 + ops[i + 1].address + 1 + ops[i].value, want) << "branch " << next;
        } else {
            EXPECT_EQ(ops[i + 1].text, "mr r3");
            EXPECT_EQ(ops[i].value, want) << "load " << next;
            next++;
        }
    }
    EXPECT_EQ(next, branch_to.size());
}

// The worked example through the passes, and a BSS section placed after the code.
TEST(Link, PassesAndBss) {
    Sections list;
    section *text = list.add("text");
    section *bss = list.add("bss");
    section_declarereference(text, "L", SYMBOL_LDPCREL, 0);
    for (int i = 0; i < 40; i++)
        section_emitbyte(text, 0x70);
    section_declaresymbol(text, "L", 0);
    section_declarereference(text, "buf", SYMBOL_STDREF, 1);
    section_declarecommon(bss, "buf", 64, 1);
    link_resolve(list.first());
    uint32_t end = 0;
    EXPECT_EQ(link_place(list.first(), 0, &end), 3);
    EXPECT_EQ(bss->address, 46u);
    EXPECT_EQ(end, 46u + 64);
    Bytes image = image_of(list.first(), 0);
    ASSERT_EQ(image.size(), 46u);
    EXPECT_EQ(image[0], 0xc0);
    EXPECT_EQ(image[1], 0xe7);
    EXPECT_EQ(Bytes(image.end() - 4, image.end()), (Bytes{0, 0, 0, 47}));
}

TEST(Link, RefusedFileAddsNothing) {
    Link link;
    link.file("a.o", {with_bytes("text", 1)});
    InFile in(Bytes{'K', 'R', 'V', 'O', 9, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(linker_readobject(link.get(), "bad.o", in.get()), OBJFILE_BAD_VERSION);
    EXPECT_EQ(link.get()->firstobject, link.get()->lastobject);
    EXPECT_EQ(link.first()->next, nullptr);
}

// Each link error: the file it names and its message. The link runs in the child that
// the death test forks.
struct LinkError {
    const char *what;
    std::function<void(Link &)> build;
    uint32_t start;
    const char *report;
};

// Names the case in the test log, instead of a dump of its bytes.
void PrintTo(const LinkError &c, std::ostream *os) {
    *os << c.what;
}

class LinkErrorTest : public testing::TestWithParam<LinkError> {};

TEST_P(LinkErrorTest, Reports) {
    const LinkError &c = GetParam();
    EXPECT_EXIT(
        {
            Link link;
            c.build(link);
            link.place(c.start);
        },
        testing::ExitedWithCode(1), std::string("^") + c.report + "\n$");
}

// A section aligned to 2^31 three times over: the fills add up past 4 GiB.
void huge_fills(Link &link) {
    section *s = with_bytes("text", 1);
    for (int i = 0; i < 3; i++) {
        section_align(s, INT32_MIN);
        section_emitbyte(s, 0x70);
    }
    link.file("fill.o", {s});
}

const LinkError link_errors[] = {
    {"undefined",
     [](Link &link) {
         section *s = section_new(nullptr, "text");
         section_declarereference(s, "nowhere", SYMBOL_LDABS, 0);
         link.file("a.o", {with_bytes("text", 1)});
         link.file("b.o", {s});
     },
     0, "Error in b.o - Undefined symbol nowhere"},
    {"local_of_another_file",
     [](Link &link) {
         section *s = section_new(nullptr, "text");
         section_declaresymbol(s, "hidden", 0);
         section *r = section_new(nullptr, "text");
         section_declarereference(r, "hidden", SYMBOL_LDPCREL, 0);
         link.file("a.o", {s});
         link.file("b.o", {r});
     },
     0, "Error in b.o - Undefined symbol hidden"},
    {"global_twice",
     // Reported where it comes second on the command line, though placed first.
     [](Link &link) {
         section *a = section_new(nullptr, "data");
         section_declaresymbol(a, "main", SYMBOL_GLOBAL);
         section *b = section_new(nullptr, "text");
         section_declareconstant(b, "main", 1, 1);
         link.file("a.o", {a});
         link.file("b.o", {b});
     },
     0, "Error in b.o - Global symbol main is already defined in a.o"},
    {"offset_to_a_constant",
     // The image would hold K alone: K+4 is refused rather than loaded as K.
     [](Link &link) {
         section *k = section_new(nullptr, "data");
         section_declareconstant(k, "K", 100, 1);
         section *r = with_bytes("text", 1);
         section_declarereference(r, "K", SYMBOL_LDABS, 4);
         link.file("a.o", {k});
         link.file("b.o", {r});
     },
     0, "Error in b.o - Reference to the constant K with an offset of 4; a constant is "
        "referenced by its value alone"},
    {"reference_past_32_bits",
     [](Link &link) {
         section *s = with_bytes("text", 4);
         section_declaresymbol(s, "top", 0);
         section_declarereference(s, "top", SYMBOL_STDREF, 0x10);
         link.file("a.o", {s});
     },
     0xfffffff0u, "Error in a.o - Reference to top\\+16 does not fit in 32 bits"},
    {"fills_past_the_address_space", huge_fills, 0,
     "Error in fill.o - Section text runs past the end of the 32-bit address space"},
    {"start_near_the_top",
     [](Link &link) { link.file("a.o", {with_bytes("text", 1), with_bytes("data", 17)}); },
     0xfffffff0u, "Error in a.o - Section data runs past the end of the 32-bit address space"},
    {"label_at_the_top",
     [](Link &link) {
         section *s = with_bytes("text", 16);
         section_declaresymbol(s, "end", 0);
         link.file("a.o", {s});
     },
     0xfffffff0u, "Error in a.o - Section text runs past the end of the 32-bit address space"},
};

INSTANTIATE_TEST_SUITE_P(Link, LinkErrorTest, testing::ValuesIn(link_errors),
                         [](const testing::TestParamInfo<LinkError> &p) { return p.param.what; });

// The last byte of the address space is usable: a section may end exactly at its top.
TEST(Link, SectionEndsAtTheTop) {
    Link link;
    section *s = with_bytes("text", 16);
    section_declaresymbol(s, "last", 0);
    section_emitbyte(s, 0x00);
    section_declarereference(s, "last", SYMBOL_STDREF, 0);
    link.file("a.o", {s});
    EXPECT_EQ(link.place(0xffffffebu), 0u);
    EXPECT_EQ(section_findsymbol(link.first(), "last")->address, 0xfffffffbu);
    Bytes image = image_of(link.first());
    ASSERT_EQ(image.size(), 21u);
    EXPECT_EQ(Bytes(image.end() - 4, image.end()), (Bytes{0xfb, 0xff, 0xff, 0xff}));
}

} // namespace
