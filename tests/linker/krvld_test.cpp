// krvld end to end: object files built through the object library, linked by the built
// program, run by the built krve and mapped by the debugger's map reader; the options, and
// every error with its report and nothing left behind.
#include <dirent.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "debugger/krvocd_mapfile.h"
#include "debugger/krvocd_rbuf.h"
#include "objlib/objfile.h"
#include "tests/support/greeting.h"
#include "tests/support/support.h"

namespace {

const std::string krvld = KRVLD_BIN;
const std::string krve = KRVE_BIN;

// Writes the sections, chained in this order, as a whole object file, and frees them.
std::string write_object(const krvtest::TempDir &dir, const std::string &name,
                         std::vector<section *> sections) {
    for (size_t i = 0; i + 1 < sections.size(); i++)
        sections[i]->next = sections[i + 1];
    section *first = sections.empty() ? nullptr : sections[0];
    std::string path = dir.path() + "/" + name;
    FILE *f = fopen(path.c_str(), "wb");
    objfile_write(first, f);
    fclose(f);
    objfile_free(first);
    return path;
}

std::set<std::string> names_in(const std::string &dir) {
    std::set<std::string> names;
    DIR *d = opendir(dir.c_str());
    while (dirent *e = d ? readdir(d) : nullptr)
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            names.insert(e->d_name);
    if (d)
        closedir(d);
    return names;
}

krvtest::Result link(const std::vector<std::string> &args) {
    return krvtest::run(krvld, args);
}

// The greeting program split into two object files: its code, and the text it prints.
void greeting_objects(const krvtest::TempDir &dir, const char *text) {
    section *code = greeting_sections(text);
    section *data = code->next;
    code->next = nullptr;
    write_object(dir, "code.o", {code});
    write_object(dir, "text.o", {data});
}

TEST(Krvld, LinkedProgramRunsAndItsMapLabelsTheDebugger) {
    krvtest::TempDir dir;
    greeting_objects(dir, "Linked by krvld");
    std::string image = dir.path() + "/hello.bin", map = dir.path() + "/hello.map";
    krvtest::Result r = link({"-o", image, "-m", map, "--locals", dir.path() + "/code.o",
                              dir.path() + "/text.o"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out + r.err, "");
    r = krvtest::run(krve, {"-s", "100000", image});
    EXPECT_EQ(r.out, "Linked by krvld\n");

    std::string text = krvtest::read_file(map);
    EXPECT_EQ(text, "0x00000000 Section: " + dir.path() + "/code.o,text\n"
                    "0x00000000    start\n"
                    "0x00000005    next\n"
                    "0x0000000c    done\n"
                    "0x0000000d Section: " + dir.path() + "/text.o,data\n"
                    "0x0000000d    greeting\n");
    ocd_rbuf *rbuf = ocd_rbuf_new(nullptr);
    rbuf->mapfile = map.c_str();
    parse_mapfile(rbuf);
    ASSERT_NE(rbuf->symbols, nullptr);
    struct { const char *name; int32_t address; } labels[] = {
        {"start", 0}, {"next", 5}, {"done", 0xc}, {"greeting", 0xd}};
    for (auto &l : labels) {
        symbol *sym = section_findsymbol(rbuf->symbols, l.name);
        ASSERT_NE(sym, nullptr) << l.name;
        EXPECT_EQ(sym->cursor, l.address) << l.name;
    }
    EXPECT_EQ(section_findsymbol(rbuf->symbols, "Section"), nullptr);
    ocd_rbuf_delete(rbuf);
}

// The byte order of address words and the start address: a word holding the address of a
// label 4 bytes in, and an li run loading it.
TEST(Krvld, ByteOrderAndStart) {
    struct {
        std::vector<std::string> options;
        std::vector<uint8_t> image;
        const char *map;
    } cases[] = {
        {{}, {0xc4, 0x70, 0x70, 0x70, 0x04, 0x00, 0x00, 0x00}, "0x00000004    label\n"},
        {{"-e", "little"}, {0xc4, 0x70, 0x70, 0x70, 0x04, 0x00, 0x00, 0x00},
         "0x00000004    label\n"},
        {{"-e", "big"}, {0xc4, 0x70, 0x70, 0x70, 0x00, 0x00, 0x00, 0x04},
         "0x00000004    label\n"},
        {{"--start", "0x1000", "-e", "big"},
         {0xc1, 0xc0, 0xc6, 0x70, 0x70, 0x70, 0x00, 0x00, 0x10, 0x06}, "0x00001006    label\n"},
        {{"--start=4096"}, {0xc1, 0xc0, 0xc6, 0x70, 0x70, 0x70, 0x06, 0x10, 0x00, 0x00},
         "0x00001006    label\n"},
    };
    for (auto &c : cases) {
        krvtest::TempDir dir;
        section *s = section_new(nullptr, "text");
        section_declarereference(s, "label", SYMBOL_LDABS, 0);
        section_write(s, "ppp", 3);
        section_declaresymbol(s, "label", SYMBOL_GLOBAL);
        section_declarereference(s, "label", SYMBOL_STDREF, 0);
        std::string object = write_object(dir, "a.o", {s});
        std::string image = dir.path() + "/a.bin", map = dir.path() + "/a.map";
        std::vector<std::string> args = c.options;
        for (const std::string &a : {std::string("-o"), image, std::string("-m"), map, object})
            args.push_back(a);
        SCOPED_TRACE(testing::PrintToString(c.options));
        krvtest::Result r = link(args);
        ASSERT_EQ(r.status, 0) << r.err;
        std::string bytes = krvtest::read_file(image);
        EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), c.image);
        EXPECT_NE(krvtest::read_file(map).find(c.map), std::string::npos);
    }
}

// Without -o the image is a.bin in the current directory, and no map is written.
TEST(Krvld, DefaultImageName) {
    krvtest::TempDir dir;
    greeting_objects(dir, "x");
    mode_t mask = umask(0);
    umask(mask);
    krvtest::Result r = krvtest::run(
        "/bin/sh", {"-c", "cd \"$0\" && exec \"$1\" code.o text.o", dir.path(), krvld});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"a.bin", "code.o", "text.o"}));
    struct stat st;
    ASSERT_EQ(stat((dir.path() + "/a.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask) << "as a new file gets";
}

TEST(Krvld, HelpAndUsageErrors) {
    krvtest::Result r = link({"-h"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("usage: krvld [-o IMAGE] [-m MAP] [--locals] [-e little|big] "
                          "[--start ADDRESS] OBJECT...\n", 0), 0u);
    EXPECT_EQ(link({"--help"}).out, r.out);
    struct {
        std::vector<std::string> args;
        const char *first_line;
    } cases[] = {
        {{}, "krvld: no object files"},
        {{"-e", "middle", "a.o"}, "krvld: -e takes little or big, not 'middle'"},
        {{"--start", "0x100000000", "a.o"},
         "krvld: bad start address '0x100000000' (0 to 0xffffffff)"},
        {{"--start", "-1", "a.o"}, "krvld: bad start address '-1' (0 to 0xffffffff)"},
        {{"--start", "12k", "a.o"}, "krvld: bad start address '12k' (0 to 0xffffffff)"},
        {{"--bogus=1", "a.o"}, "krvld: unknown option '--bogus'"},
        {{"-x", "a.o"}, "krvld: unknown option '-x'"},
        {{"a.o", "-o"}, "krvld: -o needs a value"},
        {{"-m", "a.bin", "a.o"}, "krvld: the image and the map must be different files"},
        {{"-o", "./x.bin", "-m", "x.bin", "a.o"},
         "krvld: the image and the map must be different files"},
        {{"-o", "./a.o", "a.o"}, "krvld: the image and the map must not be one of the object files"},
        {{"-m", "a.o", "b.o", "./a.o"},
         "krvld: the image and the map must not be one of the object files"},
    };
    for (auto &c : cases) {
        r = link(c.args);
        EXPECT_EQ(r.status, 1) << c.first_line;
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.first_line);
        EXPECT_NE(r.err.find("\nusage: krvld"), std::string::npos) << c.first_line;
    }
}

// One failing link: the object files it makes, the arguments after them ("@" stands for the
// directory), and the report. Nothing but the inputs may stay in the directory.
struct Failure {
    const char *what;
    std::function<void(const krvtest::TempDir &)> inputs;
    std::vector<std::string> args;
    const char *report;
};

void PrintTo(const Failure &c, std::ostream *os) {
    *os << c.what;
}

class KrvldFailure : public testing::TestWithParam<Failure> {};

std::string expand(const std::string &text, const std::string &dir) {
    std::string out;
    for (char c : text)
        out += c == '@' ? dir : std::string(1, c);
    return out;
}

TEST_P(KrvldFailure, ReportsAndLeavesNothing) {
    const Failure &c = GetParam();
    krvtest::TempDir dir;
    c.inputs(dir);
    // An image and map from an earlier link stay as they were.
    dir.file("old.bin", "old image");
    dir.file("old.map", "old map");
    std::set<std::string> before = names_in(dir.path());
    std::vector<std::string> args = {"-o", dir.path() + "/old.bin", "-m", dir.path() + "/old.map"};
    for (const std::string &a : c.args)
        args.push_back(expand(a, dir.path()));
    krvtest::Result r = link(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, expand(c.report, dir.path()) + "\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(names_in(dir.path()), before);
    EXPECT_EQ(krvtest::read_file(dir.path() + "/old.bin"), "old image");
    EXPECT_EQ(krvtest::read_file(dir.path() + "/old.map"), "old map");
}

// a.o: a text section with a global start label and a reference to the named symbol.
void refers_to(const krvtest::TempDir &dir, const char *name) {
    section *s = section_new(nullptr, "text");
    section_declaresymbol(s, "start", SYMBOL_GLOBAL);
    section_declarereference(s, name, SYMBOL_LDPCREL, 0);
    section_emitbyte(s, 0x3f);
    write_object(dir, "a.o", {s});
}

// A good object file's bytes, to spoil.
std::vector<uint8_t> good_object(const krvtest::TempDir &dir) {
    refers_to(dir, "start");
    std::string bytes = krvtest::read_file(dir.path() + "/a.o");
    unlink((dir.path() + "/a.o").c_str());
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

const Failure failures[] = {
    {"undefined_symbol", [](const krvtest::TempDir &d) { refers_to(d, "nowhere"); },
     {"@/a.o"}, "Error in @/a.o - Undefined symbol nowhere"},
    {"global_twice",
     [](const krvtest::TempDir &d) {
         refers_to(d, "start");
         section *s = section_new(nullptr, "init");
         section_declaresymbol(s, "start", SYMBOL_GLOBAL);
         write_object(d, "b.o", {s});
     },
     {"@/a.o", "@/b.o"}, "Error in @/b.o - Global symbol start is already defined in @/a.o"},
    {"same_file_twice", [](const krvtest::TempDir &d) { refers_to(d, "start"); },
     {"@/a.o", "@/a.o"}, "Error in @/a.o - Global symbol start is already defined in @/a.o"},
    {"reference_does_not_fit",
     [](const krvtest::TempDir &d) {
         section *s = section_new(nullptr, "text");
         section_declarereference(s, "end", SYMBOL_STDREF, 0x7fffffff);
         section_declaresymbol(s, "end", 0);
         write_object(d, "a.o", {s});
     },
     {"--start", "0x80000000", "@/a.o"},
     "Error in @/a.o - Reference to end+2147483647 does not fit in 32 bits"},
    {"past_the_address_space",
     [](const krvtest::TempDir &d) {
         section *s = section_new(nullptr, "huge");
         for (int i = 0; i < 3; i++) {
             section_emitbyte(s, 0x70);
             section_align(s, INT32_MIN);
         }
         write_object(d, "a.o", {s});
     },
     {"@/a.o"}, "Error in @/a.o - Section huge runs past the end of the 32-bit address space"},
    {"missing_file", [](const krvtest::TempDir &) {}, {"@/none.o"},
     "Error in @/none.o - Can't open the file (No such file or directory)"},
    {"directory", [](const krvtest::TempDir &d) { mkdir((d.path() + "/sub").c_str(), 0755); },
     {"@/sub"}, "Error in @/sub - Not a regular file"},
    {"fifo_without_writer",
     [](const krvtest::TempDir &d) { mkfifo((d.path() + "/pipe").c_str(), 0644); },
     {"@/pipe"}, "Error in @/pipe - Not a regular file"},
    {"not_an_object_file", [](const krvtest::TempDir &d) { d.file("a.o", "text\n"); },
     {"@/a.o"}, "Error in @/a.o - Not a Korvane object file"},
    {"bad_version",
     [](const krvtest::TempDir &d) {
         std::vector<uint8_t> b = good_object(d);
         b[4] = 2;
         d.file("a.o", b);
     },
     {"@/a.o"}, "Error in @/a.o - Unsupported object file version"},
    {"record_cut_short",
     [](const krvtest::TempDir &d) {
         std::vector<uint8_t> b = good_object(d);
         b.pop_back();
         d.file("a.o", b);
     },
     {"@/a.o"}, "Error in @/a.o - Malformed section record"},
    {"bytes_after_the_records",
     [](const krvtest::TempDir &d) {
         std::vector<uint8_t> b = good_object(d);
         b.push_back(0);
         d.file("a.o", b);
     },
     {"@/a.o"}, "Error in @/a.o - Bytes after the last section record"},
    {"image_in_a_missing_directory", [](const krvtest::TempDir &d) { refers_to(d, "start"); },
     {"-o", "@/none/x.bin", "@/a.o"},
     "Error in @/none/x.bin - Can't create the file (No such file or directory)"},
    {"map_over_a_directory",
     [](const krvtest::TempDir &d) {
         refers_to(d, "start");
         mkdir((d.path() + "/sub").c_str(), 0755);
     },
     {"-m", "@/sub", "@/a.o"}, "Error in @/sub - Can't write the file (Is a directory)"},
};

INSTANTIATE_TEST_SUITE_P(Krvld, KrvldFailure, testing::ValuesIn(failures),
                         [](const testing::TestParamInfo<Failure> &p) { return p.param.what; });

} // namespace
