// The Korvane instruction set: the mnemonic and operand tables, the small decode API over
// them, and the rules by which a run of li bytes builds a 32-bit value. Shared by the
// disassemblers, the assembler and the object library; the emulator decodes in its own
// engine and links none of this.
#ifndef KRV_COMMON_KRVDEFS_H
#define KRV_COMMON_KRVDEFS_H

#include <stdint.h>

struct opcode_def {
    const char *mnemonic; // instruction name; null in the end row
    int opcode;           // class byte, 0xc0 for li, the whole byte for fixed forms; 0xff at end
    int operandbits;      // 3 for operand forms, 6 for li, 0 for fixed forms and the end row
};

struct operand_def {
    const char *name; // register or condition name; null in the end row
    int value;        // register or condition number; 255 in the end row
};

enum {
    KRV_OPCODE_ROWS = 31,  // rows of opcodes, end row included
    KRV_OPERAND_ROWS = 17, // rows of operands, end row included
    KRV_COND_ROWS = 8      // a cond operand N is named by row KRV_COND_ROWS + N
};

extern const opcode_def opcodes[KRV_OPCODE_ROWS];
extern const operand_def operands[KRV_OPERAND_ROWS];

// The decode API. Callers look rows up through these and never search the tables
// themselves, so that every tool decodes the way the tables say.

// The row that names byte b: the li row for 0xc0-0xff, the fixed-form row for byt, hlf,
// sig, sgn and ldt, otherwise the row of b's class. Never null for 0-255; null above.
const opcode_def *opcode_findbyte(unsigned b);

// The row whose mnemonic is name (exact, lower case as the table spells it), or null.
const opcode_def *opcode_findmnemonic(const char *name);

// The operand name of byte b in operand form: a condition for the cond class, a register
// for every other class. Null for li and fixed-form bytes, which have no operand.
const char *operand_findbyte(unsigned b);

// The operand number 0-7 that name gives in row's class (a condition name for cond, a
// register name otherwise), or -1 when the class has no operand of that name or row has
// no operand field.
int operand_findname(const opcode_def *row, const char *name);

// The byte of row with operand n (0-7) for operand forms; the row's byte for fixed forms;
// for li, the byte that carries the six-bit chunk n. Only the low bits of n that the row's
// operand field holds are used.
uint8_t opcode_encode(const opcode_def *row, unsigned n);

enum {
    KRV_LI = 0xc0,       // first li byte; 0xc0-0xff carry a six-bit chunk
    KRV_LI_MASK = 0x3f,  // the chunk bits of an li byte
    KRV_LI_BITS = 6,     // bits per chunk
    KRV_LI_MAXBYTES = 6  // chunks that express every 32-bit value
};

// True for the bytes 0xc0-0xff.
static inline bool li_is_chunk(unsigned byte) {
    return (byte & 0xc0) == 0xc0;
}

// The value of a chain's first li byte: its chunk sign-extended from bit 5.
static inline uint32_t li_start(unsigned byte) {
    return (uint32_t)(((byte & KRV_LI_MASK) ^ 0x20u) - 0x20u);
}

// The value after one more li byte: shifted left by six, the chunk in the low bits.
static inline uint32_t li_continue(uint32_t value, unsigned byte) {
    return (value << KRV_LI_BITS) | (byte & KRV_LI_MASK);
}

// The fewest li bytes, 1 to 6, whose chain builds v taken as a signed 32-bit number.
static inline int li_bytes_for(int32_t v) {
    for (int n = 1; n < KRV_LI_MAXBYTES; n++) {
        int32_t top = v >> (KRV_LI_BITS * (n - 1));
        if (top >= -32 && top <= 31)
            return n;
    }
    return KRV_LI_MAXBYTES;
}

// The li byte that carries chunk k of v (k = 0 is the last byte of the chain).
static inline uint8_t li_chunk_byte(int32_t v, int k) {
    return (uint8_t)(KRV_LI | ((v >> (KRV_LI_BITS * k)) & KRV_LI_MASK));
}

#endif
