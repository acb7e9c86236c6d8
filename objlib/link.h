// The linker's passes over the object library's records: read whole object files, order
// their sections for placement, bind every reference to a symbol, place the sections with
// relaxation until no reference grows, and write the image and the map. The linker krvld
// is these passes in a row; tests and benchmarks call them one by one.
#ifndef KRV_OBJLIB_LINK_H
#define KRV_OBJLIB_LINK_H

#include <stdint.h>
#include <stdio.h>

#include "objlib/section.h"

// One object file of a link. It begins like objectfile_head, so the sections read from it
// point here and the map and the reports show its name.
struct linker_object {
    struct objectfile_head head; // head.name: the file's name; owned
    struct linker_object *next;  // next object file in read order; owned by the link
};

// A link in the making: the object files read and every section read from them.
struct linker {
    struct linker_object *firstobject; // object files in read order; owned
    struct linker_object *lastobject;  // last of them
    struct section *firstsection;      // every section, chained through next; owned
    struct section *lastsection;       // last of the chain
};

// An empty linker, or none when memory is exhausted. linker_delete frees the object files
// and the sections; none is ignored.
struct linker *linker_new(void);
void linker_delete(struct linker *linker);

// Reads the whole object file `file` from its start and appends its sections, which show
// `name`. Returns none, or why the file was refused (objfile_read's fixed texts, or
// LINKER_OUT_OF_MEMORY); a refused file adds nothing.
const char *linker_readobject(struct linker *linker, const char *name, FILE *file);

// Opens the regular file at path (open_regular) and reads it with linker_readobject.
// Returns none or why it was refused; a text that names a system error stays valid until
// the next call.
const char *linker_readfile(struct linker *linker, const char *path);

extern const char LINKER_OUT_OF_MEMORY[]; // "Out of memory"

// Puts the linker's sections into placement order: sections of the same name together, in
// read order, the names in the order they first appear, and every BSS section after all
// the others (grouped the same way).
void linker_order(struct linker *linker);

// The name of the section's object file, or "<internal>" for a section without one (as the
// map shows it); reports of the passes below name the file this way.
const char *link_filename(const struct section *section);

// Sets the target of every reference of the chain: a defined symbol of the reference's
// own section first, else one of another section of the same object file (sections
// without object file count as one), else a global symbol of any file. Placeholders that
// were never defined bind nothing. An undefined symbol ("Undefined symbol NAME", in the
// referencing file), a reference with an offset to a constant (whose image would drop the
// offset) and a global defined twice ("Global symbol NAME is already defined in FILE", in
// the file of the second) are fatal reports.
void link_resolve(struct section *sections);

// Alternates one sizing pass over all sections with one assignment pass, placing the
// sections one after another from start, until no reference grows. Returns the number of
// passes; the first address after the last section goes to *end when end is given. A
// section that runs past the 32-bit address space, or a reference whose target address
// plus offset does not fit in 32 bits, is a fatal report naming it.
int link_place(struct section *sections, uint32_t start, uint32_t *end);

// Appends the image of the chain from the first section's address: every section's part
// in list order, with zeros for the room of a BSS section that a later section follows.
void link_writeexe(struct section *sections, FILE *file, int littleendian);
// Appends every section's block of the map, in list order.
void link_writemap(struct section *sections, FILE *file, int locals);

// Writes the image and, when map is given, the map: each to a temporary file in the same
// directory, renamed over the name only when both are written, so a failure leaves
// neither behind. A file that cannot be written is a fatal report naming it.
void link_writefiles(struct section *sections, const char *image, const char *map,
                     int littleendian, int locals);

// Resolve, place from start, and link_writefiles. Returns the number of passes.
int link_files(struct section *sections, uint32_t start, const char *image, const char *map,
               int littleendian, int locals);

#endif
