// Output of placed sections: the section's part of an executable image, its block of a
// map file, and diagnostic dumps.
#include "objlib/section.h"

#include <stdlib.h>
#include <string.h>

#include "common/krvdefs.h"
#include "objlib/krvutil.h"

static const uint8_t zeros[CODEBUFFER_SIZE] = {0};

// The executable writer stages small pieces (chunk bytes, words, short literal runs) and
// hands the file large blocks, so the image is written at copy speed. When tracing, it
// empties the stage before every diagnostic, so a file that is standard output keeps its
// order.
struct exe_writer {
    FILE *file;
    const section *s;
    bool trace;
    const codebuffer *buffer; // the buffer holding data position start, for literal copies
    int32_t start;
    size_t used;
    uint8_t stage[1 << 16];
};

static void flush_stage(exe_writer *w) {
    if (w->used)
        fwrite(w->stage, 1, w->used, w->file);
    w->used = 0;
}

// Room for n more bytes in the stage (n at most its size).
static inline uint8_t *stage_room(exe_writer *w, size_t n) {
    if (w->used + n > sizeof w->stage)
        flush_stage(w);
    return w->stage + w->used;
}

static inline void put_bytes(exe_writer *w, const uint8_t *bytes, size_t n) {
    if (n >= sizeof w->stage / 4) {
        flush_stage(w);
        fwrite(bytes, 1, n, w->file);
        return;
    }
    memcpy(stage_room(w, n), bytes, n);
    w->used += n;
}

static void put_zeros(exe_writer *w, uint32_t count) {
    while (count > 0) {
        uint32_t n = count < (uint32_t)CODEBUFFER_SIZE ? count : (uint32_t)CODEBUFFER_SIZE;
        put_bytes(w, zeros, n);
        count -= n;
    }
}

#define TRACE(...)                                                                            \
    do {                                                                                      \
        if (w->trace) {                                                                       \
            flush_stage(w);                                                                   \
            debug(1, __VA_ARGS__);                                                            \
        }                                                                                     \
    } while (0)

// Copies the literal bytes [from, to) from the data chain. The walk only moves forward; a
// run that starts behind it begins again at the first buffer. Positions that hold no stored
// byte (a section whose records claim more than its data) give zeros, so nothing is read
// outside the buffers.
static void copy_literal(exe_writer *w, int32_t from, int32_t to) {
    if (to <= from)
        return;
    if (from < 0) {
        int32_t end = to < 0 ? to : 0;
        put_zeros(w, (uint32_t)end - (uint32_t)from);
        from = end;
    }
    if (!w->buffer || from < w->start) {
        w->buffer = w->s->firstbuffer;
        w->start = 0;
    }
    while (from < to && w->buffer) {
        const codebuffer *b = w->buffer;
        int32_t bufend = w->start + b->length;
        if (from >= bufend) {
            w->buffer = b->next;
            w->start = bufend;
            continue;
        }
        int32_t end = to < bufend ? to : bufend;
        int32_t at = from - w->start;
        size_t n = (size_t)(end - from);
        if (n <= 16 && at + 16 <= CODEBUFFER_SIZE) {
            // A short run between references: one fixed-size copy, kept inside the block.
            memcpy(stage_room(w, 16), b->data + at, 16);
            w->used += n;
        } else {
            put_bytes(w, b->data + at, n);
        }
        from = end;
    }
    if (from < to)
        put_zeros(w, (uint32_t)(to - from));
}

// size li bytes of x, most significant chunk first.
static void put_chunks(exe_writer *w, int32_t x, uint32_t size) {
    // Chunks above the sixth hold only sign bits.
    for (; size > KRV_LI_MAXBYTES; size--) {
        uint8_t sign = li_chunk_byte(x >> 31, 0);
        put_bytes(w, &sign, 1);
    }
    uint8_t *p = stage_room(w, size);
    for (uint32_t k = size; k-- > 0;)
        *p++ = li_chunk_byte(x, (int)k);
    w->used += size;
}

static void put_word(exe_writer *w, uint32_t v, int littleendian) {
    uint8_t *p = stage_room(w, 4);
    for (int i = 0; i < 4; i++)
        p[i] = (uint8_t)(v >> (littleendian ? 8 * i : 24 - 8 * i));
    w->used += 4;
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
static uint32_t put_entry(exe_writer *w, const symbol *e, uint32_t added, int littleendian) {
    uint32_t at = w->s->address + (uint32_t)e->cursor + added + e->size;
    if (e->flags & SYMBOL_ALIGN) {
        TRACE("Outputting alignment reference %s, %d bytes (refaddr %x)\n", e->name, e->size,
              at);
        put_zeros(w, e->size);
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
        TRACE("Outputting ldpcrel reference %s, %d bytes\n", e->name, e->size);
        TRACE("Target address %x, reference address %x\n", target, ref);
        put_chunks(w, (int32_t)(target - ref), e->size);
        return e->size;
    }
    if (e->flags & SYMBOL_LDABS) {
        uint32_t value = absolute_value(e);
        TRACE("Outputting ldabs reference %s, %d bytes\n", e->name, e->size);
        TRACE("Target address %x,refaddr %x\n", value, at + 1);
        put_chunks(w, (int32_t)value, e->size);
        return e->size;
    }
    TRACE("Outputting standard reference %s\n", e->name);
    put_word(w, absolute_value(e), littleendian);
    return 4;
}

void section_outputexe(section *s, FILE *file, int littleendian) {
    if (!s || (s->flags & SECTION_BSS))
        return;
    exe_writer *w = (exe_writer *)malloc(sizeof(exe_writer));
    if (!w)
        linkerror("Out of memory.");
    w->file = file;
    w->s = s;
    w->trace = getdebuglevel() >= 1;
    w->buffer = nullptr;
    w->start = 0;
    w->used = 0;
    int32_t position = 0;
    uint32_t added = 0;
    // Every reference and alignment entry in chain order, as symbol_nextref visits them.
    for (const symbol *e = s->firstsymbol; e; e = e->next) {
        if (!(e->flags & SYMBOL_ANYREF))
            continue;
        int32_t end = (e->flags & SYMBOL_ALIGN) ? (int32_t)((uint32_t)e->cursor + 1) : e->cursor;
        TRACE("writing %d bytes @ %x\n", (int32_t)((uint32_t)end - (uint32_t)position),
              s->address + (uint32_t)position + added);
        copy_literal(w, position, end);
        added += put_entry(w, e, added, littleendian);
        position = end;
    }
    if (position < s->cursor) {
        TRACE("writing %d bytes @ %x\n", (int32_t)((uint32_t)s->cursor - (uint32_t)position),
              s->address + (uint32_t)position + added);
        copy_literal(w, position, s->cursor);
    }
    flush_stage(w);
    free(w);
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
