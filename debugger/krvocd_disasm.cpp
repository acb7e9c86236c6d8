// The disassembler. It decodes with the instruction tables and keeps the li chain of the
// bytes decoded so far between calls, so that each li line shows the value built so far.
#include "debugger/krvocd_disasm.h"

#include <stdint.h>
#include <stdio.h>

#include "common/krvdefs.h"
#include "debugger/krvocd_rbuf.h"
#include "debugger/krvocd_symbols.h"
#include "objlib/symbol.h"

char disbuf[OCD_DISBUF_SIZE];

// The name of the first map symbol that begins exactly at value, or null. Every symbol of
// the map counts, the last one too.
static const char *symbol_at(ocd_rbuf *rbuf, uint32_t value) {
    symbol *sym = rbuf ? ocd_symbols_at(rbuf->symbols, value, nullptr) : nullptr;
    return sym ? sym->name : nullptr;
}

void disassemble_byte(ocd_rbuf *rbuf, char byte, int address, int continuation) {
    static int immstreak = 0;
    static uint32_t imm = 0;
    static int32_t signedimm = 0;

    unsigned b = (unsigned char)byte;
    if (continuation == 0)
        immstreak = 0;

    // li: the chain's value so far, named when a symbol begins there.
    if (li_is_chunk(b)) {
        imm = immstreak ? li_continue(imm, b) : li_start(b);
        signedimm = (int32_t)imm;
        const char *name = symbol_at(rbuf, imm);
        if (name)
            snprintf(disbuf, OCD_DISTEXT_SIZE, "%02x  li  %x  (%s)", b, b & KRV_LI_MASK, name);
        else
            snprintf(disbuf, OCD_DISTEXT_SIZE, "%02x  li  %x  (0x%x, %d)", b, b & KRV_LI_MASK,
                     imm, signedimm);
        immstreak = 1;
        return;
    }

    // Fixed forms (byt, hlf, sig, sgn, ldt) have no operand; a cond operand is a
    // condition, every other one a register.
    const char *mnemonic = opcode_findbyte(b)->mnemonic;
    const char *operand = operand_findbyte(b);
    if (!operand) {
        snprintf(disbuf, OCD_DISTEXT_SIZE, "%02x  %s", b, mnemonic);
    } else if ((b == 0x87 || b == 0xa7) && immstreak) {
        uint32_t target = (uint32_t)address + imm + 1;
        const char *name = symbol_at(rbuf, target);
        if (name)
            snprintf(disbuf, OCD_DISTEXT_SIZE, "%02x  %s  %s (%s)", b, mnemonic, operand, name);
        else
            snprintf(disbuf, OCD_DISTEXT_SIZE, "%02x  %s  %s (pc+%x)", b, mnemonic, operand,
                     (uint32_t)signedimm + 1);
    } else {
        snprintf(disbuf, OCD_DISTEXT_SIZE, "%02x  %s  %s", b, mnemonic, operand);
    }
    immstreak = 0;
}
