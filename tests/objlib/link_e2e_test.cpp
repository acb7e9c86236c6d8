// End to end: programs linked by the driver into an image and a map file, run by the built
// krve, checked by their UART output and the map's lines.
#include <gtest/gtest.h>

#include <string>

#include "objlib/link.h"
#include "tests/support/greeting.h"
#include "tests/support/support.h"

namespace {

const std::string krve = KRVE_BIN;

// Runs krve on the image with a bounded step budget and returns its standard output.
std::string run_krve(const std::string &image) {
    krvtest::Result r = krvtest::run(krve, {"-s", "1000000", image});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "Starting emulation\n\n");
    return r.out;
}

void delete_all(section *sections) {
    for (section *s = sections; s;) {
        section *next = s->next;
        section_delete(s);
        s = next;
    }
}

TEST(LinkE2E, GreetingRunsAndMapsItsLabels) {
    krvtest::TempDir dir;
    std::string image = dir.path() + "/greeting.bin";
    std::string map = dir.path() + "/greeting.map";
    section *sections = greeting_sections("Linked through the object library");
    link_files(sections, 0, image.c_str(), map.c_str(), 1, 1);
    delete_all(sections);
    EXPECT_EQ(run_krve(image), "Linked through the object library\n");
    EXPECT_EQ(krvtest::read_file(map), "0x00000000 Section: <internal>,text\n"
                              "0x00000000    start\n"
                              "0x00000005    next\n"
                              "0x0000000c    done\n"
                              "0x0000000d Section: <internal>,data\n"
                              "0x0000000d    greeting\n");
}

// Prints the strings of a table of word pointers (the second with an offset) that ends in a
// zero word, after five bytes that the alignment pads to a word. The loop sits
// beyond 3,000 bytes of cond NEX, which halt the program if a branch misses: a far branch
// of three chunks, ldabs loads, standard words read by ldinc, a word of a constant, an
// alignment, and labels found across sections.
section *table_program() {
    section *code = section_new(nullptr, "text");
    section *data = section_new(nullptr, "data");
    code->next = data;
    section_declareconstant(code, "UART", (int32_t)0xffffffc0, 0);
    section_declareconstant(data, "END", 0, 0);

    section_declarereference(code, "table", SYMBOL_LDABS, 0);
    greeting_emit(code, "mr", "r3");
    section_declarereference(code, "print", SYMBOL_LDPCREL, 0);
    greeting_emit(code, "add", "r7");
    for (int i = 0; i < 3000; i++)
        greeting_emit(code, "cond", "NEX");

    section_declaresymbol(code, "print", SYMBOL_GLOBAL);
    section_declarereference(code, "UART", SYMBOL_LDABS, 0);
    greeting_emit(code, "mr", "r1");
    section_declaresymbol(code, "outer", 0);
    greeting_emit(code, "ldinc", "r3");
    greeting_emit(code, "cond", "EQ");
    section_declarereference(code, "done", SYMBOL_LDPCREL, 0);
    greeting_emit(code, "add", "r7");
    greeting_emit(code, "mr", "r2");
    section_declaresymbol(code, "inner", 0);
    greeting_emit(code, "ldbinc", "r2");
    greeting_emit(code, "cond", "EQ");
    section_declarereference(code, "outer", SYMBOL_LDPCREL, 0);
    greeting_emit(code, "add", "r7");
    greeting_emit(code, "st", "r1");
    section_declarereference(code, "inner", SYMBOL_LDPCREL, 0);
    greeting_emit(code, "add", "r7");
    section_declaresymbol(code, "done", 0);
    greeting_emit(code, "cond", "NEX");

    section_write(data, "far ", 5);
    section_align(data, 4);
    section_declaresymbol(data, "table", SYMBOL_GLOBAL);
    section_declarereference(data, "first", SYMBOL_STDREF, 0);
    section_declarereference(data, "second", SYMBOL_STDREF, 2);
    section_declarereference(data, "END", SYMBOL_STDREF, 0);
    section_declaresymbol(data, "first", 0);
    section_write(data, "away", 5);
    section_declaresymbol(data, "second", 0);
    section_write(data, "--!\n", 5);
    return code;
}

TEST(LinkE2E, TableProgramRuns) {
    krvtest::TempDir dir;
    std::string image = dir.path() + "/table.bin";
    std::string map = dir.path() + "/table.map";
    section *sections = table_program();
    int passes = link_files(sections, 0, image.c_str(), map.c_str(), 1, 0);
    EXPECT_GE(passes, 3);
    section *data = sections->next;
    EXPECT_EQ(section_findsymbol(data, "table")->address % 4, 0u);
    EXPECT_EQ(krvtest::read_file(image).size(), (size_t)data->address + data->cursor + data->refsize);
    std::string globals = krvtest::read_file(map);
    delete_all(sections);
    EXPECT_EQ(run_krve(image), "away!\n\n");
    EXPECT_NE(globals.find("    print\n"), std::string::npos);
    EXPECT_NE(globals.find("    table\n"), std::string::npos);
    EXPECT_EQ(globals.find("    outer\n"), std::string::npos);
}

} // namespace
