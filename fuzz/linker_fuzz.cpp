// Fuzz harness of the linker on its object-file input: several whole object files at once,
// through the passes krvld runs (read, resolve, order, place, write).
//
// Input: a flags byte (bit 0: little-endian words, bit 1: local labels in the map), the
// start address as 4 little-endian bytes, then up to MAX_FILES object files, each a 16-bit
// little-endian length and that many bytes (the last one may be cut short). A file the
// reader refuses is left out, as krvld would report it. Link errors (undefined or doubly
// defined symbols, placement past the address space) leave through the report's exit
// seam. A link that succeeds must give an image exactly as long as its placement, with
// every reference bound to a definition of its name that it may see, and the sections in
// placement order.
#include <setjmp.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <set>
#include <string>
#include <utility>

#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_sink.h"
#include "objlib/krvutil.h"
#include "objlib/link.h"

namespace {

const int MAX_FILES = 8;

jmp_buf fatal;

[[noreturn]] void leave(int) {
    longjmp(fatal, 1);
}

bool is_bss(const section *s) {
    return (s->flags & SECTION_BSS) != 0;
}

// A reference sees a definition of its own section, of its own file, or a global one.
void check_bindings(const section *sections) {
    for (const section *s = sections; s; s = s->next)
        for (const symbol *e = s->firstsymbol; e; e = e->next) {
            if (!(e->flags & SYMBOL_ANYREF) || (e->flags & SYMBOL_ALIGN))
                continue;
            const symbol *t = e->target;
            FUZZ_CHECK(t != nullptr);
            FUZZ_CHECK(strcmp(t->name, e->name) == 0);
            FUZZ_CHECK(!(t->flags & SYMBOL_ANYREF));
            FUZZ_CHECK((t->flags & SYMBOL_CONSTANT) || t->cursor != -1);
            FUZZ_CHECK(t->owner == s || t->owner->objectfile == s->objectfile ||
                       (t->flags & SYMBOL_GLOBAL));
        }
}

// BSS sections come after all others, and the sections of one name and kind stand
// together: once a group has ended, its name and kind do not come back.
void check_order(const section *sections) {
    std::set<std::pair<bool, std::string>> ended;
    const section *previous = nullptr;
    for (const section *s = sections; s; s = s->next) {
        std::pair<bool, std::string> group(is_bss(s), s->name);
        if (previous) {
            FUZZ_CHECK(is_bss(s) || !is_bss(previous));
            std::pair<bool, std::string> before(is_bss(previous), previous->name);
            if (before != group)
                ended.insert(before);
        }
        FUZZ_CHECK(ended.count(group) == 0);
        previous = s;
    }
}

// The placement runs from start without gaps, and the image holds every byte up to the
// end of the last section with bytes.
void check_image(section *sections, uint32_t start, uint32_t end, int littleendian) {
    uint64_t address = start;
    uint64_t image_end = start;
    for (const section *s = sections; s; s = s->next) {
        FUZZ_CHECK(s->address == (uint32_t)address);
        address += (uint64_t)s->cursor + s->refsize;
        if (!is_bss(s))
            image_end = address;
    }
    FUZZ_CHECK(address <= (uint64_t)1 << 32);
    FUZZ_CHECK((uint32_t)address == end);
    uint64_t written;
    FILE *f = counting_sink(&written);
    link_writeexe(sections, f, littleendian);
    fclose(f);
    FUZZ_CHECK(written == image_end - start);
}

// The link of one input and its options; globals, so the exit seam's longjmp leaves them
// intact.
linker *current;
int littleendian;
int locals;
uint32_t start;

void read_files(FuzzInput &in) {
    uint8_t flags = in.byte();
    littleendian = flags & 1;
    locals = (flags >> 1) & 1;
    start = in.u32();
    current = linker_new();
    FUZZ_CHECK(current != nullptr);
    for (int i = 0; i < MAX_FILES && !in.empty(); i++) {
        size_t got;
        const uint8_t *bytes = in.take(in.u16(), &got);
        FILE *f = fmemopen((void *)bytes, got, "rb");
        if (!f)
            continue; // fmemopen refuses an empty buffer
        std::string name = "f" + std::to_string(i) + ".o";
        linker_readobject(current, name.c_str(), f);
        fclose(f);
    }
}

void run_passes(void) {
    link_resolve(current->firstsection);
    check_bindings(current->firstsection);
    linker_order(current);
    check_order(current->firstsection);
    uint32_t end = 0;
    link_place(current->firstsection, start, &end);
    check_image(current->firstsection, start, end, littleendian);
    uint64_t written;
    FILE *f = counting_sink(&written);
    link_writemap(current->firstsection, f, locals);
    fclose(f);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    error_setexit(leave);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzInput in(data, size);
    // Link errors and the warning about a pc-relative reference to a constant go to
    // standard error.
    FILE *err = stderr;
    FILE *quiet = fopen("/dev/null", "w");
    FUZZ_CHECK(quiet != nullptr);
    stderr = quiet;
    read_files(in);
    if (setjmp(fatal) == 0)
        run_passes();
    stderr = err;
    fclose(quiet);
    linker_delete(current);
    current = nullptr;
    error_setfile(nullptr);
    return 0;
}
