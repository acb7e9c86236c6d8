// Placing the sections of a link: relaxation passes until no reference grows, then the
// checks that every section and every reference fits the 32-bit address space.
#include "objlib/link.h"

#include <stdio.h>

#include "objlib/krvutil.h"

static uint32_t assign_all(section *sections, uint32_t start) {
    uint32_t address = start;
    for (section *s = sections; s; s = s->next)
        address = section_assignaddresses(s, address);
    return address;
}

static char message[400];

[[noreturn]] static void place_error(const section *s) {
    error_setfile(link_filename(s));
    linkerror(message);
}

[[noreturn]] static void past_the_end(const section *s) {
    snprintf(message, sizeof message, "Section %s runs past the end of the 32-bit address space",
             s->name);
    place_error(s);
}

// Address assignment works in 32-bit arithmetic, so placement past the top of the address
// space wraps around without a sign. This walk does the same sums in 64 bits: a section
// whose bytes or labels lie beyond 0xffffffff is refused, and so is a reference whose
// target address plus offset needs more than 32 bits. When nothing is refused nothing
// wrapped, so the 32-bit addresses and fills are the true ones.
static void check_placement(const section *sections, uint32_t start) {
    const int64_t top = (int64_t)1 << 32;
    int64_t address = start;
    for (const section *s = sections; s; s = s->next) {
        int64_t added = 0;
        for (const symbol *e = s->firstsymbol; e; e = e->next) {
            if (e->flags & SYMBOL_CONSTANT)
                continue;
            if (!(e->flags & SYMBOL_ANYREF)) {
                int64_t at = address + e->cursor + added;
                if (e->cursor != -1 && (at < 0 || at >= top))
                    past_the_end(s);
                continue;
            }
            added += e->size;
            const symbol *t = e->target;
            if ((e->flags & SYMBOL_ALIGN) || !t || (t->flags & SYMBOL_CONSTANT))
                continue;
            if ((int64_t)t->address + e->offset >= top) {
                snprintf(message, sizeof message, "Reference to %s%+d does not fit in 32 bits",
                         e->name, e->offset);
                place_error(s);
            }
        }
        address += s->cursor + added;
        if (address > top)
            past_the_end(s);
    }
}

int link_place(section *sections, uint32_t start, uint32_t *end) {
    int passes = 0;
    int grew;
    uint32_t address;
    // Sizes only grow and none exceeds six bytes, so some pass finds nothing to grow.
    // Assigning after every sizing keeps the final addresses in step with the final sizes.
    do {
        grew = 0;
        for (section *s = sections; s; s = s->next)
            grew |= section_sizereferences(s);
        address = assign_all(sections, start);
        passes++;
    } while (grew);
    check_placement(sections, start);
    if (end)
        *end = address;
    return passes;
}
