// The assembler's third stage: emission into the object library's sections. Bytes,
// li chains, references (which the linker sizes and fills), labels, constants and
// alignment requests go into the current section; the names of the file are kept here.
#ifndef KRV_ASSEMBLER_ASM_EMIT_H
#define KRV_ASSEMBLER_ASM_EMIT_H

#include <stddef.h>
#include <stdint.h>

struct asm_context;
struct asm_name;
struct asm_section;
struct section;

// A value: a number, or a symbol (a name of this or another file) plus a number.
struct asm_value {
    int64_t value;
    asm_name *symbol; // none for a number known now
};

// The name's entry in the file's table, made (as only referred to) on first sight.
asm_name *emit_name(asm_context *ctx, const char *text, size_t length);

// The current section; "text" is opened on first need.
asm_section *emit_current(asm_context *ctx);
// Selects the named section, opening it on first use as a section of bytes or a BSS
// section; reopening it as the other kind is an error.
void emit_select(asm_context *ctx, const char *name, bool bss);

void emit_byte(asm_context *ctx, uint8_t byte);
void emit_bytes(asm_context *ctx, const void *bytes, size_t count);
// count bytes of fill, or count bytes of reserved space in a BSS section.
void emit_space(asm_context *ctx, int64_t count, uint8_t fill);
// The shortest li chain that builds value.
void emit_chain(asm_context *ctx, uint32_t value);
// li chunks the linker sizes: the symbol's address (SYMBOL_LDABS) or the distance to it
// (SYMBOL_LDPCREL). The value must have a symbol.
void emit_reference(asm_context *ctx, const asm_value &value, uint32_t kind);
// A word in the link's byte order: a standard reference to the symbol, or to a constant
// of the value.
void emit_word(asm_context *ctx, const asm_value &value);
void emit_align(asm_context *ctx, int32_t alignment);

// Definitions. A name already defined is an error naming where it was.
void emit_label(asm_context *ctx, asm_name *name);
void emit_constant(asm_context *ctx, asm_name *name, int64_t value);
void emit_global(asm_context *ctx, asm_name *name);

// The checks that need the whole file (globals never defined, local labels never defined,
// constants defined after references their value cannot serve); then the sections are
// chained through next and the first is returned.
section *emit_finish(asm_context *ctx);

#endif
