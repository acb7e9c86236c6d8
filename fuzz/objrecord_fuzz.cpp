// Fuzz harness of the object library's section-record reader on arbitrary files. The input
// is read as a run of records, as a linker reads an object file, until one is refused or
// the file ends. Every accepted record is written back, and what is written must read back
// and write again to the same bytes. The accepted sections are then linked as a linker
// would: references bound by name among them (unbound ones stay without target), placed by
// the link module's passes, and written as an executable image and a map into counting
// sinks. A placement past the 32-bit address space is a link error, which leaves through
// the report's exit seam; every other placement gives an image exactly as long as it, the
// largest fills included.
#include <setjmp.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_sink.h"
#include "objlib/krvutil.h"
#include "objlib/link.h"
#include "objlib/section.h"
#include "objlib/symbol.h"

namespace {

const int MAX_RECORDS = 16;

jmp_buf fatal;

[[noreturn]] void leave(int) {
    longjmp(fatal, 1);
}

struct Buffer {
    char *bytes = nullptr;
    size_t size = 0;
    ~Buffer() { free(bytes); }
};

void write_record(section *s, Buffer *out) {
    FILE *f = open_memstream(&out->bytes, &out->size);
    FUZZ_CHECK(f != nullptr);
    section_outputobj(s, f);
    FUZZ_CHECK(fclose(f) == 0);
}

// A record written from a section reads back whole and writes again to the same bytes.
void check_round_trip(section *s) {
    Buffer first, second;
    write_record(s, &first);
    FILE *f = fmemopen(first.bytes, first.size, "rb");
    FUZZ_CHECK(f != nullptr);
    section *again = section_inputobj(nullptr, f);
    FUZZ_CHECK(again != nullptr);
    FUZZ_CHECK(ftell(f) == (long)first.size);
    fclose(f);
    write_record(again, &second);
    section_delete(again);
    FUZZ_CHECK(second.size == first.size);
    FUZZ_CHECK(memcmp(first.bytes, second.bytes, first.size) == 0);
}

void bind_references(const std::vector<section *> &sections) {
    for (section *s : sections)
        for (symbol *e = s->firstsymbol; e; e = e->next) {
            if (!(e->flags & SYMBOL_ANYREF) || (e->flags & SYMBOL_ALIGN))
                continue;
            symbol *t = section_findsymbol(s, e->name);
            for (size_t i = 0; !t && i < sections.size(); i++)
                t = section_findsymbol(sections[i], e->name);
            e->target = t;
        }
}

uint64_t fill_of(const section *s) {
    uint64_t total = 0;
    for (const symbol *e = s->firstsymbol; e; e = e->next)
        if (e->flags & SYMBOL_ANYREF)
            total += e->size;
    return total;
}

int references_of(const std::vector<section *> &sections) {
    int count = 0;
    for (section *s : sections)
        for (const symbol *e = s->firstsymbol; e; e = e->next)
            count += (e->flags & (SYMBOL_LDABS | SYMBOL_LDPCREL)) ? 1 : 0;
    return count;
}

// The sections chained through next, in input order.
void link(const std::vector<section *> &sections) {
    if (sections.empty())
        return;
    for (size_t i = 0; i < sections.size(); i++)
        sections[i]->next = i + 1 < sections.size() ? sections[i + 1] : nullptr;
    bind_references(sections);
    if (setjmp(fatal))
        return;
    int passes = link_place(sections[0], 0, nullptr);
    // Every pass but the first and the last grows an li run by a byte, at most five times.
    FUZZ_CHECK(passes <= 5 * references_of(sections) + 2);
    for (section *s : sections) {
        uint64_t written;
        FILE *f = counting_sink(&written);
        section_writemap(s, f, 1);
        fclose(f);
        FUZZ_CHECK(written > 0);
        // Address assignment placed every byte that references and fills add.
        uint64_t fill = fill_of(s);
        FUZZ_CHECK(s->refsize == fill);
        f = counting_sink(&written);
        section_outputexe(s, f, 1);
        fclose(f);
        // The image holds the section's bytes with every reference and fill inserted.
        uint64_t expected = (s->flags & SECTION_BSS) ? 0 : (uint64_t)s->cursor + fill;
        FUZZ_CHECK(written == expected);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    error_setexit(leave);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    FILE *f = fmemopen((void *)data, size, "rb");
    FUZZ_CHECK(f != nullptr);
    std::vector<section *> sections;
    while ((int)sections.size() < MAX_RECORDS) {
        long at = ftell(f);
        section *s = section_inputobj(nullptr, f);
        if (!s)
            break;
        FUZZ_CHECK(ftell(f) > at);
        FUZZ_CHECK(s->cursor >= 0);
        check_round_trip(s);
        sections.push_back(s);
    }
    fclose(f);

    // A pc-relative reference to a constant is warned about on standard error.
    FILE *err = stderr;
    FILE *quiet = fopen("/dev/null", "w");
    FUZZ_CHECK(quiet != nullptr);
    stderr = quiet;
    link(sections);
    stderr = err;
    fclose(quiet);
    for (section *s : sections)
        section_delete(s);
    return 0;
}
