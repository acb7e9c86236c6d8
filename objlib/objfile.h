// Object files: a small header (magic word, version, section count) followed by the
// section records of the object library, in order. The assembler writes them and the
// linker reads them; any other file is refused with a fixed message.
#ifndef KRV_OBJLIB_OBJFILE_H
#define KRV_OBJLIB_OBJFILE_H

#include <stdint.h>
#include <stdio.h>

#include "objlib/section.h"

// Header: the four bytes "KRVO", then the version and the section count as 32-bit
// little-endian words; the records follow at byte 12.
#define OBJFILE_MAGIC "KRVO"
enum {
    OBJFILE_VERSION = 1,
    OBJFILE_HEADER_SIZE = 12
};

// Writes the header and one record per section of the list chained through next. Writes
// are not checked: the caller tests the file (ferror, fclose).
void objfile_write(struct section *first, FILE *file);

// Reads a whole object file from its start: the sections in file order, chained through
// next, each with objectfile as its object-file record. An empty object file gives none
// with *why null. On a fault nothing stays allocated, none comes back and *why is one of
// the fixed texts below.
struct section *objfile_read(void *objectfile, FILE *file, const char **why);

// Deletes every section of a list chained through next.
void objfile_free(struct section *first);

// The fixed texts of objfile_read.
extern const char OBJFILE_NOT_OBJECT[]; // "Not a Korvane object file"
extern const char OBJFILE_BAD_VERSION[]; // "Unsupported object file version"
extern const char OBJFILE_BAD_RECORD[];  // "Malformed section record"
extern const char OBJFILE_TRAILING[];    // "Bytes after the last section record"

#endif
