// The linker record: the object files read and their sections, and the placement order.
#include "objlib/link.h"

#include <stdlib.h>
#include <string.h>

#include "objlib/krvutil.h"
#include "objlib/objfile.h"

const char LINKER_OUT_OF_MEMORY[] = "Out of memory";

linker *linker_new(void) {
    return (linker *)calloc(1, sizeof(linker));
}

void linker_delete(linker *l) {
    if (!l)
        return;
    objfile_free(l->firstsection);
    for (linker_object *o = l->firstobject; o;) {
        linker_object *next = o->next;
        free((char *)o->head.name);
        free(o);
        o = next;
    }
    free(l);
}

const char *linker_readobject(linker *l, const char *name, FILE *file) {
    if (!l)
        return LINKER_OUT_OF_MEMORY;
    linker_object *o = (linker_object *)calloc(1, sizeof(linker_object));
    char *copy = strdup(name ? name : "");
    if (!o || !copy) {
        free(o);
        free(copy);
        return LINKER_OUT_OF_MEMORY;
    }
    o->head.name = copy;
    const char *why = nullptr;
    section *first = objfile_read(o, file, &why);
    if (why) {
        free(copy);
        free(o);
        return why;
    }
    if (l->lastobject)
        l->lastobject->next = o;
    else
        l->firstobject = o;
    l->lastobject = o;
    if (first) {
        if (l->lastsection)
            l->lastsection->next = first;
        else
            l->firstsection = first;
        section *last = first;
        while (last->next)
            last = last->next;
        l->lastsection = last;
    }
    return nullptr;
}

// Only regular files are read: a named pipe without a writer would block the open, and a
// device may never end. The open does not wait, so neither can stop the link.
const char *linker_readfile(linker *l, const char *path) {
    const char *why = nullptr;
    FILE *file = open_regular(path, &why);
    if (!file)
        return why;
    const char *result = linker_readobject(l, path, file);
    fclose(file);
    return result;
}

// One section's place in the order: BSS or not, the read position of the first section of
// its name (within its kind), and its own read position.
struct placing {
    section *s;
    int bss;
    size_t first;
    size_t index;
};

static int by_kind_name_index(const void *a, const void *b) {
    const placing *x = (const placing *)a;
    const placing *y = (const placing *)b;
    if (x->bss != y->bss)
        return x->bss - y->bss;
    int c = strcmp(x->s->name, y->s->name);
    if (c != 0)
        return c;
    return x->index < y->index ? -1 : x->index > y->index;
}

static int by_kind_first_index(const void *a, const void *b) {
    const placing *x = (const placing *)a;
    const placing *y = (const placing *)b;
    if (x->bss != y->bss)
        return x->bss - y->bss;
    if (x->first != y->first)
        return x->first < y->first ? -1 : 1;
    return x->index < y->index ? -1 : x->index > y->index;
}

// Sorting by name finds each name's first section; sorting again by that position gives
// the groups in order of first appearance, each in read order.
void linker_order(linker *l) {
    if (!l || !l->firstsection)
        return;
    size_t n = 0;
    for (section *s = l->firstsection; s; s = s->next)
        n++;
    placing *p = (placing *)malloc(n * sizeof(placing));
    if (!p)
        linkerror("Out of memory.");
    size_t i = 0;
    for (section *s = l->firstsection; s; s = s->next, i++)
        p[i] = {s, (s->flags & SECTION_BSS) ? 1 : 0, i, i};
    qsort(p, n, sizeof(placing), by_kind_name_index);
    for (i = 1; i < n; i++)
        if (p[i].bss == p[i - 1].bss && strcmp(p[i].s->name, p[i - 1].s->name) == 0)
            p[i].first = p[i - 1].first;
    qsort(p, n, sizeof(placing), by_kind_first_index);
    for (i = 0; i + 1 < n; i++)
        p[i].s->next = p[i + 1].s;
    p[n - 1].s->next = nullptr;
    l->firstsection = p[0].s;
    l->lastsection = p[n - 1].s;
    free(p);
}
