// Object file section records: a section with its entries and data written as one record,
// and read back into a new section.
#include "objlib/section.h"

#include <string.h>

#include "objlib/krvutil.h"

static const uint8_t entries_end = 0xff;

void section_outputobj(section *s, FILE *file) {
    if (!s)
        return;
    fwrite("SECT", 1, 4, file);
    write_lstr(s->name, file);
    write_int_le(s->flags, file);
    fwrite("SYMB", 1, 4, file);
    for (const symbol *e = s->firstsymbol; e; e = e->next)
        symbol_output(e, file);
    fputc(entries_end, file);
    if (s->firstbuffer) {
        fwrite("BNRY", 1, 4, file);
        write_int_le((uint32_t)s->cursor, file);
        for (const codebuffer *b = s->firstbuffer; b; b = b->next)
            codebuffer_output(b, file);
    } else {
        fwrite("BSS ", 1, 4, file);
        write_int_le((uint32_t)s->cursor, file);
    }
}

// True when the file had every byte asked of it so far.
static bool file_ok(FILE *file) {
    return !feof(file) && !ferror(file);
}

static bool read_tag(FILE *file, const char *tag) {
    char got[4];
    return fread(got, 1, 4, file) == 4 && memcmp(got, tag, 4) == 0;
}

// Reads the entries up to the end marker into s; false when the file ends first.
static bool read_entries(section *s, FILE *file) {
    char name[256];
    for (;;) {
        int low = fgetc(file);
        if (low == EOF)
            return false;
        if (low == entries_end)
            return true;
        int high = fgetc(file);
        uint32_t offset = read_int_le(file);
        uint32_t cursor = read_int_le(file);
        read_lstr(file, name);
        if (high == EOF || !file_ok(file))
            return false;
        symbol *entry = symbol_new(name, (int32_t)cursor, (uint32_t)(low | high << 8));
        if (!entry)
            return false;
        entry->offset = (int32_t)offset;
        section_addsymbol(s, entry);
    }
}

// Loads count data bytes in full chunks, only the last one shorter; a section with an empty
// data part still gets its one buffer, so it is written back the same way.
static bool read_data(section *s, uint32_t count, FILE *file) {
    if (count > INT32_MAX)
        return false;
    uint32_t left = count;
    do {
        int32_t n = left < CODEBUFFER_SIZE ? (int32_t)left : CODEBUFFER_SIZE;
        section_loadchunk(s, n, file);
        if (!file_ok(file))
            return false;
        left -= (uint32_t)n;
    } while (left > 0);
    return true;
}

// The entries' positions must lie inside the section and follow one another in chain order,
// as every declaration leaves them, and alignments must be powers of two: otherwise sizing
// and output would insert runs of fill far beyond the record's own size, and a reference
// behind the one before it would make the output copy the literal bytes again, giving an
// image longer than address assignment placed. No entry is both a constant and a
// reference: assignment passes over constants, while sizing and output give a reference its
// bytes, so such an entry, too, would make the image longer than its placement.
static bool entries_fit(const section *s) {
    int64_t previous = 0;
    for (const symbol *e = s->firstsymbol; e; e = e->next) {
        int64_t position = e->cursor;
        if ((e->flags & SYMBOL_CONSTANT) && (e->flags & SYMBOL_ANYREF))
            return false;
        if (e->flags & SYMBOL_ALIGN) {
            uint32_t a = (uint32_t)e->offset;
            if (a == 0 || (a & (a - 1)) != 0 || e->cursor < -1 || e->cursor >= s->cursor)
                return false;
            position++;
        } else if (e->flags & SYMBOL_ANYREF) {
            if (e->cursor < 0 || e->cursor > s->cursor)
                return false;
        } else {
            continue;
        }
        if (position < previous)
            return false;
        previous = position;
    }
    return true;
}

// One record, read in the order section_outputobj writes it. Any fault frees what was
// built so far and gives none.
section *section_inputobj(void *objectfile, FILE *file) {
    if (!file || !read_tag(file, "SECT"))
        return nullptr;
    char name[256];
    read_lstr(file, name);
    uint32_t flags = read_int_le(file);
    if (!file_ok(file) || !read_tag(file, "SYMB"))
        return nullptr;
    section *s = section_new(objectfile, name);
    if (!s)
        return nullptr;
    s->flags = flags;
    bool ok = read_entries(s, file);
    if (ok) {
        char tag[4];
        ok = fread(tag, 1, 4, file) == 4;
        uint32_t count = read_int_le(file);
        ok = ok && file_ok(file);
        if (ok && memcmp(tag, "BNRY", 4) == 0) {
            ok = read_data(s, count, file);
        } else if (ok && memcmp(tag, "BSS ", 4) == 0) {
            // Reserved space without data is only meaningful in a BSS section.
            ok = count <= INT32_MAX && (count == 0 || (flags & SECTION_BSS));
            s->cursor = (int32_t)count;
        } else {
            ok = false;
        }
    }
    if (ok)
        ok = entries_fit(s);
    if (!ok) {
        section_delete(s);
        return nullptr;
    }
    return s;
}
