// The listing: one line per source or expanded line, wrapped when its bytes do not fit.
//
//   == FILE               the lines that follow come from FILE
//   == section NAME       the bytes that follow go into section NAME
//   LINE  OFFSET  BYTES  SOURCE
//
// LINE is marked + for a line of a macro expansion (its number is the body's line in the
// macro's file). BYTES shows bytes as two hex digits, eight or more equal bytes as xx*N,
// references as <ldabs NAME>, <ldpcrel NAME>, <word NAME>, alignments as <align N>, and
// reserved space as <N reserved>. References take their bytes at link time, so OFFSET
// counts the bytes the section holds without them.
#include "assembler/asm_listing.h"

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "assembler/asm_context.h"
#include "objlib/codebuffer.h"
#include "objlib/section.h"
#include "objlib/symbol.h"

namespace {

const size_t bytes_width = 24;

struct Item {
    int32_t offset;
    std::string text;
};

// Where an entry's bytes go: an alignment entry keeps the cursor before its request.
int32_t position_of(const symbol *e) {
    return (e->flags & SYMBOL_ALIGN) ? e->cursor + 1 : e->cursor;
}

std::string reference_text(const symbol *e) {
    char text[300];
    const char *kind = (e->flags & SYMBOL_LDPCREL) ? "ldpcrel"
                       : (e->flags & SYMBOL_LDABS) ? "ldabs"
                                                   : "word";
    if (e->flags & SYMBOL_ALIGN)
        snprintf(text, sizeof text, "<align %d>", e->offset);
    else if (e->offset)
        snprintf(text, sizeof text, "<%s %s%+d>", kind, e->name, e->offset);
    else
        snprintf(text, sizeof text, "<%s %s>", kind, e->name);
    return text;
}

// Everything the statement added to the section, in order of position.
std::vector<Item> items_of(const asm_listmark *mark) {
    std::vector<Item> items;
    const section *s = mark->sec->s;
    std::vector<const symbol *> refs;
    for (const symbol *e = mark->last ? mark->last->next : s->firstsymbol; e; e = e->next)
        if (e->flags & SYMBOL_ANYREF)
            refs.push_back(e);
    size_t r = 0;
    auto refs_at = [&](int32_t at) {
        for (; r < refs.size(); r++) {
            const symbol *e = refs[r];
            int32_t position = position_of(e);
            if (position > at)
                break;
            items.push_back({position, reference_text(e)});
        }
    };
    int32_t count = s->cursor - mark->cursor;
    if (mark->sec->bss) {
        refs_at(mark->cursor);
        if (count > 0)
            items.push_back({mark->cursor, "<" + std::to_string(count) + " reserved>"});
        refs_at(s->cursor);
        return items;
    }
    // The statement's bytes start where the last buffer stood before it.
    const codebuffer *b = mark->buffer ? mark->buffer : s->firstbuffer;
    int32_t at = mark->buffer ? mark->used : 0;
    auto peek = [&]() {
        while (at >= b->length) {
            b = b->next;
            at = 0;
        }
        return b->data[at];
    };
    int32_t offset = mark->cursor;
    while (offset < s->cursor) {
        refs_at(offset);
        // A run of equal bytes is counted up to the next reference.
        int32_t limit = s->cursor;
        if (r < refs.size() && position_of(refs[r]) < limit)
            limit = position_of(refs[r]);
        uint8_t v = peek();
        int32_t run = 0;
        while (offset + run < limit && peek() == v) {
            at++;
            run++;
        }
        char text[32];
        if (run >= 8) {
            snprintf(text, sizeof text, "%02x*%d", v, run);
            items.push_back({offset, text});
        } else {
            snprintf(text, sizeof text, "%02x", v);
            for (int32_t i = 0; i < run; i++)
                items.push_back({offset + i, text});
        }
        offset += run;
    }
    refs_at(s->cursor);
    return items;
}

void write_line(FILE *f, const char *number, const char *offset, const std::string &bytes,
                const char *source, size_t length) {
    char head[64];
    snprintf(head, sizeof head, "%7s %8s  ", number, offset);
    std::string line = head + bytes;
    if (length) {
        if (line.size() < strlen(head) + bytes_width)
            line.resize(strlen(head) + bytes_width, ' ');
        line += "  ";
        line.append(source, length);
    }
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t'))
        line.pop_back();
    line += '\n';
    fwrite(line.data(), 1, line.size(), f);
}

} // namespace

void listing_mark(asm_context *ctx, asm_listmark *mark) {
    asm_section *sec = ctx->current;
    mark->sec = sec;
    mark->cursor = sec ? sec->s->cursor : 0;
    mark->buffer = sec ? sec->s->lastbuffer : nullptr;
    mark->used = mark->buffer ? mark->buffer->length : 0;
    mark->last = sec ? sec->s->lastsymbol : nullptr;
}

void listing_write(asm_context *ctx, const asm_listmark *mark) {
    FILE *f = ctx->listing;
    const asm_where &w = ctx->where;
    if (!f) {
        ctx->listnote.clear();
        return;
    }
    if (!w.expansion && w.file != ctx->listedfile) {
        fprintf(f, "== %s\n", w.file);
        ctx->listedfile = w.file;
    }
    if (ctx->current && ctx->current != ctx->listedsection) {
        fprintf(f, "== section %s\n", ctx->current->s->name);
        ctx->listedsection = ctx->current;
    }
    char number[16];
    snprintf(number, sizeof number, "%d%c", w.line, w.expansion ? '+' : ' ');
    // What the statement added: to the section it began in, or to the one it opened first.
    asm_listmark start = {ctx->current, 0, nullptr, 0, nullptr};
    const asm_listmark *from = mark->sec ? mark : &start;
    std::vector<Item> items;
    bool placed = false;
    if (ctx->current && from->sec == ctx->current) {
        items = items_of(from);
        const section *s = ctx->current->s;
        for (const symbol *e = from->last ? from->last->next : s->firstsymbol; e; e = e->next)
            placed |= !(e->flags & SYMBOL_CONSTANT);
    }
    char offset[16] = "";
    if (items.empty()) {
        if (placed)
            snprintf(offset, sizeof offset, "%08x", (uint32_t)from->cursor);
        write_line(f, number, offset, ctx->listnote, w.text, w.length);
    }
    // Items are packed into lines of the bytes column; one wider than it stands alone.
    for (size_t i = 0; i < items.size();) {
        bool first = i == 0;
        std::string bytes = items[i].text;
        snprintf(offset, sizeof offset, "%08x", (uint32_t)items[i].offset);
        for (i++; i < items.size() && bytes.size() + 1 + items[i].text.size() <= bytes_width;
             i++)
            bytes += " " + items[i].text;
        write_line(f, first ? number : "", offset, bytes, first ? w.text : nullptr,
                   first ? w.length : 0);
    }
    ctx->listnote.clear();
}
