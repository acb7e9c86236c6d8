// Emission: everything the parser asks for goes into the current section through the
// object library. Entries are made with symbol_new and section_addsymbol, not the
// library's declare operations: those look names up by walking the chain, and the file's
// own table (one hash lookup) already knows whether a name is defined.
#include "assembler/asm_emit.h"

#include <stdio.h>
#include <string.h>

#include "assembler/asm_context.h"
#include "assembler/asm_error.h"
#include "common/krvdefs.h"
#include "objlib/krvutil.h"
#include "objlib/section.h"
#include "objlib/symbol.h"

asm_name *emit_name(asm_context *ctx, const char *text, size_t length) {
    std::string_view key(text, length);
    if (asm_name *found = ctx->names.find(key))
        return found;
    ctx->namestore.emplace_back(text, length);
    key = ctx->namestore.back();
    ctx->namerecords.emplace_back();
    asm_name *name = &ctx->namerecords.back();
    name->name = key;
    ctx->names.insert(key, name);
    return name;
}

void emit_select(asm_context *ctx, const char *name, bool bss) {
    auto found = ctx->sectionsbyname.find(name);
    if (found != ctx->sectionsbyname.end()) {
        asm_section *sec = found->second;
        if (sec->bss != bss)
            asm_fail("Section %s was opened as a %s section", name,
                     sec->bss ? "BSS" : "code and data");
        ctx->current = sec;
        return;
    }
    section *s = section_new(nullptr, name);
    if (!s)
        asm_fail("Out of memory");
    if (bss)
        s->flags |= SECTION_BSS;
    ctx->sections.push_back(std::unique_ptr<asm_section>(new asm_section{s, bss, {}}));
    ctx->current = ctx->sections.back().get();
    ctx->sectionsbyname[name] = ctx->current;
}

asm_section *emit_current(asm_context *ctx) {
    if (!ctx->current)
        emit_select(ctx, "text", false);
    return ctx->current;
}

// A section's cursor counts in 32 bits.
static const int64_t max_section = INT32_MAX;

// Makes room for count more bytes in the current section.
static void grow(asm_context *ctx, asm_section *sec, int64_t count) {
    if (count > max_section - sec->s->cursor)
        asm_fail("Section %s would grow beyond %lld bytes", sec->s->name,
                 (long long)max_section);
    if (ctx->maxbytes >= 0 && count > ctx->maxbytes - ctx->bytes)
        asm_fail("The sections would grow beyond %lld bytes", (long long)ctx->maxbytes);
    ctx->bytes += count;
}

// The current section, which is to take count more bytes of data.
static asm_section *data_section(asm_context *ctx, int64_t count, const char *what) {
    asm_section *sec = emit_current(ctx);
    if (sec->bss)
        asm_fail("Section %s is a BSS section: it holds no %s", sec->s->name, what);
    grow(ctx, sec, count);
    return sec;
}

void emit_byte(asm_context *ctx, uint8_t byte) {
    section_emitbyte(data_section(ctx, 1, "bytes")->s, byte);
}

void emit_bytes(asm_context *ctx, const void *bytes, size_t count) {
    section *s = data_section(ctx, (int64_t)count, "bytes")->s;
    section_write(s, bytes, (int32_t)count);
}

void emit_space(asm_context *ctx, int64_t count, uint8_t fill) {
    asm_section *sec = emit_current(ctx);
    if (sec->bss) {
        grow(ctx, sec, count);
        sec->s->cursor += (int32_t)count;
        return;
    }
    section *s = data_section(ctx, count, "bytes")->s;
    uint8_t block[CODEBUFFER_SIZE];
    memset(block, fill, sizeof block);
    while (count > 0) {
        int32_t n = count < CODEBUFFER_SIZE ? (int32_t)count : CODEBUFFER_SIZE;
        section_write(s, block, n);
        count -= n;
    }
}

void emit_chain(asm_context *ctx, uint32_t value) {
    uint8_t bytes[KRV_LI_MAXBYTES];
    int n = li_bytes_for((int32_t)value);
    for (int k = n - 1; k >= 0; k--)
        bytes[n - 1 - k] = li_chunk_byte((int32_t)value, k);
    emit_bytes(ctx, bytes, (size_t)n);
}

// A reference entry at the cursor; one to a name not yet defined is checked at the end.
static void add_reference(asm_context *ctx, section *s, asm_name *name, uint32_t kind,
                          int64_t offset) {
    section_declarereference(s, name->name.data(), kind, (int32_t)(uint32_t)offset);
    if (name->kind == NAME_USED)
        ctx->pending.push_back({s->lastsymbol, name, ctx->where.file, ctx->where.line});
}

void emit_reference(asm_context *ctx, const asm_value &value, uint32_t kind) {
    section *s = data_section(ctx, 0, "code")->s;
    add_reference(ctx, s, value.symbol, kind, value.value);
}

void emit_word(asm_context *ctx, const asm_value &value) {
    asm_section *sec = data_section(ctx, 0, "words");
    if (value.symbol) {
        add_reference(ctx, sec->s, value.symbol, SYMBOL_STDREF, value.value);
        return;
    }
    // A constant of the value, named so that no label can take the name, in the word's
    // own section: the linker binds the reference there first.
    uint32_t v = (uint32_t)value.value;
    char name[16];
    snprintf(name, sizeof name, "0x%x", v);
    if (sec->wordconstants.insert(v).second) {
        symbol *entry = symbol_new(name, (int32_t)v, SYMBOL_CONSTANT | SYMBOL_LOCAL);
        if (!entry)
            asm_fail("Out of memory");
        section_addsymbol(sec->s, entry);
    }
    section_declarereference(sec->s, name, SYMBOL_STDREF, 0);
}

void emit_align(asm_context *ctx, int32_t alignment) {
    section_align(emit_current(ctx)->s, alignment);
}

static void refuse_redefinition(const asm_name *name) {
    const char *what = name->kind == NAME_LABEL ? "label" : "constant";
    asm_fail("%s is already defined as a %s at %s, line %d", name->name.data(), what,
             name->file, name->line);
}

static void define(asm_context *ctx, asm_name *name, int kind, int32_t cursor,
                   uint32_t flags) {
    if (name->kind != NAME_USED)
        refuse_redefinition(name);
    symbol *entry = symbol_new(name->name.data(), cursor, flags);
    if (!entry)
        asm_fail("Out of memory");
    section_addsymbol(emit_current(ctx)->s, entry);
    name->kind = kind;
    name->entry = entry;
    name->file = ctx->where.file;
    name->line = ctx->where.line;
}

void emit_label(asm_context *ctx, asm_name *name) {
    define(ctx, name, NAME_LABEL, emit_current(ctx)->s->cursor,
           name->global ? SYMBOL_GLOBAL : 0);
}

void emit_constant(asm_context *ctx, asm_name *name, int64_t value) {
    define(ctx, name, NAME_CONSTANT, (int32_t)(uint32_t)value,
           SYMBOL_CONSTANT | (name->global ? SYMBOL_GLOBAL : SYMBOL_LOCAL));
    name->value = value;
}

void emit_global(asm_context *ctx, asm_name *name) {
    if (name->global)
        return;
    name->global = true;
    if (name->kind == NAME_LABEL) {
        name->entry->flags |= SYMBOL_GLOBAL;
    } else if (name->kind == NAME_CONSTANT) {
        name->entry->flags = (name->entry->flags & ~(uint32_t)SYMBOL_LOCAL) | SYMBOL_GLOBAL;
    } else {
        name->file = ctx->where.file;
        name->line = ctx->where.line;
        ctx->globals.push_back(name);
    }
}

// The reports of the end refer to the line they concern.
static void at_line(const char *file, int line) {
    error_setfile(file);
    error_setline(line);
    asm_setcontext(nullptr);
}

section *emit_finish(asm_context *ctx) {
    for (asm_name *name : ctx->globals)
        if (name->kind == NAME_USED) {
            at_line(name->file, name->line);
            asm_fail("Global symbol %s is never defined", name->name.data());
        }
    // The linker takes a constant's value alone for a reference to it: an offset, or a
    // distance, would be lost without a word.
    for (const asm_pending &p : ctx->pending) {
        const asm_name *name = p.name;
        if (name->kind == NAME_CONSTANT) {
            at_line(p.file, p.line);
            if (p.entry->flags & SYMBOL_LDPCREL)
                asm_fail("%s is a constant (defined at %s, line %d), not a label",
                         name->name.data(), name->file, name->line);
            if (p.entry->offset != 0)
                asm_fail("Constant %s is used with an offset before its definition at %s, "
                         "line %d; define it first",
                         name->name.data(), name->file, name->line);
        } else if (name->kind == NAME_USED && name->local) {
            at_line(p.file, p.line);
            asm_fail("Local label %s is never defined", name->name.data());
        }
    }
    section *first = nullptr;
    section *last = nullptr;
    for (auto &sec : ctx->sections) {
        sec->s->next = nullptr;
        if (last)
            last->next = sec->s;
        else
            first = sec->s;
        last = sec->s;
    }
    ctx->first = first;
    return first;
}
