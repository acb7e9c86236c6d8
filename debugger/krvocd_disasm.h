// The disassembler: one instruction byte becomes one line of text for the disassembly
// pane, with the value an li chain has built so far and the map symbols of values and
// branch targets.
#ifndef KRV_DEBUGGER_KRVOCD_DISASM_H
#define KRV_DEBUGGER_KRVOCD_DISASM_H

struct ocd_rbuf;

enum {
    OCD_DISBUF_SIZE = 48, // size of disbuf
    OCD_DISTEXT_SIZE = 32 // bound of one text: 31 characters and the NUL
};

// The text of the byte decoded last.
extern char disbuf[OCD_DISBUF_SIZE];

// Decodes byte at address into disbuf. continuation 0 starts afresh; any other value
// continues the li chain of the previous call. Only rbuf's symbols are used (rbuf may be
// null).
void disassemble_byte(ocd_rbuf *rbuf, char byte, int address, int continuation);

#endif
