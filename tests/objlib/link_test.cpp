// The link driver: binding by name, relaxation to a fixed point over several sections, and
// linked images checked by decoding their bytes with the instruction tables.
#include "examples/krvlink.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "common/krvdefs.h"
#include "examples/greeting.h"
#include "objlib/krvutil.h"
#include "tests/objlib/objtest.h"

namespace {

// Owns a chain of sections.
class Sections {
public:
    ~Sections() {
        for (section *s = first_; s;) {
            section *next = s->next;
            section_delete(s);
            s = next;
        }
    }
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

// Own section first, then the global symbols of the others; placeholders never bind.
TEST(Link, BindsByName) {
    Sections list;
    section *a = list.add("a");
    section *b = list.add("b");
    section *c = list.add("c");
    section_getsymbol(a, "shared");
    section_declaresymbol(a, "mine", 0);
    section_declarereference(a, "mine", SYMBOL_STDREF, 0);
    section_declarereference(a, "shared", SYMBOL_STDREF, 0);
    section_declarereference(a, "k", SYMBOL_LDABS, 0);
    section_align(a, 4);
    section_declaresymbol(b, "mine", SYMBOL_GLOBAL);
    section_declaresymbol(b, "shared", 0);
    section_declareconstant(b, "k", 3, 1);
    section_declaresymbol(c, "shared", SYMBOL_GLOBAL);
    link_resolve(list.first());
    symbol *r = symbol_nextref(a->firstsymbol);
    EXPECT_EQ(r->target, section_findsymbol(a, "mine"));
    r = symbol_nextref(r);
    EXPECT_EQ(r->target, section_findsymbol(c, "shared"));
    r = symbol_nextref(r);
    EXPECT_EQ(r->target, section_findsymbol(b, "k"));
    EXPECT_EQ(symbol_nextref(r)->target, nullptr);
}

TEST(LinkDeathTest, UndefinedSymbol) {
    EXPECT_EXIT(
        {
            section *a = section_new(nullptr, "a");
            section *b = section_new(nullptr, "b");
            a->next = b;
            section_declaresymbol(b, "hidden", 0);
            section_declarereference(a, "hidden", SYMBOL_LDPCREL, 0);
            link_resolve(a);
        },
        testing::ExitedWithCode(1), "^Error in \\(null\\) - Undefined symbol hidden\n$");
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

// The worked example through the driver, and a BSS section placed after the code.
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

} // namespace
