// The debugger's command line and map file reading.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "debugger/krvocd_mapfile.h"
#include "debugger/krvocd_rbuf.h"
#include "objlib/section.h"
#include "objlib/symbol.h"
#include "tests/debugger/temp_file.h"
#include "tests/support/support.h"

namespace {

// Runs parse_args on a copy of args (program name added) into a new record.
struct Parsed {
    std::vector<std::string> storage;
    // These point into the strings of storage, so storage must not grow or be reordered once they
    // are taken.
    std::vector<char *> argv;
    // Owned here: made in the constructor, deleted in the destructor. The tests read its fields
    // directly.
    ocd_rbuf *rbuf;

    // Parsing happens during construction, so an exit test only has to build a Parsed to run the
    // whole command line.
    explicit Parsed(std::vector<std::string> args) : storage(std::move(args)) {
        // The name goes in before the loop takes pointers, because inserting afterwards could move
        // the strings and leave argv dangling.
        storage.insert(storage.begin(), "krvocd");
        for (std::string &s : storage)
            argv.push_back(&s[0]);
        // No connection is passed: the tests in this file only parse arguments and read maps.
        rbuf = ocd_rbuf_new(nullptr);
        parse_args((int)argv.size(), argv.data(), rbuf);
    }
    ~Parsed() { ocd_rbuf_delete(rbuf); }
    // A null pointer becomes "(none)", since a std::string can't be built from null and the tables
    // can then state "not set" as plain text.
    std::string mapfile() const { return rbuf->mapfile ? rbuf->mapfile : "(none)"; }
    std::string uploadfile() const { return rbuf->uploadfile ? rbuf->uploadfile : "(none)"; }
};

struct ArgsCase {
    // Also becomes part of the gtest test name, so it must be unique in its table and use only
    // letters, digits and underscores.
    const char *name;
    std::vector<std::string> args;
    std::string mapfile, uploadfile;
    // 1 for little endian, which is also the default, and 0 for big.
    int endian;
};

// Names the case in the test log, instead of a dump of its bytes.
void PrintTo(const ArgsCase &c, std::ostream *os) {
    *os << c.name;
}

class ArgsTest : public testing::TestWithParam<ArgsCase> {};

TEST_P(ArgsTest, Options) {
    const ArgsCase &c = GetParam();
    Parsed p(c.args);
    EXPECT_EQ(p.mapfile(), c.mapfile);
    EXPECT_EQ(p.uploadfile(), c.uploadfile);
    EXPECT_EQ(p.rbuf->endian, c.endian);
    EXPECT_EQ(p.rbuf->symbols, nullptr); // none of these map files exists
}

// In e_waits_behind_m both -e and -m are waiting when l.map arrives: the map takes it, then b
// reaches -e and endian becomes 0. In m_last_does_nothing the arguments run out while -m still
// waits, so mapfile stays null without an error. In e_little_after_big the later option wins,
// taking endian from 0 back to 1.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, ArgsTest,
    testing::Values(
        ArgsCase{"none", {}, "(none)", "(none)", 1},
        ArgsCase{"e_big", {"-e", "big"}, "(none)", "(none)", 0},
        ArgsCase{"e_attached", {"-eb"}, "(none)", "(none)", 0},
        ArgsCase{"e_equals", {"-e=b"}, "(none)", "(none)", 0},
        ArgsCase{"e_little_after_big", {"-eb", "-elittle"}, "(none)", "(none)", 1},
        ArgsCase{"m_next", {"-m", "no-such.map"}, "no-such.map", "(none)", 1},
        ArgsCase{"m_attached", {"-mno-such.map"}, "no-such.map", "(none)", 1},
        ArgsCase{"m_equals", {"-m=no-such.map"}, "no-such.map", "(none)", 1},
        ArgsCase{"m_last_does_nothing", {"-m"}, "(none)", "(none)", 1},
        ArgsCase{"u_next", {"-u", "prog.bin"}, "(none)", "prog.bin", 1},
        ArgsCase{"plain_ignored", {"prog.bin", "-x"}, "(none)", "(none)", 1},
        // Waiting options are independent; the next plain argument goes to the map first.
        ArgsCase{"pending_order", {"-u", "-m", "a", "b"}, "a", "b", 1},
        ArgsCase{"e_waits_behind_m", {"-e", "-m", "l.map", "b"}, "l.map", "(none)", 0},
        // A value that begins with "-" is taken whole.
        ArgsCase{"dash_value", {"-m", "-zz"}, "-zz", "(none)", 1}),
    [](const testing::TestParamInfo<ArgsCase> &tc) { return std::string(tc.param.name); });

struct PortCase {
    const char *name;
    std::vector<std::string> args;
    // The port is 47621 unless an option sets it; help turns from 0 to 1 on -h or --help.
    int port, help;
    std::string uploadfile;
};

void PrintTo(const PortCase &c, std::ostream *os) {
    *os << c.name;
}

class PortTest : public testing::TestWithParam<PortCase> {};

TEST_P(PortTest, PortAndHelp) {
    const PortCase &c = GetParam();
    Parsed p(c.args);
    EXPECT_EQ(p.rbuf->port, c.port);
    EXPECT_EQ(p.rbuf->help, c.help);
    EXPECT_EQ(p.uploadfile(), c.uploadfile);
}

INSTANTIATE_TEST_SUITE_P(
    CommandLine, PortTest,
    testing::Values(PortCase{"default", {}, 47621, 0, "(none)"},
                    PortCase{"p_next", {"-p", "5000"}, 5000, 0, "(none)"},
                    PortCase{"p_attached", {"-p5000"}, 5000, 0, "(none)"},
                    PortCase{"port_next", {"--port", "5001"}, 5001, 0, "(none)"},
                    PortCase{"port_equals", {"--port=5002"}, 5002, 0, "(none)"},
                    PortCase{"h", {"-h"}, 47621, 1, "(none)"},
                    PortCase{"help", {"--help"}, 47621, 1, "(none)"},
                    // The port waits behind the upload file for its value.
                    PortCase{"pending_order", {"-p", "-u", "a.bin", "6000"}, 6000, 0, "a.bin"}),
    [](const testing::TestParamInfo<PortCase> &tc) { return std::string(tc.param.name); });

// EXPECT_EXIT runs its statement in a child process, so the exit ends only that child and the loop
// goes on to the next value. The pattern is a regular expression matched against standard error,
// hence the escaped parentheses.
TEST(CommandLine, BadPortEndsTheProgram) {
    // 0 and 65536 lie just outside the range on either side, 80x has a letter after its digits,
    // and -1 must be taken as the value of -p and not as another option.
    for (const char *bad : {"0", "65536", "80x", "-1"})
        EXPECT_EXIT(Parsed({"-p", bad}), testing::ExitedWithCode(1),
                    "^Error in \\(null\\) - Port must be a number from 1 to 65535\n")
            << bad;
}

TEST(CommandLine, BadEndianEndsTheProgram) {
    // The table above accepts b and big alike; x begins neither word.
    EXPECT_EXIT(Parsed({"-e", "x"}), testing::ExitedWithCode(1),
                "^Error in \\(null\\) - Endian flag must be \"little\" or \"big\"\n");
}

// A copy of the symbol fields under test. Holding the name as std::string makes the comparison go
// by text and not by pointer.
struct Entry {
    std::string name;
    // Signed, so an address with its top bit set is negative: 0xfffffff0 is held as -16.
    int32_t cursor;
    uint32_t flags;
    bool operator==(const Entry &o) const {
        return name == o.name && cursor == o.cursor && flags == o.flags;
    }
};

// Lets a failed vector comparison print readable rows. Numbers come out in decimal, so loop at
// 0x120 with no flags shows as loop@288/0.
void PrintTo(const Entry &e, std::ostream *os) {
    *os << e.name << "@" << e.cursor << "/" << e.flags;
}

// Follows the linked list from firstsymbol, so the result keeps list order and a comparison checks
// order as well as content. A null section gives an empty vector.
std::vector<Entry> entries(const section *s) {
    std::vector<Entry> out;
    for (const symbol *e = s ? s->firstsymbol : nullptr; e; e = e->next)
        out.push_back({e->name, e->cursor, e->flags});
    return out;
}

struct MapCase {
    const char *name;
    std::string text;
    // Expected symbols in file order; lines that yield no symbol have no entry here.
    std::vector<Entry> symbols;
};

// Names the case in the test log, instead of a dump of its bytes.
void PrintTo(const MapCase &c, std::ostream *os) {
    *os << c.name;
}

class MapTest : public testing::TestWithParam<MapCase> {};

TEST_P(MapTest, Symbols) {
    const MapCase &c = GetParam();
    // Must come before p, whose constructor already reads the file.
    TempFile file(c.text);
    Parsed p({"-m", file.path()});
    // An ASSERT, because the next line dereferences symbols and must not run on null.
    ASSERT_NE(p.rbuf->symbols, nullptr);
    EXPECT_STREQ(p.rbuf->symbols->name, "symboltable");
    EXPECT_EQ(entries(p.rbuf->symbols), c.symbols);
}

// The whole name must come back, so reading that cuts or splits a line of more than 5000
// characters would fail the comparison.
const std::string long_name(5000, 'n');

// A section line adds no symbol, and a leading underscore is what makes _main global while loop
// gets flags 0. In number_only_and_no_name the first three lines hold a number with nothing,
// blanks, or only separators after it, so they are skipped without an error; x is still read
// although its line has no newline. Quotes keep the space in "a b", and the text after them is
// dropped. A number without 0x is decimal, so sixteen is at 16. An empty file gives a table with
// no symbols, not a null one.
INSTANTIATE_TEST_SUITE_P(
    MapFile, MapTest,
    testing::Values(
        MapCase{"sections_and_symbols",
                "0x00000100 Section: prog.o .text\n"
                "0x00000100    _main\n"
                "0x00000120    loop\n",
                {{"_main", 0x100, SYMBOL_GLOBAL}, {"loop", 0x120, 0}}},
        MapCase{"number_only_and_no_name",
                "0x00000010\n0x00000014    \n0x00000018    ,:\t\n0x0000001c    x",
                {{"x", 0x1c, 0}}},
        MapCase{"quoted_name", "0x00000020    \"a b\" rest\n", {{"a b", 0x20, 0}}},
        MapCase{"top_bit_and_decimal", "0xfffffff0    high\n16    sixteen\n",
                {{"high", (int32_t)0xfffffff0, 0}, {"sixteen", 16, 0}}},
        MapCase{"long_line", "0x00000040    " + long_name + "\n", {{long_name, 0x40, 0}}},
        MapCase{"empty_file", "", {}}),
    [](const testing::TestParamInfo<MapCase> &tc) { return std::string(tc.param.name); });

// Both files start with a good line, so one bad line further down is enough to end the program.
TEST(MapFile, LineWithoutNumberEndsTheProgram) {
    TempFile letters("0x00000100    _main\nmain 0x10\n");
    EXPECT_EXIT(Parsed({"-m", letters.path()}), testing::ExitedWithCode(1),
                "^Error in \\(null\\) - Invalid constant value\n");
    // An empty line counts as a line without a number, unlike an empty file, which is accepted.
    TempFile blank("0x00000100    _main\n\n");
    EXPECT_EXIT(Parsed({"-m", blank.path()}), testing::ExitedWithCode(1),
                "Invalid constant value");
}

// Help is asked for: no map is read, not even a bad one.
TEST(MapFile, HelpReadsNoMap) {
    TempFile bad("no number here\n");
    // The bad map is named before --help, so the file may be read only once all arguments have
    // been seen; reading it at -m would end the program.
    Parsed p({"-m", bad.path(), "--help"});
    EXPECT_EQ(p.rbuf->help, 1);
    EXPECT_EQ(p.rbuf->symbols, nullptr);
}

// Only a regular file is read as a map; the reason for anything else is kept.
TEST(MapFile, WhyAMapWasNotRead) {
    krvtest::TempDir dir;
    std::string fifo = dir.path() + "/map.fifo";
    // Nothing ever opens the writing end, so a plain blocking open for reading would hang here.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // /dev/zero can be opened but never reaches an end, so the file type has to be checked before
    // any reading.
    struct {
        std::string map;
        const char *why;
    } cases[] = {{dir.path() + "/none.map", "Can't open the map file"},
                 {fifo, "Map is not a regular file"},
                 {"/dev/zero", "Map is not a regular file"},
                 {dir.path(), "Map is not a regular file"}};
    for (const auto &c : cases) {
        Parsed p({"-m", c.map});
        EXPECT_EQ(p.rbuf->symbols, nullptr) << c.map;
        EXPECT_STREQ(p.rbuf->mapfailure, c.why) << c.map;
    }
    TempFile good("0x00000010    one\n");
    Parsed p({"-m", good.path()});
    // Null means that no failure was recorded.
    EXPECT_EQ(p.rbuf->mapfailure, nullptr);
}

// A second -m replaces the first map.
TEST(MapFile, SecondMapReplacesTheFirst) {
    TempFile first("0x00000010    one\n");
    TempFile second("0x00000020    two\n");
    Parsed p({"-m", first.path(), "-m", second.path()});
    // The comparison covers the whole list, so it also fails if "one" was kept beside "two".
    EXPECT_EQ(entries(p.rbuf->symbols), (std::vector<Entry>{{"two", 0x20, 0}}));

    // A missing file leaves no symbols; a null record is ignored.
    p.rbuf->mapfile = "no/such.map";
    // symbols dangles from here until parse_mapfile sets it to null, so nothing may read it in
    // between.
    section_delete(p.rbuf->symbols);
    EXPECT_STREQ(parse_mapfile(p.rbuf), "Can't open the map file");
    EXPECT_EQ(p.rbuf->symbols, nullptr);
    EXPECT_EQ(parse_mapfile(nullptr), nullptr);
}

} // namespace
