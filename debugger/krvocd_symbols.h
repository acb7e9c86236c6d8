// The debugger's own lookups in the map symbols: every symbol that begins at an address,
// the global symbol whose range holds an address, and an address typed as a symbol's name
// with an offset. They read the map section in whatever order its lines came, and treat
// addresses as unsigned, so the last symbol's range runs to the end of memory.
#ifndef KRV_DEBUGGER_KRVOCD_SYMBOLS_H
#define KRV_DEBUGGER_KRVOCD_SYMBOLS_H

#include <stdint.h>

struct section;
struct symbol;

// The first map symbol after `after` (null: from the first) that begins exactly at
// address, in file order; null when there is none or no map.
symbol *ocd_symbols_at(section *symbols, uint32_t address, symbol *after);

// How many map symbols begin exactly at address.
int ocd_symbols_count(section *symbols, uint32_t address);

// The global symbol with the greatest address not above address (the last in file order
// among equal addresses), or null.
symbol *ocd_symbols_global(section *symbols, uint32_t address);

enum {
    OCD_SYMBOL_FOUND = 1,
    OCD_SYMBOL_UNKNOWN = 0,   // no map symbol of that name
    OCD_SYMBOL_BADOFFSET = -1 // a known name followed by an offset that is not hex
};

// Reads text as a map symbol's name, optionally followed by + or - and a hex offset
// ("loop+1c", "_main-0x4"), into *address. A name that holds + or - itself is found whole.
int ocd_symbols_resolve(section *symbols, const char *text, uint32_t *address);

#endif
