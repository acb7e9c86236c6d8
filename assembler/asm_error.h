// The assembler's one road for errors: a message formatted printf-style, with the macro
// expansion it arose in, reported through the object library's asmerror (file and line as
// the driver last set them; exit status 1).
#ifndef KRV_ASSEMBLER_ASM_ERROR_H
#define KRV_ASSEMBLER_ASM_ERROR_H

#include <stddef.h>

// Ends the run with "Error in FILE, line N - MESSAGE".
[[noreturn]] void asm_fail(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Text added to every later message (" (in macro M ...)"), or none. Not copied.
void asm_setcontext(const char *text);

// A name or a piece of source fit for a message: at most 64 bytes of it, with characters
// that do not print shown as \xNN. The text lives until the next call.
const char *asm_shown(const char *text, size_t length);

#endif
