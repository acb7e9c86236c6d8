// Reference sizing and address assignment of a section: the two passes a linker
// alternates until no reference grows.
#include "objlib/section.h"

#include "objlib/krvutil.h"

// refsize runs along with the walk, so each ldpcrel reference measures from its own
// position under the sizes of the references before it.
int section_sizereferences(section *s) {
    if (!s)
        return 0;
    int grew = 0;
    s->refsize = 0;
    // Targets may lie anywhere in memory: asking for those of the entries a little ahead
    // lets their reads overlap with the sizing of the current one. bench/link_bench, paired
    // runs with and without: sizing 1.18-1.25x as fast, a whole pass 1.13-1.16x (default
    // and 64-byte function alignment).
    const symbol *ahead = s->firstsymbol;
    for (int i = 0; i < 16 && ahead; i++)
        ahead = ahead->next;
    // Every reference and alignment entry in chain order, as symbol_nextref visits them.
    for (symbol *e = s->firstsymbol; e; e = e->next) {
        if (ahead) {
            __builtin_prefetch(ahead->target);
            ahead = ahead->next;
        }
        if (!(e->flags & SYMBOL_ANYREF))
            continue;
        grew |= reference_size(e);
        s->refsize += e->size;
    }
    return grew;
}

uint32_t section_assignaddresses(section *s, uint32_t address) {
    if (!s)
        return address;
    // The level is read once: an untraced pass formats nothing per entry.
    const bool trace = getdebuglevel() >= 1;
    if (trace)
        debug(1, "Assign address %x to %s\n", address, s->name);
    s->address = address;
    uint32_t offset = 0;
    for (symbol *e = s->firstsymbol; e; e = e->next) {
        if (e->flags & SYMBOL_CONSTANT)
            continue;
        if (trace)
            debug(1, "sym: %s, cursor %d\n", e->name, e->cursor);
        if (e->flags & SYMBOL_ALIGN) {
            uint32_t a = (uint32_t)e->offset;
            uint32_t p = address + (uint32_t)e->cursor + offset + 1;
            if (trace)
                debug(1, "Aligning %x to %d byte boundary\n", p, e->offset);
            uint32_t q = (p + a - 1) & (0u - a);
            e->size = q - p;
            if (trace)
                debug(1, "  -> %x (%d)\n", q, e->size);
            offset += e->size;
        } else if (e->flags & SYMBOL_ANYREF) {
            if (trace)
                debug(1, "  (adding ref %s [cursor %d], size %d to offset %d, making %d)\n",
                      e->name, e->cursor, e->size, offset, offset + e->size);
            offset += e->size;
        } else {
            e->address = address + (uint32_t)e->cursor + offset;
            if (trace)
                debug(1, "  Assigning address %x to symbol %s\n", e->address, e->name);
        }
    }
    s->refsize = offset;
    return address + (uint32_t)s->cursor + s->refsize;
}
