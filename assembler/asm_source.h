// Source files: read whole through the context's reader, found for includes in the
// including file's directory and then in the -I directories, and cut into lines.
#ifndef KRV_ASSEMBLER_ASM_SOURCE_H
#define KRV_ASSEMBLER_ASM_SOURCE_H

#include <stddef.h>

struct asm_context;
struct asm_file;

// Reads the file at path and pushes it as the first source. Returns none, or why it cannot
// be read.
const char *source_open(asm_context *ctx, const char *path);
// Finds and pushes the include file name for the line at hand; an error when none of the
// places holds a readable file, or when includes nest too deep.
void source_include(asm_context *ctx, const char *name);
// The next line of the file, without its line feed (nor a carriage return before it);
// false at the end.
bool source_nextline(asm_file *file, const char **line, size_t *length);

#endif
