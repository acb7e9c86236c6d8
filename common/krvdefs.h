// The Korvane instruction set: the mnemonic and operand tables, and the rules by which
// a run of li bytes builds a 32-bit value. Shared by the disassembler and the object
// library; the emulator decodes in its own engine and links none of this.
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
