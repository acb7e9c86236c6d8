// The debugger's lookups in the map symbols: symbols at an address, the global symbol
// whose range holds an address, and a typed name with an offset.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "debugger/krvocd_symbols.h"
#include "objlib/section.h"
#include "objlib/symbol.h"

namespace {

// Builds a symbol table in memory, with no map file, keeping the rows in the order given. It owns
// the section and releases it in the destructor.
struct Map {
    // Initialised before the constructor body runs, so the loop can add to it at once.
    section *s = section_new(nullptr, "symboltable");
    explicit Map(std::initializer_list<std::pair<const char *, uint32_t>> rows) {
        for (const auto &r : rows) {
            symbol *sym = symbol_new(r.first, (int32_t)r.second, 0);
            // The same rule as in map files: a leading underscore marks a global symbol.
            if (r.first[0] == '_')
                sym->flags = SYMBOL_GLOBAL;
            section_addsymbol(s, sym);
        }
    }
    ~Map() { section_delete(s); }
};

// Turns a null result into text, so that a lookup that finds nothing can be compared like any
// other.
std::string name_of(const symbol *sym) {
    return sym ? sym->name : "(none)";
}

TEST(Symbols, AtAnAddressEveryOneInFileOrder) {
    Map map({{"a", 0x10}, {"b", 0x20}, {"c", 0x10}, {"last", 0x30}});
    // Null starts the search at the head of the list; passing the last hit continues after it.
    // From a at 0x10 the next call skips b and returns c.
    symbol *first = ocd_symbols_at(map.s, 0x10, nullptr);
    EXPECT_EQ(name_of(first), "a");
    EXPECT_EQ(name_of(ocd_symbols_at(map.s, 0x10, first)), "c");
    EXPECT_EQ(ocd_symbols_count(map.s, 0x10), 2);
    EXPECT_EQ(name_of(ocd_symbols_at(map.s, 0x30, nullptr)), "last");
    EXPECT_EQ(ocd_symbols_count(map.s, 0x31), 0);
    EXPECT_EQ(ocd_symbols_at(nullptr, 0x10, nullptr), nullptr);
}

// _early comes last in the list but has the lowest address, so the lookup must compare addresses
// and not rely on list order. The local symbol at 0x180 does not end the range of _one, which
// still holds 0x1ff. Of two globals at 0x200 the later one wins. Addresses compare as unsigned: as
// signed values, 0x80000000 would sort below all the others.
TEST(Symbols, GlobalRangeRunsToTheNextGlobalOrTheEndOfMemory) {
    Map map({{"_one", 0x100}, {"local", 0x180}, {"_two", 0x200}, {"_two_b", 0x200},
             {"_high", 0x80000000}, {"_early", 0x40}});
    struct {
        uint32_t address;
        const char *title;
    } cases[] = {{0x3f, "(none)"},       {0x40, "_early"},     {0x100, "_one"},
                 {0x1ff, "_one"},        {0x200, "_two_b"},    {0x7fffffff, "_two_b"},
                 {0x80000000, "_high"},  {0xffffffff, "_high"}};
    for (const auto &c : cases)
        EXPECT_EQ(name_of(ocd_symbols_global(map.s, c.address)), c.title) << c.address;
    EXPECT_EQ(ocd_symbols_global(nullptr, 0x100), nullptr);
}

struct ResolveCase {
    const char *text;
    int found;
    uint32_t address;
};

// Offsets are hexadecimal with or without 0x: loop+1c is 0x120 + 0x1c = 0x13c. A full name match
// goes before splitting, so a-b is a symbol and not a minus b. Sums wrap at 32 bits: 0xfffffffc +
// 8 gives 4.
TEST(Symbols, ResolvesNamesWithOffsets) {
    Map map({{"loop", 0x120}, {"a-b", 0x300}, {"top", 0xfffffffc}});
    const ResolveCase cases[] = {
        {"loop", OCD_SYMBOL_FOUND, 0x120},      {"loop+1c", OCD_SYMBOL_FOUND, 0x13c},
        {"loop-0x20", OCD_SYMBOL_FOUND, 0x100}, {"loop+FF", OCD_SYMBOL_FOUND, 0x21f},
        {"a-b", OCD_SYMBOL_FOUND, 0x300},       {"a-b+2", OCD_SYMBOL_FOUND, 0x302},
        {"top+8", OCD_SYMBOL_FOUND, 0x4},       {"loop+", OCD_SYMBOL_BADOFFSET, 0},
        {"loop+0x", OCD_SYMBOL_BADOFFSET, 0},   {"loop+4g", OCD_SYMBOL_BADOFFSET, 0},
        {"nosuch+4", OCD_SYMBOL_UNKNOWN, 0},    {"+4", OCD_SYMBOL_UNKNOWN, 0},
        {"", OCD_SYMBOL_UNKNOWN, 0},
    };
    for (const ResolveCase &c : cases) {
        uint32_t address = 0;
        EXPECT_EQ(ocd_symbols_resolve(map.s, c.text, &address), c.found) << c.text;
        // The address is checked only for a symbol that was found; the 0 in the other rows is a
        // filler.
        if (c.found == OCD_SYMBOL_FOUND) {
            EXPECT_EQ(address, c.address) << c.text;
        }
    }
    uint32_t address;
    EXPECT_EQ(ocd_symbols_resolve(nullptr, "loop", &address), OCD_SYMBOL_UNKNOWN);
}

} // namespace
