// Symbols and references: one record serves for labels, constants, placeholders,
// references and alignment entries, chained in declaration order from their section.
#ifndef KRV_OBJLIB_SYMBOL_H
#define KRV_OBJLIB_SYMBOL_H

#include <stdint.h>
#include <stdio.h>

struct section;

enum {
    SYMBOL_STDREF = 0x01,   // a 4-byte word holding the target's address
    SYMBOL_LDABS = 0x02,    // the target's address built by li chunk bytes
    SYMBOL_LDPCREL = 0x04,  // a PC-relative displacement built by li chunk bytes
    SYMBOL_GLOBAL = 0x08,   // visible outside its object file
    SYMBOL_LOCAL = 0x10,    // declared local (common symbols and constants)
    SYMBOL_CONSTANT = 0x40, // cursor holds the value; never gets an address
    SYMBOL_ALIGN = 0x80,    // alignment entry
    SYMBOL_ANYREF = 0x87    // an entry with any of these bits is a reference
};

struct symbol {
    struct symbol *next;    // next entry of the section's chain; owned by the section
    char *name;             // own name, referenced name, or "algn"; owned, in the same block
    int32_t offset;         // reference addend, or alignment in bytes
    int32_t cursor;         // section cursor at declaration; -1 undefined; constant's value
    uint32_t flags;         // SYMBOL_ flags
    struct symbol *target;  // what a reference resolves to, set by the linker; not owned
    struct section *owner;  // the section the entry was added to; not owned
    uint32_t address;       // assigned address
    uint32_t size;          // reference bytes, or alignment fill
};

// The copy of the name is stored in the entry's own block and freed with it: it is never
// freed or replaced on its own (a renamed entry is a new entry).
struct symbol *symbol_new(const char *name, int32_t cursor, uint32_t flags);
void symbol_delete(struct symbol *entry);

// The next entry after entry that is a reference (symbol_nextref) or a symbol.
struct symbol *symbol_nextref(const struct symbol *entry);
struct symbol *symbol_nextsymbol(const struct symbol *entry);
int symbol_matchname(const struct symbol *entry, const char *name);

// Chunks for a PC-relative reference whose first chunk byte is at base - 1.
int count_pcrelchunks(uint32_t base, uint32_t target);
// Sizes one reference; 1 when its size was set for the first time or grew.
int reference_size(struct symbol *entry);

// One entry of an object file's symbol list.
void symbol_output(const struct symbol *entry, FILE *file);
void symbol_dump(const struct symbol *entry);

#endif
