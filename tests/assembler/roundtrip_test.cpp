// The toolchain's round trip: an image disassembled, the source assembled and linked,
// gives back the very bytes of the image, whatever they are.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <random>
#include <string>
#include <vector>

#include "common/krvdefs.h"
#include "disassembler/dis.h"
#include "tests/assembler/asmtest.h"

namespace {

using asmtest::Bytes;

std::string disassemble(const Bytes &image, uint32_t start,
                        const std::vector<dis_mapline> &map = {}) {
    char *buf = nullptr;
    size_t len = 0;
    FILE *f = open_memstream(&buf, &len);
    dis_image(image.data(), image.size(), start, map, "image", f);
    fclose(f);
    std::string text(buf, len);
    free(buf);
    return text;
}

Bytes round_trip(const Bytes &image, uint32_t start = 0,
                 const std::vector<dis_mapline> &map = {}) {
    std::string source = disassemble(image, start, map);
    return asmtest::link_objects({asmtest::object_of({{"main.s", source}})});
}

// Random images built from the pieces that are hard to give back: every byte value, li
// chains longer than any value needs, chains that are not the shortest for their value,
// six-chunk chains whose top chunk loses bits, cond runs, and branches after chains.
Bytes random_image(uint32_t seed, size_t pieces) {
    std::mt19937 rng(seed);
    auto pick = [&](unsigned n) { return (unsigned)(rng() % n); };
    Bytes image;
    for (size_t p = 0; p < pieces; p++) {
        switch (pick(6)) {
        case 0: // any bytes
            for (unsigned n = 1 + pick(16); n; n--)
                image.push_back((uint8_t)pick(256));
            break;
        case 1: // a long chain
            for (unsigned n = 7 + pick(12); n; n--)
                image.push_back((uint8_t)(0xc0 | pick(64)));
            break;
        case 2: { // a chain with leading chunks that add nothing: c0 or ff before the value
            uint8_t lead = pick(2) ? 0xc0 : 0xff;
            for (unsigned n = 1 + pick(3); n; n--)
                image.push_back(lead);
            image.push_back((uint8_t)(0xc0 | pick(64)));
            break;
        }
        case 3: // six chunks, any top chunk
            for (int n = 0; n < 6; n++)
                image.push_back((uint8_t)(0xc0 | pick(64)));
            break;
        case 4: // a run of cond
            for (unsigned n = 2 + pick(8); n; n--)
                image.push_back((uint8_t)pick(8));
            break;
        case 5: { // a shortest chain and a branch or address load
            int32_t v = (int32_t)rng() >> pick(32);
            for (int k = li_bytes_for(v) - 1; k >= 0; k--)
                image.push_back(li_chunk_byte(v, k));
            image.push_back(pick(2) ? 0x87 : 0xa7);
            break;
        }
        }
    }
    return image;
}

TEST(RoundTrip, EveryByteValue) {
    Bytes up, down;
    for (int b = 0; b < 256; b++) {
        up.push_back((uint8_t)b);
        down.push_back((uint8_t)(255 - b));
    }
    EXPECT_EQ(round_trip(up), up);
    EXPECT_EQ(round_trip(down), down);
    // Each byte alone and each pair, so that every byte meets every neighbour.
    Bytes pairs;
    for (int a = 0; a < 256; a++)
        for (int b = 0; b < 256; b++) {
            pairs.push_back((uint8_t)a);
            pairs.push_back((uint8_t)b);
        }
    EXPECT_EQ(round_trip(pairs), pairs);
}

TEST(RoundTrip, RandomImages) {
    for (uint32_t seed = 1; seed <= 40; seed++) {
        Bytes image = random_image(seed, 200);
        ASSERT_EQ(round_trip(image, seed * 0x1000u), image) << "seed " << seed;
    }
}

TEST(RoundTrip, EmptyImage) {
    EXPECT_EQ(round_trip({}), Bytes());
    EXPECT_EQ(round_trip({}, 0, {{0, "start", false}}), Bytes());
}

// Map names: labels where they are valid and new, comments otherwise, and a chain with a
// label inside it written byte by byte so that the label can stand between.
TEST(RoundTrip, MapNames) {
    Bytes image = asmtest::hex("c1 c2 87 02 df ff 00 ff");
    std::vector<dis_mapline> map = {
        {0x100, "start", false},     {0x100, "start", false},   {0x101, "inside", false},
        {0x103, "not a name", false}, {0x103, ".local", false}, {0x104, "9lives", false},
        {0x104, "a@b", false},       {0x105, "x.y", false},     {0x108, "end", false},
        {0x200, "far", false},       {0x100, "<internal>,text", true},
        {0x104, std::string(300, 'n'), false}};
    std::string source = disassemble(image, 0x100, map);
    EXPECT_EQ(asmtest::link_objects({asmtest::object_of({{"main.s", source}})}), image)
        << source;
    EXPECT_NE(source.find("\nstart:\n"), std::string::npos) << source;
    EXPECT_NE(source.find("\ninside:\n"), std::string::npos) << source;
    EXPECT_NE(source.find("\nx.y:\n"), std::string::npos) << source;
    EXPECT_NE(source.find("\nend:\n"), std::string::npos) << source;
    EXPECT_NE(source.find("; start: (a second time)"), std::string::npos) << source;
    EXPECT_NE(source.find("; not a name: (not an assembler name)"), std::string::npos);
    EXPECT_NE(source.find("; symbol far at 0x00000200 (outside the image)"), std::string::npos);
    // The chain c1 c2 has a label inside: one li per byte; ff alone is the shortest -1.
    EXPECT_NE(source.find("li 0x01"), std::string::npos) << source;
    EXPECT_NE(source.find("ldi -1"), std::string::npos) << source;
}

} // namespace
