// Lookups in the map section for the debugger's panes and prompts. Each is a walk over the
// whole chain: a map is read once and the pane asks for a few dozen addresses per redraw.
#include "debugger/krvocd_symbols.h"

#include <stdlib.h>
#include <string.h>

#include <string>

#include "objlib/section.h"
#include "objlib/symbol.h"

symbol *ocd_symbols_at(section *symbols, uint32_t address, symbol *after) {
    if (!symbols)
        return nullptr;
    for (symbol *s = after ? after->next : symbols->firstsymbol; s; s = s->next)
        if ((uint32_t)s->cursor == address)
            return s;
    return nullptr;
}

int ocd_symbols_count(section *symbols, uint32_t address) {
    int n = 0;
    for (symbol *s = ocd_symbols_at(symbols, address, nullptr); s;
         s = ocd_symbols_at(symbols, address, s))
        n++;
    return n;
}

symbol *ocd_symbols_global(section *symbols, uint32_t address) {
    if (!symbols)
        return nullptr;
    symbol *best = nullptr;
    for (symbol *s = symbols->firstsymbol; s; s = s->next) {
        uint32_t at = (uint32_t)s->cursor;
        if ((s->flags & SYMBOL_GLOBAL) && at <= address &&
            (!best || at >= (uint32_t)best->cursor))
            best = s;
    }
    return best;
}

// A hex number, with or without 0x, that fills the whole text.
static bool read_hex(const char *text, uint32_t *value) {
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text += 2;
    if (!text[0] || strspn(text, "0123456789abcdefABCDEF") != strlen(text))
        return false;
    *value = (uint32_t)strtoul(text, nullptr, 16);
    return true;
}

int ocd_symbols_resolve(section *symbols, const char *text, uint32_t *address) {
    if (!text[0])
        return OCD_SYMBOL_UNKNOWN;
    symbol *whole = section_findsymbol(symbols, text);
    if (whole) {
        *address = (uint32_t)whole->cursor;
        return OCD_SYMBOL_FOUND;
    }
    // The last + or - that follows a known name; names themselves may hold either.
    for (const char *at = text + strlen(text) - 1; at > text; at--) {
        if (*at != '+' && *at != '-')
            continue;
        std::string name(text, (size_t)(at - text));
        symbol *s = section_findsymbol(symbols, name.c_str());
        if (!s)
            continue;
        uint32_t offset;
        if (!read_hex(at + 1, &offset))
            return OCD_SYMBOL_BADOFFSET;
        *address = (uint32_t)s->cursor + (*at == '+' ? offset : 0u - offset);
        return OCD_SYMBOL_FOUND;
    }
    return OCD_SYMBOL_UNKNOWN;
}
