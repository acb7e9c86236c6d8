// The assembler krvas as a library: one source file (with its includes) becomes the
// sections of one object file. The stages are the lexer (asm_lexer), the parser
// (asm_parser) and the emission into the object library's sections (asm_emit); asm.cpp
// hands them the lines of the files and macro expansions. Every error ends the run through
// asmerror ("Error in FILE, line N - MESSAGE").
#ifndef KRV_ASSEMBLER_ASM_H
#define KRV_ASSEMBLER_ASM_H

#include <stdint.h>
#include <stdio.h>

#include <map>
#include <string>

struct asm_context;
struct section;

// Reads the file at path into text. Returns none, or why it cannot be read. The default
// reads regular files of the file system.
typedef const char *(*asm_reader)(void *cookie, const char *path, std::string *text);

// A reader over texts held in memory: cookie is a std::map from paths to their texts.
const char *asm_readmemory(void *cookie, const char *path, std::string *text);

asm_context *asm_new(void);
void asm_delete(asm_context *ctx);

// A directory searched for include files, after the including file's own.
void asm_addincludedir(asm_context *ctx, const char *dir);
void asm_setreader(asm_context *ctx, asm_reader reader, void *cookie);
// Writes a listing of the run to file as it goes.
void asm_setlisting(asm_context *ctx, FILE *file);
// Bounds for a harness: bytes of data and reserved space in all sections together, and
// lines assembled (expansions included); -1 for none.
void asm_setlimits(asm_context *ctx, int64_t maxbytes, int64_t maxlines);

// Assembles the file at path. Returns the sections in order of first use, chained through
// next (none for a source that defines nothing); they stay owned by ctx.
section *asm_assemble(asm_context *ctx, const char *path);

// The path of the i-th file the run read (the source first, then each include as it
// came), or none past the last.
const char *asm_filename(const asm_context *ctx, size_t i);

// The directives and pseudo-instructions with their lines of help.
void asm_printhelp(FILE *file);

#endif
