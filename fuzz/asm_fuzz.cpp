// Fuzz harness of the assembler's input: a source text with up to two include files.
//
// Input: main.s, then a zero byte and a.s, then a zero byte and b.s (the rest). The files
// live in memory; main.s can include the others by name. Bounds keep each run small: a
// megabyte of data and 20,000 lines assembled.
//
// Every run either succeeds or ends in one report through the report's exit seam, which
// here throws, so that the assembler's records are released as the stack unwinds. A
// source that assembles must give an object file that reads back and writes again to the
// same bytes. Its sections are then linked as the linker links one file (a reference
// binds in its own section first, then in any other), and the image, when all its
// references bind, must be as long as the placement says; disassembled, assembled again
// and linked, it must give back its very bytes.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "assembler/asm.h"
#include "disassembler/dis.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_sink.h"
#include "objlib/krvutil.h"
#include "objlib/link.h"
#include "objlib/objfile.h"

namespace {

const int64_t MAX_BYTES = 1 << 20;
const int64_t MAX_LINES = 20000;
// Larger images (fills of large alignments) are placed but not written.
const uint64_t MAX_IMAGE = 1 << 16;

struct Fatal {};

[[noreturn]] void leave(int) {
    throw Fatal();
}

using Files = std::map<std::string, std::string>;

struct Buffer {
    char *bytes = nullptr;
    size_t size = 0;
    ~Buffer() { free(bytes); }
};

template <typename F>
void write_to(Buffer *out, F write) {
    FILE *f = open_memstream(&out->bytes, &out->size);
    FUZZ_CHECK(f != nullptr);
    write(f);
    FUZZ_CHECK(fclose(f) == 0);
}

// Assembles main.s of files; none when it defines nothing. A report throws Fatal.
section *assemble(asm_context *ctx, const Files &files, FILE *listing, bool bounded) {
    asm_setreader(ctx, asm_readmemory, (void *)&files);
    if (bounded)
        asm_setlimits(ctx, MAX_BYTES, MAX_LINES);
    asm_setlisting(ctx, listing);
    return asm_assemble(ctx, "main.s");
}

// The object file of the sections, as krvas writes it.
void write_object(section *first, Buffer *object) {
    write_to(object, [&](FILE *f) { objfile_write(first, f); });
}

// The image of one object file linked at 0 by the link passes, or false when it does not
// link (an unbound name is the linker's report) or is too large to write here.
bool link_image(const Buffer &object, Buffer *image) {
    linker *l = linker_new();
    FUZZ_CHECK(l != nullptr);
    FILE *f = fmemopen(object.bytes, object.size, "rb");
    FUZZ_CHECK(f != nullptr);
    FUZZ_CHECK(linker_readobject(l, "main.o", f) == nullptr);
    fclose(f);
    bool linked = true;
    try {
        link_resolve(l->firstsection);
        linker_order(l);
        link_place(l->firstsection, 0, nullptr);
    } catch (const Fatal &) {
        linked = false;
    }
    uint64_t expected = 0;
    for (section *s = l->firstsection; s; s = s->next)
        if (!(s->flags & SECTION_BSS))
            expected += (uint64_t)s->cursor + s->refsize;
    linked = linked && expected <= MAX_IMAGE;
    if (linked) {
        write_to(image, [&](FILE *g) { link_writeexe(l->firstsection, g, 1); });
        FUZZ_CHECK(image->size == expected);
    }
    linker_delete(l);
    return linked;
}

// The object file reads back and writes again the same.
void check_object(const Buffer &once) {
    Buffer twice;
    FILE *f = fmemopen(once.bytes, once.size, "rb");
    FUZZ_CHECK(f != nullptr);
    const char *why = nullptr;
    section *again = objfile_read(nullptr, f, &why);
    fclose(f);
    FUZZ_CHECK(why == nullptr);
    write_to(&twice, [&](FILE *g) { objfile_write(again, g); });
    objfile_free(again);
    FUZZ_CHECK(twice.size == once.size && memcmp(twice.bytes, once.bytes, once.size) == 0);
}

// The image disassembled, assembled and linked again is the image. The source has a line
// per byte or so, beyond the bounds of the first run.
void check_round_trip(const Buffer &image) {
    Buffer source;
    write_to(&source, [&](FILE *f) {
        dis_image((const uint8_t *)image.bytes, image.size, 0, {}, "image", f);
    });
    Files files = {{"main.s", std::string(source.bytes, source.size)}};
    asm_context *ctx = asm_new();
    FUZZ_CHECK(ctx != nullptr);
    Buffer object, again;
    try {
        write_object(assemble(ctx, files, nullptr, false), &object);
    } catch (const Fatal &) {
        fuzz_fail("the disassembly to assemble", __FILE__, __LINE__);
    }
    asm_delete(ctx);
    FUZZ_CHECK(link_image(object, &again));
    FUZZ_CHECK(again.size == image.size);
    FUZZ_CHECK(image.size == 0 || memcmp(again.bytes, image.bytes, image.size) == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzInput in(data, size);
    Files files;
    const char *names[] = {"main.s", "a.s", "b.s"};
    for (int i = 0; i < 3; i++) {
        size_t n = 0;
        while (n < in.size && (i == 2 || in.data[n] != 0))
            n++;
        files[names[i]] = in.text(n);
        in.byte();
    }
    error_setexit(leave);
    FILE *err = stderr;
    FILE *quiet = fopen("/dev/null", "w");
    FUZZ_CHECK(quiet != nullptr);
    uint64_t listed = 0;
    FILE *listing = counting_sink(&listed);

    asm_context *ctx = asm_new();
    FUZZ_CHECK(ctx != nullptr);
    stderr = quiet;
    section *first = nullptr;
    bool assembled = true;
    try {
        first = assemble(ctx, files, listing, true);
    } catch (const Fatal &) {
        assembled = false;
    }
    stderr = err;
    fclose(listing);
    Buffer object;
    if (assembled)
        write_object(first, &object);
    asm_delete(ctx);
    if (assembled) {
        check_object(object);
        Buffer image;
        stderr = quiet;
        bool linked = link_image(object, &image);
        stderr = err;
        if (linked)
            check_round_trip(image);
    }
    fclose(quiet);
    error_setexit(nullptr);
    return 0;
}
