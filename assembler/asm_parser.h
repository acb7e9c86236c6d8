// The assembler's second stage: the statement of one lexed line. Labels come first; then
// the first token decides: a constant definition, a directive (one row of the directive
// table each), an instruction named as the instruction tables name it, a
// pseudo-instruction, or a macro use.
#ifndef KRV_ASSEMBLER_ASM_PARSER_H
#define KRV_ASSEMBLER_ASM_PARSER_H

struct asm_context;

// Assembles the statement of the line in ctx->lexer (from ctx->where).
void asm_statement(asm_context *ctx);

// True when name is a directive, instruction or pseudo-instruction: a macro can't take it.
bool asm_iskeyword(const char *name);

#endif
