// Macros: a definition is the lines up to .endm, kept as text; a use pushes an expansion
// whose lines are the body's with each parameter name replaced by its argument's text.
#ifndef KRV_ASSEMBLER_ASM_MACRO_H
#define KRV_ASSEMBLER_ASM_MACRO_H

#include <string>
#include <vector>

struct asm_context;
struct asm_expansion;
struct asm_macro;
struct asm_token;

// Opens the definition of a macro; the driver hands it the following lines.
void macro_begin(asm_context *ctx, const char *name, std::vector<std::string> params);
// A line read while a definition is open (the driver has lexed it): .endm closes the
// definition, any other line joins its body.
void macro_capture(asm_context *ctx);
// The open definition's source ended before its .endm.
[[noreturn]] void macro_unclosed(asm_context *ctx);

asm_macro *macro_find(asm_context *ctx, const char *name);
// Pushes an expansion of macro for the use whose arguments are the tokens from args to the
// end of the line. Local labels among the arguments are given the caller's scope first.
void macro_expand(asm_context *ctx, const asm_macro *macro, const asm_token *args);
// Puts the next line of the expansion, its parameters replaced, into ctx->expanded and
// returns its line number in the macro's file; 0 when the body is done.
int macro_nextline(asm_context *ctx, asm_expansion *expansion);

#endif
