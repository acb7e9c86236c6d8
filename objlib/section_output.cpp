// Output of placed sections: the section's part of an executable image, its block of a
// map file, and diagnostic dumps.
#include "objlib/section.h"

#include "common/krvdefs.h"
#include "objlib/krvutil.h"

static const uint8_t zeros[CODEBUFFER_SIZE] = {0};

static void write_zeros(uint32_t count, FILE *file) {
    while (count > 0) {
        uint32_t n = count < (uint32_t)CODEBUFFER_SIZE ? count : (uint32_t)CODEBUFFER_SIZE;
        fwrite(zeros, 1, n, file);
        count -= n;
    }
}

// Where a literal copy stands in the data chain: the buffer holding data position start.
struct data_walk {
    const codebuffer *buffer;
    int32_t start;
};

// Copies the literal bytes [from, to) with one write per buffer. The walk only moves
// forward; a run that starts behind it begins again at the first buffer. Positions that
// hold no stored byte (a section whose records claim more than its data) write zeros, so
// nothing is read outside the buffers.
static void copy_literal(const section *s, data_walk *walk, int32_t from, int32_t to,
                         FILE *file) {
    if (to <= from)
        return;
    if (from < 0) {
        int32_t end = to < 0 ? to : 0;
        write_zeros((uint32_t)end - (uint32_t)from, file);
        from = end;
    }
    if (!walk->buffer || from < walk->start) {
        walk->buffer = s->firstbuffer;
        walk->start = 0;
    }
    while (from < to && walk->buffer) {
        const codebuffer *b = walk->buffer;
        int32_t bufend = walk->start + b->length;
        if (from >= bufend) {
            walk->buffer = b->next;
            walk->start = bufend;
            continue;
        }
        int32_t end = to < bufend ? to : bufend;
        fwrite(b->data + (from - walk->start), 1, (size_t)(end - from), file);
        from = end;
    }
    if (from < to)
        write_zeros((uint32_t)(to - from), file);
}

// size li bytes of x, most significant chunk first.
static void write_chunks(int32_t x, uint32_t size, FILE *file) {
    uint8_t bytes[KRV_LI_MAXBYTES];
    uint32_t n = 0;
    for (uint32_t k = size; k-- > 0;) {
        // Chunks above the sixth hold only sign bits.
        int shift = k < KRV_LI_MAXBYTES ? (int)k : KRV_LI_MAXBYTES - 1;
        bytes[n++] = li_chunk_byte(k < KRV_LI_MAXBYTES ? x : (x >> 31), shift);
        if (n == sizeof bytes) {
            fwrite(bytes, 1, n, file);
            n = 0;
        }
    }
    fwrite(bytes, 1, n, file);
}

// The value an ldabs or standard reference stands for.
static uint32_t absolute_value(const symbol *e) {
    const symbol *t = e->target;
    if (!t)
        return (uint32_t)e->offset;
    if (t->flags & SYMBOL_CONSTANT)
        return (uint32_t)t->cursor;
    return t->address + (uint32_t)e->offset;
}

// Writes the bytes of one reference or fill and returns their number.
static uint32_t write_entry(const section *s, const symbol *e, uint32_t added, FILE *file,
                            int littleendian) {
    uint32_t at = s->address + (uint32_t)e->cursor + added + e->size;
    if (e->flags & SYMBOL_ALIGN) {
        debug(1, "Outputting alignment reference %s, %d bytes (refaddr %x)\n", e->name,
              e->size, at);
        write_zeros(e->size, file);
        return e->size;
    }
    if (e->flags & SYMBOL_LDPCREL) {
        const symbol *t = e->target;
        uint32_t target = t ? t->address + (uint32_t)e->offset : (uint32_t)e->offset;
        if (t && (t->flags & SYMBOL_CONSTANT)) {
            fputs("*** WARNING: PC-relative reference to a constant symbol.\n", stderr);
            target = (uint32_t)t->cursor;
        }
        uint32_t ref = at + 1;
        debug(1, "Outputting ldpcrel reference %s, %d bytes\n", e->name, e->size);
        debug(1, "Target address %x, reference address %x\n", target, ref);
        write_chunks((int32_t)(target - ref), e->size, file);
        return e->size;
    }
    if (e->flags & SYMBOL_LDABS) {
        uint32_t value = absolute_value(e);
        debug(1, "Outputting ldabs reference %s, %d bytes\n", e->name, e->size);
        debug(1, "Target address %x,refaddr %x\n", value, at + 1);
        write_chunks((int32_t)value, e->size, file);
        return e->size;
    }
    debug(1, "Outputting standard reference %s\n", e->name);
    write_int(absolute_value(e), file, littleendian);
    return 4;
}

void section_outputexe(section *s, FILE *file, int littleendian) {
    if (!s || (s->flags & SECTION_BSS))
        return;
    int32_t position = 0;
    uint32_t added = 0;
    data_walk walk = {nullptr, 0};
    symbol *e = s->firstsymbol;
    if (e && !(e->flags & SYMBOL_ANYREF))
        e = symbol_nextref(e);
    for (; e; e = symbol_nextref(e)) {
        int32_t end = (e->flags & SYMBOL_ALIGN) ? (int32_t)((uint32_t)e->cursor + 1) : e->cursor;
        debug(1, "writing %d bytes @ %x\n", (int32_t)((uint32_t)end - (uint32_t)position),
              s->address + (uint32_t)position + added);
        copy_literal(s, &walk, position, end, file);
        added += write_entry(s, e, added, file, littleendian);
        position = end;
    }
    if (position < s->cursor) {
        debug(1, "writing %d bytes @ %x\n", s->cursor - position,
              s->address + (uint32_t)position + added);
        copy_literal(s, &walk, position, s->cursor, file);
    }
}

void section_writemap(section *s, FILE *file, int locals) {
    if (!s)
        return;
    const objectfile_head *object = (const objectfile_head *)s->objectfile;
    fprintf(file, "0x%08x Section: %s,%s\n", s->address,
            object && object->name ? object->name : "<internal>", s->name);
    const uint32_t notlocal = SYMBOL_STDREF | SYMBOL_LDABS | SYMBOL_LDPCREL |
                              SYMBOL_CONSTANT | SYMBOL_ALIGN;
    for (const symbol *e = s->firstsymbol; e; e = e->next)
        if ((e->flags & SYMBOL_GLOBAL) || (locals && !(e->flags & notlocal)))
            fprintf(file, "0x%08x    %s\n", e->address, e->name);
}

void section_dump(section *s, int force) {
    if (!s || (!force && !(s->flags & SECTION_TOUCHED)))
        return;
    debug(1, "\nSection: %s  :  ", s->name);
    debug(1, "cursor: %x", s->cursor);
    debug(1, "%s", (s->flags & SECTION_BSS) ? ", BSS" : "");
    debug(1, "%s", (s->flags & SECTION_CTOR) ? ", CTOR" : "");
    debug(1, "%s", (s->flags & SECTION_DTOR) ? ", DTOR" : "");
    debug(1, "%s\n", (s->flags & SECTION_TOUCHED) ? ", touched" : "");
    debug(1, "  Address: %x\n", s->address);
    debug(1, "\nSymbols:\n");
    for (const symbol *e = s->firstsymbol; e; e = e->next) {
        debug(1, "  ");
        symbol_dump(e);
    }
    debug(1, "\nBinary data:\n");
    for (const codebuffer *b = s->firstbuffer; b; b = b->next)
        codebuffer_dump(b);
}
