// Code buffers: filling to the limit, partial block writes, chunk loads, output, dump.
#include "objlib/codebuffer.h"

#include <gtest/gtest.h>

#include "objlib/krvutil.h"
#include "tests/objlib/objtest.h"

namespace {

// unique_ptr calls this only for a non-null pointer, so a failed codebuffer_new never reaches
// codebuffer_delete.
struct BufferDeleter {
    void operator()(codebuffer *b) const { codebuffer_delete(b); }
};
using Buffer = std::unique_ptr<codebuffer, BufferDeleter>;

TEST(Codebuffer, PutStopsAtTheLimit) {
    Buffer b(codebuffer_new());
    ASSERT_TRUE(b);
    EXPECT_EQ(b->length, 0);
    EXPECT_EQ(b->next, nullptr);
    // Fills every slot but the last, so the 0xaa put below lands on the boundary and stays
    // distinguishable from the 0xbb that must be refused.
    for (int i = 0; i < CODEBUFFER_SIZE - 1; i++)
        ASSERT_EQ(codebuffer_put(b.get(), (uint8_t)i), 1);
    EXPECT_EQ(codebuffer_put(b.get(), 0xaa), 1);
    EXPECT_EQ(b->length, CODEBUFFER_SIZE);
    EXPECT_EQ(codebuffer_put(b.get(), 0xbb), 0);
    EXPECT_EQ(b->length, CODEBUFFER_SIZE);
    EXPECT_EQ(b->data[CODEBUFFER_SIZE - 1], 0xaa);
    EXPECT_EQ(codebuffer_put(nullptr, 1), 0);
}

TEST(Codebuffer, WriteCopiesWhatFits) {
    Buffer b(codebuffer_new());
    // Sets the length directly to leave four free bytes without filling the rest.
    b->length = CODEBUFFER_SIZE - 4;
    const uint8_t ten[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    EXPECT_EQ(codebuffer_write(b.get(), ten, 0), 0);
    EXPECT_EQ(b->length, CODEBUFFER_SIZE - 4);
    EXPECT_EQ(codebuffer_write(b.get(), ten, 10), 4);
    EXPECT_EQ(b->length, CODEBUFFER_SIZE);
    // Four of the ten bytes fit, so the last slot holds ten[3], which is 4.
    EXPECT_EQ(b->data[CODEBUFFER_SIZE - 1], 4);
    EXPECT_EQ(codebuffer_write(b.get(), ten, 10), 0);
    EXPECT_EQ(codebuffer_write(nullptr, ten, 10), 0);
}

TEST(Codebuffer, LoadchunkReplacesAndOutputWritesUsedBytes) {
    Buffer b(codebuffer_new());
    // Two stale bytes: a load that appended would end with length 5 instead of 3.
    codebuffer_put(b.get(), 0x99);
    codebuffer_put(b.get(), 0x98);
    InFile in({5, 6, 7, 8});
    codebuffer_loadchunk(b.get(), 3, in.get());
    EXPECT_EQ(b->length, 3);
    OutFile out;
    codebuffer_output(b.get(), out.get());
    EXPECT_EQ(out.bytes(), (Bytes{5, 6, 7}));
    // The unread 8 proves the load took exactly three bytes from the stream.
    EXPECT_EQ(fgetc(in.get()), 8);
}

TEST(Codebuffer, Dump) {
    Buffer b(codebuffer_new());
    setdebuglevel(1);
    testing::internal::CaptureStdout();
    codebuffer_dump(b.get());
    codebuffer_put(b.get(), 0xab);
    codebuffer_dump(b.get());
    codebuffer_dump(nullptr);
    fflush(stdout);
    setdebuglevel(0);
    // The empty buffer gives the bare newline, the byte gives AB, and null prints nothing.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nAB\n");
}

} // namespace
