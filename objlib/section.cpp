// Sections: creation and release, the entry chain and its lookups, the assembler's
// declarations, and the appending of literal bytes.
#include "objlib/section.h"

#include <stdlib.h>
#include <string.h>

#include "objlib/krvutil.h"

static const char mix_message[] = "Can't mix BSS and code/initialised data in a section.";
static const char memory_message[] = "Out of memory.";

// Returns none if either allocation fails, leaving nothing allocated. The name is copied and a
// null name becomes an empty one, so s->name is never null; objectfile is only stored as a
// pointer.
section *section_new(void *objectfile, const char *name) {
    section *s = (section *)malloc(sizeof(section));
    if (!s)
        return nullptr;
    if (!name)
        name = "";
    // The 1 covers the terminator, which the copy includes: "text" gives n = 5.
    size_t n = strlen(name) + 1;
    s->name = (char *)malloc(n);
    if (!s->name) {
        free(s);
        return nullptr;
    }
    memcpy(s->name, name, n);
    s->next = nullptr;
    s->cursor = 0;
    s->flags = 0;
    s->firstbuffer = s->lastbuffer = nullptr;
    s->firstsymbol = s->lastsymbol = nullptr;
    s->objectfile = objectfile;
    s->address = 0;
    s->refsize = 0;
    return s;
}

// Each next link is read before its node is deleted, as it goes with the node. The section's own
// next is not followed, so a caller walking a list saves it first, as objfile_free does.
void section_delete(section *s) {
    if (!s)
        return;
    for (symbol *e = s->firstsymbol; e;) {
        symbol *next = e->next;
        symbol_delete(e);
        e = next;
    }
    for (codebuffer *b = s->firstbuffer; b;) {
        codebuffer *next = b->next;
        codebuffer_delete(b);
        b = next;
    }
    free(s->name);
    free(s);
}

// Appends at the tail, keeping the declaration order that the cursor lookups and section_outputexe
// depend on. The section owns the entry from here on. A null entry is ignored, so
// section_getsymbol can pass on a failed symbol_new.
void section_addsymbol(section *s, symbol *entry) {
    if (!s || !entry)
        return;
    entry->next = nullptr;
    entry->owner = s;
    if (s->lastsymbol)
        s->lastsymbol->next = entry;
    else
        s->firstsymbol = entry;
    s->lastsymbol = entry;
}

int section_matchname(const section *s, const char *name) {
    return s && name && strcmp(s->name, name) == 0;
}

// The mark lets section_dump print the section without force.
void section_touch(section *s) {
    if (s)
        s->flags |= SECTION_TOUCHED;
}

// References and alignments are skipped because they carry names too: a reference to "loop" must
// not pass for the symbol itself.
symbol *section_findsymbol(section *s, const char *name) {
    if (!s)
        return nullptr;
    for (symbol *e = s->firstsymbol; e; e = e->next)
        if (!(e->flags & SYMBOL_ANYREF) && symbol_matchname(e, name))
            return e;
    return nullptr;
}

// The last entry at or below cursor, provided some entry lies beyond it: an entry past the
// end of the chain has no known extent, so a cursor at or after the last entry finds none.
symbol *section_findsymbolbycursor(section *s, int32_t cursor) {
    if (!s)
        return nullptr;
    symbol *last = nullptr;
    // With entries at 0, 4 and 8, cursor 5 gives the one at 4, while cursor 8 gives none. Entries
    // of every kind count, and of several at one position the last wins.
    for (symbol *e = s->firstsymbol; e; e = e->next) {
        if (e->cursor > cursor)
            return last;
        last = e;
    }
    return nullptr;
}

symbol *section_findglobalsymbolbycursor(section *s, int32_t cursor) {
    if (!s)
        return nullptr;
    symbol *last = nullptr;
    for (symbol *e = s->firstsymbol; e; e = e->next) {
        if (e->cursor > cursor)
            return last;
        // Only globals are remembered, though any entry beyond the cursor ends the walk: a global
        // at 0 and locals at 4 and 8 give the global for cursor 5.
        if (e->flags & SYMBOL_GLOBAL)
            last = e;
    }
    return nullptr;
}

symbol *section_getsymbol(section *s, const char *name) {
    if (!s || !name)
        return nullptr;
    symbol *entry = section_findsymbol(s, name);
    if (entry)
        return entry;
    // Cursor -1 marks a name that has no position yet; section_declaresymbol tests for it.
    entry = symbol_new(name, -1, 0);
    section_addsymbol(s, entry);
    return entry;
}

// A declaration that cannot get its entry ends the program rather than use none.
static symbol *declared_symbol(section *s, const char *name) {
    symbol *entry = section_getsymbol(s, name);
    if (!entry)
        asmerror(memory_message);
    return entry;
}

void section_declaresymbol(section *s, const char *name, uint32_t flags) {
    if (!s || !name)
        return;
    symbol *entry = declared_symbol(s, name);
    if (entry->cursor != -1)
        asmerror("Symbol redefined\n");
    entry->flags |= flags;
    entry->cursor = s->cursor;
}

void section_declarecommon(section *s, const char *name, int32_t size, int global) {
    if (!s)
        return;
    // A non-zero cursor without the BSS flag means literal bytes are already counted here.
    if (s->cursor != 0 && !(s->flags & SECTION_BSS))
        asmerror(mix_message);
    section_declaresymbol(s, name, global ? SYMBOL_GLOBAL : SYMBOL_LOCAL);
    s->flags |= SECTION_BSS;
    // The symbol took the old cursor, so at cursor 8 a size of 4 puts it at 8 and moves the cursor
    // to 12. The unsigned sum avoids undefined signed overflow.
    s->cursor = (int32_t)((uint32_t)s->cursor + (uint32_t)size);
}

void section_declareconstant(section *s, const char *name, int32_t value, int global) {
    if (!s || !name)
        return;
    symbol *entry = declared_symbol(s, name);
    // For a constant, cursor holds the value itself, not a position; absolute_value reads it from
    // there.
    entry->cursor = value;
    entry->flags |= global ? (SYMBOL_CONSTANT | SYMBOL_GLOBAL) : (SYMBOL_CONSTANT | SYMBOL_LOCAL);
}

// Appends a new entry made from the arguments, ending the program if it cannot be made.
static symbol *append_entry(section *s, const char *name, int32_t cursor, uint32_t flags,
                            int32_t offset) {
    symbol *entry = symbol_new(name, cursor, flags);
    if (!entry)
        asmerror(memory_message);
    entry->offset = offset;
    section_addsymbol(s, entry);
    return entry;
}

// Each use appends its own entry and leaves the cursor alone, since the cursor counts literal
// bytes only; section_outputexe puts the reference's bytes in between them.
void section_declarereference(section *s, const char *name, uint32_t kind, int32_t offset) {
    if (!s)
        return;
    if (s->flags & SECTION_BSS)
        asmerror(mix_message);
    if (name)
        append_entry(s, name, s->cursor, kind, offset);
}

// The entry's cursor is one less than the section's; assignment and output add the 1 back.
void section_align(section *s, int32_t alignment) {
    if (!s)
        return;
    // At cursor 8 the entry stores 7, at cursor 0 it stores -1, which entries_fit accepts for
    // alignments.
    append_entry(s, "algn", (int32_t)((uint32_t)s->cursor - 1), SYMBOL_ALIGN, alignment);
}

codebuffer *section_addbuffer(section *s) {
    if (!s)
        return nullptr;
    codebuffer *b = codebuffer_new();
    if (!b)
        return nullptr;
    if (s->lastbuffer)
        s->lastbuffer->next = b;
    else
        s->firstbuffer = b;
    s->lastbuffer = b;
    return b;
}

// A new buffer, or the end of the program when there is no memory for one.
static codebuffer *added_buffer(section *s) {
    codebuffer *b = section_addbuffer(s);
    if (!b)
        linkerror(memory_message);
    return b;
}

void section_emitbyte(section *s, uint8_t byte) {
    if (!s)
        return;
    if (s->flags & SECTION_BSS)
        asmerror(mix_message);
    codebuffer *b = s->lastbuffer;
    // Only the last buffer is filled, so a full one is never returned to.
    if (!b || b->length >= CODEBUFFER_SIZE)
        b = added_buffer(s);
    codebuffer_put(b, byte);
    s->cursor++;
}

void section_write(section *s, const void *bytes, int32_t count) {
    if (!s)
        return;
    const uint8_t *p = (const uint8_t *)bytes;
    // If codebuffer_write takes 10 of 25 bytes, 15 remain and a buffer is added for them. None is
    // added once the count reaches zero, so no empty buffer trails the data.
    while (count > 0) {
        int32_t n = codebuffer_write(s->lastbuffer, p, count);
        p += n;
        count -= n;
        s->cursor += n;
        if (count > 0)
            added_buffer(s);
    }
}

void section_loadchunk(section *s, int32_t count, FILE *file) {
    if (!s)
        return;
    // A new buffer is started even when the last has room or count is 0; read_data relies on this
    // for an empty data part, and splits larger data into chunks of at most CODEBUFFER_SIZE.
    codebuffer *b = added_buffer(s);
    debug(1, "Loading %d bytes\n", count);
    codebuffer_loadchunk(b, count, file);
    // The cursor advances by the buffer's length rather than by the count asked for.
    s->cursor += b->length;
    debug(1, "Cursor: %d bytes\n", s->cursor);
}
