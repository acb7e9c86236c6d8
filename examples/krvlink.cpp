// The link driver of the examples and tests.
#include "examples/krvlink.h"

#include <stdio.h>

#include "objlib/krvutil.h"

// A symbol that a reference may bind to: a constant, or one given a place (a placeholder
// that was only looked up still has the cursor -1).
static symbol *defined_symbol(section *s, const char *name) {
    symbol *e = section_findsymbol(s, name);
    if (e && ((e->flags & SYMBOL_CONSTANT) || e->cursor != -1))
        return e;
    return nullptr;
}

static symbol *find_target(section *sections, section *own, const char *name) {
    symbol *t = defined_symbol(own, name);
    for (section *s = sections; !t && s; s = s->next) {
        if (s == own)
            continue;
        symbol *e = defined_symbol(s, name);
        if (e && (e->flags & SYMBOL_GLOBAL))
            t = e;
    }
    return t;
}

void link_resolve(section *sections) {
    for (section *s = sections; s; s = s->next) {
        for (symbol *e = s->firstsymbol; e; e = e->next) {
            if (!(e->flags & SYMBOL_ANYREF) || (e->flags & SYMBOL_ALIGN))
                continue;
            e->target = find_target(sections, s, e->name);
            if (!e->target) {
                static char message[300];
                snprintf(message, sizeof message, "Undefined symbol %s", e->name);
                linkerror(message);
            }
        }
    }
}

static uint32_t assign_all(section *sections, uint32_t start) {
    uint32_t address = start;
    for (section *s = sections; s; s = s->next)
        address = section_assignaddresses(s, address);
    return address;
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
    if (end)
        *end = address;
    return passes;
}

void link_writeexe(section *sections, FILE *file, int littleendian) {
    for (section *s = sections; s; s = s->next)
        section_outputexe(s, file, littleendian);
}

void link_writemap(section *sections, FILE *file, int locals) {
    for (section *s = sections; s; s = s->next)
        section_writemap(s, file, locals);
}

// Writes one output file through write, ending the program when it cannot be written.
static void write_file(const char *name, section *sections, int option,
                       void (*write)(section *, FILE *, int)) {
    error_setfile(name);
    FILE *file = fopen(name, "wb");
    if (!file)
        linkerror("Can't open the file for writing");
    write(sections, file, option);
    if (ferror(file) | fclose(file))
        linkerror("Can't write the file");
}

int link_files(section *sections, uint32_t start, const char *image, const char *map,
               int littleendian, int locals) {
    link_resolve(sections);
    int passes = link_place(sections, start, nullptr);
    write_file(image, sections, littleendian, link_writeexe);
    if (map)
        write_file(map, sections, locals, link_writemap);
    return passes;
}
