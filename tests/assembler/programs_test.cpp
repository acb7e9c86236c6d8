// The built programs together: krvdis's output through krvas back into the image, and a
// program assembled by krvas, linked, and run by krve.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/assembler/asmtest.h"
#include "tests/support/support.h"

namespace {

const std::string krvas = KRVAS_BIN;
const std::string krvdis = KRVDIS_BIN;
const std::string krve = KRVE_BIN;

asmtest::Bytes bytes_of(const std::string &text) {
    return asmtest::Bytes(text.begin(), text.end());
}

TEST(Programs, DisassembleAssembleLink) {
    krvtest::TempDir dir;
    std::mt19937 rng(12345);
    asmtest::Bytes image(20000);
    for (uint8_t &b : image)
        b = (uint8_t)rng();
    std::string path = dir.file("image.bin", image);
    std::string map = dir.file("image.map", std::string("0x00001000 Section: x.o,text\n"
                                                        "0x00001000    start\n"
                                                        "0x00001003    a name\n"
                                                        "0x00001010    start\n"
                                                        "0x00005e20    end\n"));
    krvtest::Result dis = krvtest::run(krvdis, {"-m", map, "--start", "0x1000", path});
    ASSERT_EQ(dis.status, 0) << dis.err;
    std::string source = dir.file("x.s", dis.out);
    krvtest::Result as = krvtest::run(krvas, {"-o", dir.path() + "/x.o", source});
    ASSERT_EQ(as.status, 0) << as.err;
    asmtest::Bytes object = bytes_of(krvtest::read_file(dir.path() + "/x.o"));
    EXPECT_EQ(asmtest::link_objects({object}), image);
    EXPECT_NE(dis.out.find("\nstart:\n"), std::string::npos);
    EXPECT_NE(dis.out.find("\nend:\n"), std::string::npos);
}

TEST(Programs, KrvdisErrors) {
    krvtest::TempDir dir;
    std::string image = dir.file("image.bin", std::string("\x01\x02"));
    std::string map = dir.file("bad.map", std::string("0x00000000    start\n\nstart\n"));
    struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"--start", "0x100000000", image}, "krvdis: bad start address '0x100000000' (0 to 0xffffffff)\n"},
        {{"--start", "-1", image}, "krvdis: bad start address '-1' (0 to 0xffffffff)\n"},
        {{dir.path() + "/none"}, "Error in " + dir.path() + "/none - Can't open the image\n"},
        {{"-m", map, image}, "Error in " + map + " - Line 3 is not a map line\n"},
        {{"-m", dir.path() + "/none.map", image},
         "Error in " + dir.path() + "/none.map - Can't open the map file\n"},
    };
    for (const auto &c : cases) {
        krvtest::Result r = krvtest::run(krvdis, c.args);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
    }
    krvtest::Result none = krvtest::run(krvdis, {});
    EXPECT_EQ(none.err.substr(0, 17), "krvdis: no image\n");
    EXPECT_EQ(none.status, 1);
}

// A greeting in assembly, its constants in an include file and its loop in a macro.
TEST(Programs, AssembledProgramRuns) {
    krvtest::TempDir dir;
    dir.file("uart.s", std::string("UART = 0xffffffc0\n"));
    std::string source = dir.file("hello.s", std::string(
        "        .include \"uart.s\"\n"
        "        .macro print text\n"
        "        lda text\n"
        "        mr r2\n"
        ".next:  ldbinc r2\n"
        "        cond EQ\n"
        "        br .done\n"
        "        st r1\n"
        "        br .next\n"
        ".done:\n"
        "        .endm\n"
        "        .global start, hello, bye\n"
        "start:  ldi UART\n"
        "        mr r1\n"
        "        print hello\n"
        "        print bye\n"
        "        cond NEX\n"
        "        .section data\n"
        "hello:  .asciz \"Assembled by krvas\\n\"\n"
        "bye:    .ascii \"and linked\", \"\\0\"\n"));
    krvtest::Result as = krvtest::run(krvas, {source});
    ASSERT_EQ(as.status, 0) << as.err;
    std::string map;
    asmtest::Bytes image =
        asmtest::link_objects({bytes_of(krvtest::read_file(dir.path() + "/hello.o"))}, 1, &map);
    std::string bin = dir.file("hello.bin", image);
    krvtest::Result run = krvtest::run(krve, {"-s", "100000", bin});
    EXPECT_EQ(run.out, "Assembled by krvas\nand linked\n");
    EXPECT_NE(map.find("    start\n"), std::string::npos) << map;
    EXPECT_NE(map.find("    print@1.next\n"), std::string::npos) << map;
}

} // namespace
