// Macro definitions and expansions.
#include "assembler/asm_macro.h"

#include <stdint.h>
#include <string.h>

#include "assembler/asm_context.h"
#include "assembler/asm_error.h"
#include "assembler/asm_lexer.h"
#include "objlib/krvutil.h"

// Expansions deeper than this are taken for a macro that uses itself.
static const size_t max_expansion_depth = 64;
// Arguments can double a line at every level of macros using macros; lines longer than
// this, or more expanded lines than this, are taken for macros that feed each other.
static const size_t max_expanded_length = 1 << 16;
// 67,108,864 lines, counted across all expansions in ctx->expandedlines rather than for each one,
// so many small macros reach it together.
static const uint64_t max_expanded_lines = 1 << 26;

// Opens a definition that macro_capture then fills line by line until .endm clears ctx->capture.
// The table and ctx->capture hold plain pointers; ctx->macrostore owns the macro.
void macro_begin(asm_context *ctx, const char *name, std::vector<std::string> params) {
    if (const asm_macro *found = ctx->macros.find(name))
        asm_fail("Macro %s is already defined at %s, line %d", name, found->file, found->line);
    std::unique_ptr<asm_macro> macro(new asm_macro);
    macro->name = name;
    macro->params = std::move(params);
    macro->file = ctx->where.file;
    macro->line = ctx->where.line;
    ctx->capture = macro.get();
    ctx->captureframe = ctx->frames.size() - 1;
    ctx->macros.insert(macro->name, macro.get());
    ctx->macrostore.push_back(std::move(macro));
}

// The kind is tested first, so a quoted text that spells .endm does not count as the directive.
static bool is_directive(const asm_token &t, const char *name) {
    return t.kind == TOKEN_NAME && strcmp(t.text, name) == 0;
}

void macro_capture(asm_context *ctx) {
    const asm_token &first = ctx->lexer.tokens[0];
    if (is_directive(first, ".endm")) {
        // Token 1 exists here because token 0 is a name, and a line's tokens end with TOKEN_END.
        if (ctx->lexer.tokens[1].kind != TOKEN_END)
            asm_fail("Unexpected text after .endm");
        ctx->capture = nullptr;
        return;
    }
    // The first .endm closes the open definition, so a nested .macro would end the outer body too
    // early.
    if (is_directive(first, ".macro"))
        asm_fail("A macro can't be defined inside a macro (%s has no .endm yet)",
                 ctx->capture->name.c_str());
    // The text is kept unparsed with its own line number, which macro_nextline later reports in
    // errors and returns to its caller.
    ctx->capture->body.push_back({std::string(ctx->where.text, ctx->where.length),
                                  ctx->where.line});
}

// Errors are pointed back at the .macro line, and the context is cleared, because the end of the
// source says nothing about which definition was left open.
void macro_unclosed(asm_context *ctx) {
    error_setfile(ctx->capture->file);
    error_setline(ctx->capture->line);
    asm_setcontext(nullptr);
    asm_fail("Macro %s has no .endm", ctx->capture->name.c_str());
}

asm_macro *macro_find(asm_context *ctx, const char *name) {
    return ctx->macros.find(name);
}

// The arguments of a use, split at the commas outside parentheses, each the text of its
// tokens with the spacing between them; a local label becomes its full name, so that it
// keeps the caller's scope inside the body.
static std::vector<std::string> split_args(asm_context *ctx, const asm_token *t) {
    const char *line = ctx->where.text;
    const std::string &scope = ctx->where.expansion ? ctx->where.expansion->scope : ctx->scope;
    std::vector<std::string> args;
    // No tokens means no arguments, while an empty place between commas counts as one: a,,b gives
    // three, the second empty.
    if (t->kind == TOKEN_END)
        return args;
    std::string arg;
    size_t previous = t->start;
    int depth = 0;
    for (; t->kind != TOKEN_END; t++) {
        // With (a, b), c the first comma stands at depth 1 and stays in the text, so the arguments
        // are (a, b) and c. Moving previous to the next token drops the spaces after the comma.
        if (t->kind == ',' && depth == 0) {
            args.push_back(arg);
            arg.clear();
            previous = t[1].start;
            continue;
        }
        if (t->kind == '(')
            depth++;
        else if (t->kind == ')')
            depth--;
        arg.append(line + previous, t->start - previous);
        // With the scope main, .loop becomes main.loop. It no longer begins with a dot, so name_of
        // in the parser will not add the expansion's scope to it.
        if (t->kind == TOKEN_NAME && t->text[0] == '.' && t->length > 1)
            arg.append(scope).append(t->text, t->length);
        else
            arg.append(line + t->start, t->end - t->start);
        previous = t->end;
    }
    args.push_back(arg);
    return args;
}

void macro_expand(asm_context *ctx, const asm_macro *macro, const asm_token *args) {
    size_t depth = 0;
    for (const asm_frame &frame : ctx->frames)
        if (frame.expansion)
            depth++;
    // Only frames with an expansion were counted, so included files between them do not use up the
    // limit. The 64th nested macro is accepted and the 65th refused.
    if (depth >= max_expansion_depth)
        asm_fail("Macros nested more than %zu deep (does %s use itself?)", max_expansion_depth,
                 macro->name.c_str());
    std::unique_ptr<asm_expansion> e(new asm_expansion);
    e->macro = macro;
    e->args = split_args(ctx, args);
    if (e->args.size() != macro->params.size())
        asm_fail("Macro %s takes %zu argument%s, not %zu", macro->name.c_str(),
                 macro->params.size(), macro->params.size() == 1 ? "" : "s", e->args.size());
    // The running number gives each expansion its own scope, so a macro with a local label can be
    // used repeatedly without the names clashing.
    e->scope = macro->name + "@" + std::to_string(++ctx->expansions);
    e->context = " (in macro " + macro->name + " used at " + ctx->where.file + ", line " +
                 std::to_string(ctx->where.line) + ")";
    asm_frame frame;
    frame.file = nullptr;
    frame.expansion = std::move(e);
    ctx->frames.push_back(std::move(frame));
}

int macro_nextline(asm_context *ctx, asm_expansion *e) {
    const asm_macro *macro = e->macro;
    if (e->next >= macro->body.size())
        return 0;
    // The position lives in the expansion, not the macro, so nested uses of one macro each keep
    // their own place in the body.
    const asm_bodyline &body = macro->body[e->next++];
    const std::string &text = body.text;
    error_setfile(macro->file);
    error_setline(body.line);
    asm_setcontext(e->context.c_str());
    if (++ctx->expandedlines > max_expanded_lines)
        asm_fail("Macros give more than %llu lines (do they use each other without end?)",
                 (unsigned long long)max_expanded_lines);
    ctx->expanded.clear();
    if (macro->params.empty()) {
        ctx->expanded = text;
        return body.line;
    }
    // The body has its own lexer, which leaves the tokens in ctx->lexer untouched.
    asm_lex(&ctx->bodylexer, text.data(), text.size());
    size_t copied = 0;
    for (const asm_token &t : ctx->bodylexer.tokens) {
        if (t.kind != TOKEN_NAME)
            continue;
        for (size_t i = 0; i < macro->params.size(); i++) {
            if (macro->params[i] != t.text)
                continue;
            // For the body line ldi V+1 with V given as 4, this appends "ldi ", then 4, and moves
            // copied past V; the tail +1 follows after the loop. Inserted text is not searched
            // again, so an argument that contains a parameter's name stays as it is. Replacement
            // is purely textual: V*3 with the argument 1+2 reads 1+2*3, which is 7.
            ctx->expanded.append(text, copied, t.start - copied);
            ctx->expanded.append(e->args[i]);
            copied = t.end;
            if (ctx->expanded.size() > max_expanded_length)
                asm_fail("A line of macro %s grows beyond %zu characters with its arguments",
                         macro->name.c_str(), max_expanded_length);
            break;
        }
    }
    ctx->expanded.append(text, copied, std::string::npos);
    return body.line;
}
