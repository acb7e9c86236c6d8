// The listing (-l): each line assembled, with the offset in its section and the bytes and
// references it put there, read back from the section as it received them. Included
// files and macro expansions are listed where they are used.
#ifndef KRV_ASSEMBLER_ASM_LISTING_H
#define KRV_ASSEMBLER_ASM_LISTING_H

#include <stdint.h>

struct asm_context;
struct asm_section;
struct codebuffer;
struct symbol;

// Where the current section stood before a statement.
struct asm_listmark {
    asm_section *sec;
    int32_t cursor;
    codebuffer *buffer; // its last buffer, and the bytes that buffer held
    int32_t used;
    symbol *last;       // its last entry
};

void listing_mark(asm_context *ctx, asm_listmark *mark);
// Writes the line just assembled with what it added since mark.
void listing_write(asm_context *ctx, const asm_listmark *mark);

#endif
