// The built programs together: an image through krvdis, krvas and krvld back into itself,
// programs of one and two files assembled and linked, and run by krve; the examples the
// build assembles and links, run and given back by the disassembler.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <random>
#include <string>
#include <vector>

#include "tests/assembler/asmtest.h"
#include "tests/support/support.h"

namespace {

const std::string krvas = KRVAS_BIN;
const std::string krvld = KRVLD_BIN;
const std::string krvdis = KRVDIS_BIN;
const std::string krve = KRVE_BIN;

asmtest::Bytes bytes_of(const std::string &text) {
    return asmtest::Bytes(text.begin(), text.end());
}

// Runs a program that must succeed.
krvtest::Result succeed(const std::string &program, const std::vector<std::string> &args) {
    krvtest::Result r = krvtest::run(program, args);
    EXPECT_EQ(r.status, 0) << program << ": " << r.err;
    return r;
}

// The toolchain's main round trip, through the three programs.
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
    krvtest::Result dis = succeed(krvdis, {"-m", map, "--start", "0x1000", path});
    std::string source = dir.file("x.s", dis.out);
    succeed(krvas, {"-o", dir.path() + "/x.o", source});
    succeed(krvld, {"-o", dir.path() + "/y.bin", "--start", "0x1000", dir.path() + "/x.o"});
    EXPECT_EQ(bytes_of(krvtest::read_file(dir.path() + "/y.bin")), image);
    EXPECT_NE(dis.out.find("\nstart:\n"), std::string::npos);
    EXPECT_NE(dis.out.find("\nend:\n"), std::string::npos);
}

// Two files: a branch, an address load and words across them, a branch that the linker
// lengthens over the other file's bytes, same-name sections placed together, and labels
// of the same name that stay in their own files.
TEST(Programs, TwoFiles) {
    krvtest::TempDir dir;
    std::string a = dir.file("a.s", std::string(".global start\n"
                                                "start:  br far\n"
                                                "        .section data\n"
                                                "first:  .word far, start\n"));
    std::string b = dir.file("b.s", std::string(".space 100\n"
                                                ".global far\n"
                                                "far:    lda first\n"
                                                "        .section data\n"
                                                "        .word 0x11223344\n"
                                                "first:  .byte 7\n"));
    succeed(krvas, {a});
    succeed(krvas, {b});
    std::string image = dir.path() + "/ab.bin";
    std::string map = dir.path() + "/ab.map";
    succeed(krvld, {"-o", image, "-m", map, "-e", "big", dir.path() + "/a.o",
                    dir.path() + "/b.o"});
    // text: a's branch over b's 100 bytes (two chunks), b's lda of its own first (not a's);
    // data: a's words in the link's order, b's word and byte.
    asmtest::Bytes expected = asmtest::hex("c1 e4 87");
    expected.insert(expected.end(), 100, 0);
    asmtest::Bytes rest = asmtest::hex("cc a7 00 00 00 67 00 00 00 00 11 22 33 44 07");
    expected.insert(expected.end(), rest.begin(), rest.end());
    EXPECT_EQ(bytes_of(krvtest::read_file(image)), expected);
    EXPECT_EQ(krvtest::read_file(map), "0x00000000 Section: " + dir.path() + "/a.o,text\n"
              "0x00000000    start\n"
              "0x00000003 Section: " + dir.path() + "/b.o,text\n"
              "0x00000067    far\n"
              "0x00000069 Section: " + dir.path() + "/a.o,data\n"
              "0x00000071 Section: " + dir.path() + "/b.o,data\n");
}

// A greeting in assembly, its constants in an include file and its loop in a macro,
// assembled, linked and run.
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
        "        .global start\n"
        "start:  ldi UART\n"
        "        mr r1\n"
        "        print hello\n"
        "        print bye\n"
        "        cond NEX\n"
        "        .section data\n"
        "hello:  .asciz \"Assembled by krvas\\n\"\n"
        "bye:    .ascii \"and linked\", \"\\0\"\n"));
    succeed(krvas, {source});
    std::string bin = dir.path() + "/hello.bin";
    std::string map = dir.path() + "/hello.map";
    succeed(krvld, {"-o", bin, "-m", map, "--locals", dir.path() + "/hello.o"});
    krvtest::Result run = krvtest::run(krve, {"-s", "100000", bin});
    EXPECT_EQ(run.out, "Assembled by krvas\nand linked\n");
    std::string text = krvtest::read_file(map);
    EXPECT_NE(text.find("    start\n"), std::string::npos) << text;
    EXPECT_NE(text.find("    print@1.next\n"), std::string::npos) << text;
}

const std::string examples = EXAMPLE_DIR;

// The address of a label in a map that krvld wrote.
uint32_t map_address(const std::string &map, const std::string &name) {
    size_t at = map.find("    " + name + "\n");
    if (at == std::string::npos || at < 10) {
        ADD_FAILURE() << name << " is not in the map";
        return 0;
    }
    return (uint32_t)strtoul(map.substr(at - 10, 10).c_str(), nullptr, 16);
}

// What checksum.s works out: each byte added to the sum rotated left by 5.
std::string checksum_of(const std::string &bytes) {
    uint32_t sum = 0;
    for (unsigned char c : bytes)
        sum = ((sum << 5) | (sum >> 27)) + c;
    char text[16];
    snprintf(text, sizeof text, "%08x\n", sum);
    return text;
}

// A traced run that the program ended itself: its last step is an executed cond NEX.
bool halted(const std::string &trace) {
    size_t last = trace.rfind("\tOp: ");
    return last != std::string::npos && trace.compare(last, 15, "\tOp: 0, cond 0,") == 0;
}

// The examples, run by krve with UART input: the greeting, the echo in upper case over the
// edges of a to z, and the checksum of the block that the map locates in the image. Each
// halts by itself, long before its step budget.
TEST(Examples, RunInKrve) {
    std::string image = krvtest::read_file(examples + "/checksum.bin");
    std::string map = krvtest::read_file(examples + "/checksum.map");
    uint32_t from = map_address(map, "block"), to = map_address(map, "block_end");
    ASSERT_LT(from, to);
    ASSERT_LE(to, image.size());
    struct {
        const char *name;
        std::vector<std::string> input;
        std::string out; // the program's, and the line end krve adds
    } cases[] = {
        {"hello", {}, "Hello from Korvane!\n"},
        {"upper", {"Hello, world! `az{ @AZ[ 09~\n"}, "HELLO, WORLD! `AZ{ @AZ[ 09~\n\n"},
        {"upper", {""}, "\n"},
        {"checksum", {}, checksum_of(image.substr(from, to - from)) + "\n"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = {"-r", "4", "-s", "100000",
                                         examples + "/" + c.name + ".bin"};
        args.insert(args.end(), c.input.begin(), c.input.end());
        krvtest::Result r = krvtest::run(krve, args);
        EXPECT_EQ(r.out, c.out) << c.name;
        EXPECT_TRUE(halted(r.err)) << c.name << " ran out of steps";
        EXPECT_EQ(r.status, 0);
    }
}

// Each example through krvdis with its map, krvas and krvld gives back its image, with the
// map's labels in the source.
TEST(Examples, RoundTrip) {
    for (const char *name : {"hello", "upper", "checksum"}) {
        SCOPED_TRACE(name);
        krvtest::TempDir dir;
        std::string image = examples + "/" + name + ".bin";
        krvtest::Result dis = succeed(krvdis, {"-m", examples + "/" + name + ".map", image});
        EXPECT_NE(dis.out.find("\nstart:\n"), std::string::npos);
        std::string source = dir.file("x.s", dis.out);
        succeed(krvas, {"-o", dir.path() + "/x.o", source});
        succeed(krvld, {"-o", dir.path() + "/y.bin", dir.path() + "/x.o"});
        EXPECT_EQ(krvtest::read_file(dir.path() + "/y.bin"), krvtest::read_file(image));
    }
}

TEST(Programs, KrvdisErrors) {
    krvtest::TempDir dir;
    std::string image = dir.file("image.bin", std::string("\x01\x02"));
    std::string map = dir.file("bad.map", std::string("0x00000000    start\n\nstart\n"));
    struct {
        std::vector<std::string> args;
        std::string err; // the first line of it
    } cases[] = {
        {{"--start", "0x100000000", image},
         "krvdis: bad start address '0x100000000' (0 to 0xffffffff)\n"},
        {{"--start", "-1", image}, "krvdis: bad start address '-1' (0 to 0xffffffff)\n"},
        {{"--start", "0xffffffff", image},
         "Error in " + image + " - The image runs past the end of the 32-bit address space\n"},
        {{"--start"}, "krvdis: --start needs a value\n"},
        {{"-q", image}, "krvdis: unknown option '-q'\n"},
        {{image, image}, "krvdis: one image at a time\n"},
        {{}, "krvdis: no image\n"},
        {{dir.path() + "/none"},
         "Error in " + dir.path() + "/none - Can't open the file (No such file or directory)\n"},
        {{dir.path()}, "Error in " + dir.path() + " - Not a regular file\n"},
        {{"-m", map, image}, "Error in " + map + " - Line 3 is not a map line\n"},
        {{"-m", dir.path(), image}, "Error in " + dir.path() + " - Not a regular file\n"},
    };
    for (const auto &c : cases) {
        krvtest::Result r = krvtest::run(krvdis, c.args);
        EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), c.err);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
    }
    // Two bytes end exactly at the top.
    krvtest::Result top = krvtest::run(krvdis, {"--start", "0xfffffffe", image});
    EXPECT_EQ(top.status, 0) << top.err;
    EXPECT_NE(top.out.find("; fffffffe  01\n"), std::string::npos) << top.out;
    EXPECT_NE(top.out.find("; ffffffff  02\n"), std::string::npos) << top.out;
}

} // namespace
