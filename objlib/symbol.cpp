// Symbol records: creation, chain walking, the sizing of one reference, and the entry's
// object-file and dump forms.
#include "objlib/symbol.h"

#include <stdlib.h>
#include <string.h>

#include "objlib/krvutil.h"
#include "objlib/section.h"

// The name's copy lives in the same block as the record, right after it: one allocation
// per entry keeps long chains compact, and freeing the record frees the name. A missing
// name becomes the empty text.
symbol *symbol_new(const char *name, int32_t cursor, uint32_t flags) {
    if (!name)
        name = "";
    size_t n = strlen(name) + 1;
    symbol *entry = (symbol *)malloc(sizeof(symbol) + n);
    if (!entry)
        return nullptr;
    entry->name = (char *)(entry + 1);
    memcpy(entry->name, name, n);
    entry->next = nullptr;
    entry->offset = 0;
    entry->cursor = cursor;
    entry->flags = flags;
    entry->target = nullptr;
    entry->owner = nullptr;
    entry->address = 0;
    entry->size = 0;
    return entry;
}

void symbol_delete(symbol *entry) {
    free(entry);
}

symbol *symbol_nextref(const symbol *entry) {
    if (!entry)
        return nullptr;
    symbol *e = entry->next;
    while (e && !(e->flags & SYMBOL_ANYREF))
        e = e->next;
    return e;
}

symbol *symbol_nextsymbol(const symbol *entry) {
    if (!entry)
        return nullptr;
    symbol *e = entry->next;
    while (e && (e->flags & SYMBOL_ANYREF))
        e = e->next;
    return e;
}

int symbol_matchname(const symbol *entry, const char *name) {
    return entry && name && strcmp(entry->name, name) == 0;
}

// n chunk bytes starting at base - 1 put the measuring point at base + n, one past the
// add or addt that follows them.
int count_pcrelchunks(uint32_t base, uint32_t target) {
    if (getdebuglevel() >= 1)
        debug(1, "Counting displacement from %x to %x\n", base, target);
    for (int n = 1; n < 6; n++) {
        int32_t d = (int32_t)(target - (base + (uint32_t)n));
        if (count_constantchunks(d) <= n)
            return n;
    }
    return 6;
}

// Sizes only grow, so the linker's alternation of sizing and assignment settles.
int reference_size(symbol *entry) {
    if (!entry)
        return 0;
    if (entry->flags & SYMBOL_ALIGN)
        return 0;
    if (entry->flags & SYMBOL_STDREF) {
        entry->size = 4;
        return 0;
    }
    if (entry->size == 0) {
        entry->size = 1;
        return 1;
    }
    const symbol *target = entry->target;
    uint32_t n;
    if (entry->flags & SYMBOL_LDABS) {
        if (!target)
            return 0;
        int32_t value = (target->flags & SYMBOL_CONSTANT)
                            ? target->cursor
                            : (int32_t)(target->address + (uint32_t)entry->offset);
        n = (uint32_t)count_constantchunks(value);
    } else if (entry->flags & SYMBOL_LDPCREL) {
        if (!target)
            return 0;
        const section *owner = entry->owner;
        uint32_t base = (owner ? owner->address + owner->refsize : 0) +
                        (uint32_t)entry->cursor + 1;
        if (target->flags & SYMBOL_CONSTANT) {
            n = (uint32_t)count_pcrelchunks(base, (uint32_t)target->cursor);
        } else {
            if (getdebuglevel() >= 1)
                debug(1, "Reference %s, cursor %x, address %x\n", entry->name, entry->cursor,
                      base);
            n = (uint32_t)count_pcrelchunks(base, target->address + (uint32_t)entry->offset);
        }
    } else {
        return 0;
    }
    if (n > entry->size) {
        entry->size = n;
        return 1;
    }
    return 0;
}

void symbol_output(const symbol *entry, FILE *file) {
    if (!entry)
        return;
    write_short_le(entry->flags & 0xffff, file);
    write_int_le((uint32_t)entry->offset, file);
    write_int_le((uint32_t)entry->cursor, file);
    write_lstr(entry->name, file);
}

void symbol_dump(const symbol *entry) {
    if (!entry)
        return;
    debug(1, "%s, %s, cursor: %d, flags: %x, offset: %d\n",
          (entry->flags & SYMBOL_ANYREF) ? "REF: " : "SYM: ", entry->name, entry->cursor,
          entry->flags, entry->offset);
    debug(1, "size %d, address %x\n", entry->size, entry->address);
}
