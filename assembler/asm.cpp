// The assembler's driver: hands the stages the lines of the source files and macro
// expansions in order, and keeps the report position and the listing in step.
#include "assembler/asm.h"

#include <new>

#include "assembler/asm_context.h"
#include "assembler/asm_emit.h"
#include "assembler/asm_error.h"
#include "assembler/asm_lexer.h"
#include "assembler/asm_listing.h"
#include "assembler/asm_macro.h"
#include "assembler/asm_parser.h"
#include "assembler/asm_source.h"
#include "objlib/krvutil.h"
#include "objlib/section.h"

asm_context *asm_new(void) {
    return new (std::nothrow) asm_context;
}

void asm_delete(asm_context *ctx) {
    if (!ctx)
        return;
    // asm_section holds a plain pointer to its section, so deleting ctx alone would leak the
    // sections.
    for (auto &sec : ctx->sections)
        section_delete(sec->s);
    // Reports must not point into the texts freed here.
    error_setfile(nullptr);
    asm_setcontext(nullptr);
    delete ctx;
}

void asm_addincludedir(asm_context *ctx, const char *dir) {
    ctx->includedirs.push_back(dir);
}

void asm_setreader(asm_context *ctx, asm_reader reader, void *cookie) {
    ctx->reader = reader;
    ctx->readercookie = cookie;
}

void asm_setlisting(asm_context *ctx, FILE *file) {
    ctx->listing = file;
}

void asm_setlimits(asm_context *ctx, int64_t maxbytes, int64_t maxlines) {
    ctx->maxbytes = maxbytes;
    ctx->maxlines = maxlines;
}

const char *asm_filename(const asm_context *ctx, size_t i) {
    return i < ctx->files.size() ? ctx->files[i]->name.c_str() : nullptr;
}

// Makes the next line current in ctx->where; false when the innermost source ended (it
// is then closed) or the last one did.
static bool next_line(asm_context *ctx) {
    asm_frame &top = ctx->frames.back();
    asm_where &w = ctx->where;
    if (top.file) {
        if (!source_nextline(top.file, &w.text, &w.length)) {
            // Tested before the pop, while size() - 1 is still the ending file's index; a
            // definition open in that frame has no lines left to close it.
            if (ctx->capture && ctx->captureframe == ctx->frames.size() - 1)
                macro_unclosed(ctx);
            // Only the frame goes; ctx->files still owns the asm_file, so pointers to its name
            // stay valid.
            ctx->frames.pop_back();
            return false;
        }
        w.file = top.file->name.c_str();
        w.line = top.file->line;
        w.expansion = nullptr;
        return true;
    }
    asm_expansion *e = top.expansion.get();
    int line = macro_nextline(ctx, e);
    if (!line) {
        // The pop destroys the expansion and leaves w.expansion stale, so the caller must fetch
        // another line before using ctx->where.
        ctx->frames.pop_back();
        return false;
    }
    w.file = e->macro->file;
    w.line = line;
    w.expansion = e;
    // Borrowed from the shared buffer: the line must be finished with before the next body line
    // replaces it.
    w.text = ctx->expanded.data();
    w.length = ctx->expanded.size();
    return true;
}

section *asm_assemble(asm_context *ctx, const char *path) {
    error_setfile(path);
    error_setline(0);
    if (const char *why = source_open(ctx, path))
        linkerror(why);
    asm_listmark mark;
    while (!ctx->frames.empty()) {
        // False only means that a frame was popped; the loop goes on with the one below until none
        // is left.
        if (!next_line(ctx))
            continue;
        const asm_where &w = ctx->where;
        error_setfile(w.file);
        error_setline(w.line);
        // The pointer is kept, not copied, and lives as long as the expansion's frame; null drops
        // an earlier expansion's note.
        asm_setcontext(w.expansion ? w.expansion->context.c_str() : nullptr);
        // With maxlines 2, the third line raises lines to 3 and fails; a negative limit skips the
        // count too.
        if (ctx->maxlines >= 0 && ++ctx->lines > ctx->maxlines)
            asm_fail("More than %lld lines to assemble", (long long)ctx->maxlines);
        asm_lex(&ctx->lexer, w.text, w.length);
        listing_mark(ctx, &mark);
        // Lines inside an open definition are not assembled, though already lexed and counted.
        if (ctx->capture)
            macro_capture(ctx);
        else
            asm_statement(ctx);
        listing_write(ctx, &mark);
    }
    asm_setcontext(nullptr);
    return emit_finish(ctx);
}
