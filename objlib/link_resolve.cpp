// Binding references to symbols by name. The definitions go into three hash tables, keyed
// by name within a section, within an object file and among the globals, so that binding
// is linear in the number of entries however many files and sections a link has.
#include "objlib/link.h"

#include <stdlib.h>
#include <string.h>

#include "objlib/krvutil.h"

enum { SCOPE_SECTION, SCOPE_FILE, SCOPE_GLOBAL };

struct name_slot {
    symbol *entry; // none in a free slot; not owned
    uint32_t hash;
};

// Open addressing with linear probing, at most half full. A table keeps the first
// definition of each name within its scope.
struct name_table {
    name_slot *slots; // owned
    size_t mask;
    int scope;
};

// A symbol a reference may bind to: a constant, or a symbol given a place (a placeholder
// that was only looked up still has the cursor -1).
static bool is_definition(const symbol *e) {
    return !(e->flags & SYMBOL_ANYREF) && ((e->flags & SYMBOL_CONSTANT) || e->cursor != -1);
}

static const void *scope_of(int scope, const section *s) {
    if (scope == SCOPE_SECTION)
        return s;
    if (scope == SCOPE_FILE)
        return s ? s->objectfile : nullptr;
    return nullptr;
}

static uint32_t name_hash(const char *name) {
    uint32_t h = 2166136261u;
    for (const unsigned char *p = (const unsigned char *)name; *p; p++)
        h = (h ^ *p) * 16777619u;
    return h;
}

static uint32_t scoped_hash(uint32_t h, const void *scope) {
    uint64_t p = (uint64_t)(uintptr_t)scope;
    h ^= (uint32_t)(p ^ (p >> 32)) * 0x9e3779b1u;
    h ^= h >> 16;
    h *= 0x85ebca6bu;
    h ^= h >> 13;
    return h;
}

static bool table_init(name_table *t, int scope, size_t count) {
    size_t capacity = 16;
    while (capacity < 2 * count)
        capacity *= 2;
    t->slots = (name_slot *)calloc(capacity, sizeof(name_slot));
    t->mask = capacity - 1;
    t->scope = scope;
    return t->slots != nullptr;
}

// The slot of name in scope: the one holding it, or the free slot where it would go.
static name_slot *table_slot(const name_table *t, const void *scope, const char *name,
                             uint32_t hash) {
    for (size_t i = hash & t->mask;; i = (i + 1) & t->mask) {
        name_slot *slot = &t->slots[i];
        if (!slot->entry)
            return slot;
        if (slot->hash == hash && scope_of(t->scope, slot->entry->owner) == scope &&
            strcmp(slot->entry->name, name) == 0)
            return slot;
    }
}

static symbol *table_find(const name_table *t, const void *scope, const char *name,
                          uint32_t namehash) {
    return table_slot(t, scope, name, scoped_hash(namehash, scope))->entry;
}

// Adds e under its name in its scope and returns none, or returns the definition that
// already holds the name there.
static symbol *table_add(name_table *t, symbol *e, uint32_t namehash) {
    const void *scope = scope_of(t->scope, e->owner);
    uint32_t hash = scoped_hash(namehash, scope);
    name_slot *slot = table_slot(t, scope, e->name, hash);
    if (slot->entry)
        return slot->entry;
    slot->entry = e;
    slot->hash = hash;
    return nullptr;
}

const char *link_filename(const section *s) {
    const objectfile_head *object = s ? (const objectfile_head *)s->objectfile : nullptr;
    return object && object->name ? object->name : "<internal>";
}

static void free_tables(name_table *tables) {
    for (int i = 0; i < 3; i++)
        free(tables[i].slots);
}

// Reports in the file of section s. The tables go first, so a harness that survives the
// report through the exit seam loses nothing.
[[noreturn]] static void resolve_error(name_table *tables, const section *s,
                                       const char *message) {
    free_tables(tables);
    error_setfile(link_filename(s));
    linkerror(message);
}

void link_resolve(section *sections) {
    static char message[640];
    name_table tables[3] = {};
    size_t definitions = 0;
    size_t globals = 0;
    for (section *s = sections; s; s = s->next)
        for (const symbol *e = s->firstsymbol; e; e = e->next)
            if (is_definition(e)) {
                definitions++;
                globals += (e->flags & SYMBOL_GLOBAL) ? 1 : 0;
            }
    if (!table_init(&tables[SCOPE_SECTION], SCOPE_SECTION, definitions) ||
        !table_init(&tables[SCOPE_FILE], SCOPE_FILE, definitions) ||
        !table_init(&tables[SCOPE_GLOBAL], SCOPE_GLOBAL, globals)) {
        free_tables(tables);
        linkerror("Out of memory.");
    }

    for (section *s = sections; s; s = s->next)
        for (symbol *e = s->firstsymbol; e; e = e->next) {
            if (!is_definition(e))
                continue;
            uint32_t h = name_hash(e->name);
            table_add(&tables[SCOPE_SECTION], e, h);
            table_add(&tables[SCOPE_FILE], e, h);
            if (!(e->flags & SYMBOL_GLOBAL))
                continue;
            symbol *first = table_add(&tables[SCOPE_GLOBAL], e, h);
            if (first) {
                snprintf(message, sizeof message, "Global symbol %s is already defined in %s",
                         e->name, link_filename(first->owner));
                resolve_error(tables, s, message);
            }
        }

    for (section *s = sections; s; s = s->next)
        for (symbol *e = s->firstsymbol; e; e = e->next) {
            if (!(e->flags & SYMBOL_ANYREF) || (e->flags & SYMBOL_ALIGN))
                continue;
            uint32_t h = name_hash(e->name);
            symbol *t = table_find(&tables[SCOPE_SECTION], s, e->name, h);
            if (!t)
                t = table_find(&tables[SCOPE_FILE], s->objectfile, e->name, h);
            if (!t)
                t = table_find(&tables[SCOPE_GLOBAL], nullptr, e->name, h);
            if (!t) {
                snprintf(message, sizeof message, "Undefined symbol %s", e->name);
                resolve_error(tables, s, message);
            }
            // The image takes a constant's value alone, without the reference's offset, so
            // NAME+N of a constant from another file would silently load NAME.
            if ((t->flags & SYMBOL_CONSTANT) && e->offset != 0) {
                snprintf(message, sizeof message,
                         "Reference to the constant %s with an offset of %d; "
                         "a constant is referenced by its value alone",
                         e->name, (int)e->offset);
                resolve_error(tables, s, message);
            }
            e->target = t;
        }
    free_tables(tables);
}
