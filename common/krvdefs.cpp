// The instruction and operand tables, one row per line in decoder search order, and the
// lookups every decoder and encoder goes through.
#include "common/krvdefs.h"

#include <string.h>

const opcode_def opcodes[KRV_OPCODE_ROWS] = {
    {"cond",    0x00, 3},
    {"exg",     0x08, 3},
    {"ldbinc",  0x10, 3},
    {"stdec",   0x18, 3},
    {"ldinc",   0x20, 3},
    {"shr",     0x28, 3},
    {"shl",     0x30, 3},
    {"ror",     0x38, 3},
    {"stinc",   0x40, 3},
    {"mr",      0x48, 3},
    {"stbinc",  0x50, 3},
    {"stmpdec", 0x58, 3},
    {"ldidx",   0x60, 3},
    {"ld",      0x68, 3},
    {"mt",      0x70, 3},
    {"st",      0x78, 3},
    {"add",     0x80, 3},
    {"sub",     0x88, 3},
    {"mul",     0x90, 3},
    {"and",     0x98, 3},
    {"addt",    0xa0, 3},
    {"cmp",     0xa8, 3},
    {"or",      0xb0, 3},
    {"xor",     0xb8, 3},
    {"li",      0xc0, 6},
    {"sgn",     0xb7, 0},
    {"ldt",     0xbf, 0},
    {"byt",     0x97, 0},
    {"hlf",     0x9f, 0},
    {"sig",     0xaf, 0},
    {nullptr,   0xff, 0},
};

const operand_def operands[KRV_OPERAND_ROWS] = {
    {"r0",    0},
    {"r1",    1},
    {"r2",    2},
    {"r3",    3},
    {"r4",    4},
    {"r5",    5},
    {"r6",    6},
    {"r7",    7},
    {"NEX",   0},
    {"SGT",   1},
    {"EQ",    2},
    {"GE",    3},
    {"SLT",   4},
    {"NEQ",   5},
    {"LE",    6},
    {"EX",    7},
    {nullptr, 255},
};

// The row of every byte, built from the tables once: fixed forms are found by their whole
// byte before any class row, as a decoder that searches the rows in order finds them.
namespace {
struct ByteRows {
    const opcode_def *row[256];
    ByteRows() {
        for (unsigned b = 0; b < 256; b++) {
            const opcode_def *found = nullptr;
            for (const opcode_def *r = opcodes; r->mnemonic && !found; r++)
                if (r->operandbits == 0 && r->opcode == (int)b)
                    found = r;
            for (const opcode_def *r = opcodes; r->mnemonic && !found; r++) {
                unsigned mask = r->operandbits == 6 ? 0xc0u : 0xf8u;
                if (r->operandbits != 0 && r->opcode == (int)(b & mask))
                    found = r;
            }
            row[b] = found;
        }
    }
};
} // namespace

const opcode_def *opcode_findbyte(unsigned b) {
    static const ByteRows rows;
    return b < 256 ? rows.row[b] : nullptr;
}

const opcode_def *opcode_findmnemonic(const char *name) {
    if (!name)
        return nullptr;
    for (const opcode_def *row = opcodes; row->mnemonic; row++)
        if (strcmp(row->mnemonic, name) == 0)
            return row;
    return nullptr;
}

// The first operands row of the names that row's class takes: conditions for cond.
static int operand_base(const opcode_def *row) {
    return row->opcode == 0x00 ? KRV_COND_ROWS : 0;
}

const char *operand_findbyte(unsigned b) {
    const opcode_def *row = opcode_findbyte(b);
    if (!row || row->operandbits != 3)
        return nullptr;
    return operands[operand_base(row) + (int)(b & 7)].name;
}

int operand_findname(const opcode_def *row, const char *name) {
    if (!row || !name || row->operandbits != 3)
        return -1;
    int base = operand_base(row);
    for (int i = base; i < base + 8; i++)
        if (strcmp(operands[i].name, name) == 0)
            return operands[i].value;
    return -1;
}

uint8_t opcode_encode(const opcode_def *row, unsigned n) {
    if (!row)
        return 0;
    if (row->operandbits == 6)
        return (uint8_t)(KRV_LI | (n & KRV_LI_MASK));
    if (row->operandbits == 3)
        return (uint8_t)(row->opcode | (int)(n & 7));
    return (uint8_t)row->opcode;
}
