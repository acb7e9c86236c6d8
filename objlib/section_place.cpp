// Reference sizing and address assignment of a section: the two passes a linker
// alternates until no reference grows.
#include "objlib/section.h"

#include "objlib/krvutil.h"

// The first reference or alignment entry of the chain.
static symbol *first_ref(const section *s) {
    symbol *e = s->firstsymbol;
    return (e && !(e->flags & SYMBOL_ANYREF)) ? symbol_nextref(e) : e;
}

// refsize runs along with the walk, so each ldpcrel reference measures from its own
// position under the sizes of the references before it.
int section_sizereferences(section *s) {
    if (!s)
        return 0;
    int grew = 0;
    s->refsize = 0;
    for (symbol *e = first_ref(s); e; e = symbol_nextref(e)) {
        grew |= reference_size(e);
        s->refsize += e->size;
    }
    return grew;
}

uint32_t section_assignaddresses(section *s, uint32_t address) {
    if (!s)
        return address;
    debug(1, "Assign address %x to %s\n", address, s->name);
    s->address = address;
    uint32_t offset = 0;
    for (symbol *e = s->firstsymbol; e; e = e->next) {
        if (e->flags & SYMBOL_CONSTANT)
            continue;
        debug(1, "sym: %s, cursor %d\n", e->name, e->cursor);
        if (e->flags & SYMBOL_ALIGN) {
            uint32_t a = (uint32_t)e->offset;
            uint32_t p = address + (uint32_t)e->cursor + offset + 1;
            debug(1, "Aligning %x to %d byte boundary\n", p, e->offset);
            uint32_t q = (p + a - 1) & (0u - a);
            e->size = q - p;
            debug(1, "  -> %x (%d)\n", q, e->size);
            offset += e->size;
        } else if (e->flags & SYMBOL_ANYREF) {
            debug(1, "  (adding ref %s [cursor %d], size %d to offset %d, making %d)\n",
                  e->name, e->cursor, e->size, offset, offset + e->size);
            offset += e->size;
        } else {
            e->address = address + (uint32_t)e->cursor + offset;
            debug(1, "  Assigning address %x to symbol %s\n", e->address, e->name);
        }
    }
    s->refsize = offset;
    return address + (uint32_t)s->cursor + s->refsize;
}
