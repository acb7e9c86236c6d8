// Error reports of the assembler.
#include "assembler/asm_error.h"

#include <stdarg.h>
#include <stdio.h>

#include "objlib/krvutil.h"

static const char *error_context = nullptr;

void asm_setcontext(const char *text) {
    error_context = text;
}

void asm_fail(const char *format, ...) {
    static char message[1024];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(message, sizeof message, format, args);
    va_end(args);
    // vsnprintf returns the full length wanted, so 1024 or more means a cut message with no room
    // for the context; n = 1000 leaves 24 bytes, terminator included.
    if (error_context && n >= 0 && (size_t)n < sizeof message)
        snprintf(message + n, sizeof message - (size_t)n, "%s", error_context);
    asmerror(message);
}

const char *asm_shown(const char *text, size_t length) {
    // At worst 64 bytes take 4 characters each, 256 in all; "..." and the terminator make it 260.
    static char shown[64 * 4 + 8];
    size_t o = 0;
    for (size_t i = 0; i < length; i++) {
        if (i == 64) {
            o += (size_t)snprintf(shown + o, sizeof shown - o, "...");
            break;
        }
        // Unsigned, so that byte 0xe9 shows as \xe9 and is not sign-extended.
        unsigned char c = (unsigned char)text[i];
        if (c >= 0x20 && c < 0x7f)
            shown[o++] = (char)c;
        else
            o += (size_t)snprintf(shown + o, sizeof shown - o, "\\x%02x", c);
    }
    shown[o] = '\0';
    return shown;
}
