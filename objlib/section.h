// Sections: a named run of literal bytes (or of uninitialised space) with its chain of
// symbols, references and alignment entries, as an assembler builds it and a linker places
// and writes it.
#ifndef KRV_OBJLIB_SECTION_H
#define KRV_OBJLIB_SECTION_H

#include <stdint.h>
#include <stdio.h>

#include "objlib/codebuffer.h"
#include "objlib/symbol.h"

enum {
    SECTION_BSS = 0x001,    // only uninitialised space
    SECTION_CTOR = 0x002,   // constructor section
    SECTION_DTOR = 0x004,   // destructor section
    SECTION_TOUCHED = 0x100 // marked as used
};

// The head of a linker's object-file record: the library reads only the file's name.
struct objectfile_head {
    const char *name;
};

struct section {
    struct section *next;            // link for the caller's list; not owned, never followed
    char *name;                      // owned
    int32_t cursor;                  // bytes of data or of uninitialised space so far
    uint32_t flags;                  // SECTION_ flags
    struct codebuffer *firstbuffer;  // data chain; owned
    struct codebuffer *lastbuffer;   // last buffer of the data chain
    struct symbol *firstsymbol;      // entry chain in declaration order; owned
    struct symbol *lastsymbol;       // last entry of the chain
    void *objectfile;                // record starting like objectfile_head, or none; not owned
    uint32_t address;                // start address, set by address assignment
    uint32_t refsize;                // bytes added by references and alignment fill
};

// Creation, release and the entry chain.
struct section *section_new(void *objectfile, const char *name);
void section_delete(struct section *section);
void section_addsymbol(struct section *section, struct symbol *entry);
int section_matchname(const struct section *section, const char *name);
void section_touch(struct section *section);

// Lookups: linear walks of the chain.
struct symbol *section_findsymbol(struct section *section, const char *name);
struct symbol *section_findsymbolbycursor(struct section *section, int32_t cursor);
struct symbol *section_findglobalsymbolbycursor(struct section *section, int32_t cursor);

// Declarations, at the section's cursor.
struct symbol *section_getsymbol(struct section *section, const char *name);
void section_declaresymbol(struct section *section, const char *name, uint32_t flags);
void section_declarecommon(struct section *section, const char *name, int32_t size,
                           int global);
void section_declareconstant(struct section *section, const char *name, int32_t value,
                             int global);
void section_declarereference(struct section *section, const char *name, uint32_t kind,
                              int32_t offset);
void section_align(struct section *section, int32_t alignment);

// Literal bytes.
struct codebuffer *section_addbuffer(struct section *section);
void section_emitbyte(struct section *section, uint8_t byte);
void section_write(struct section *section, const void *bytes, int32_t count);
void section_loadchunk(struct section *section, int32_t count, FILE *file);

// Object file section records. section_inputobj reads one record at the file's position
// and returns the rebuilt section, or none (and nothing left allocated) when the record is
// malformed or the file ends inside it.
void section_outputobj(struct section *section, FILE *file);
struct section *section_inputobj(void *objectfile, FILE *file);

// Reference sizing and address assignment; a linker alternates them until nothing grows.
int section_sizereferences(struct section *section);
uint32_t section_assignaddresses(struct section *section, uint32_t address);

// Executable image, map file and diagnostic dumps of a placed section.
void section_outputexe(struct section *section, FILE *file, int littleendian);
void section_writemap(struct section *section, FILE *file, int locals);
void section_dump(struct section *section, int force);

#endif
