// A tiny program built against an installed copy of the object library: it writes an
// image of a Korvane program that prints TEXT over the UART, one constant load and store
// per character, through the link passes.
#include <stdio.h>
#include <string.h>

#include "common/krvdefs.h"
#include "objlib/link.h"
#include "objlib/objfile.h"

static void emit(section *s, const char *mnemonic, const char *operand) {
    const opcode_def *row = opcode_findmnemonic(mnemonic);
    int n = operand ? operand_findname(row, operand) : 0;
    section_emitbyte(s, opcode_encode(row, (unsigned)n));
}

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: consumer IMAGE TEXT\n");
        return 1;
    }
    section *code = section_new(nullptr, "text");
    section_declareconstant(code, "UART", (int32_t)0xffffffc0, 0);
    section_declarereference(code, "UART", SYMBOL_LDABS, 0);
    emit(code, "mr", "r1");
    for (size_t i = 0; argv[2][i]; i++) {
        char name[32];
        snprintf(name, sizeof name, "c%zu", i);
        section_declareconstant(code, name, (unsigned char)argv[2][i], 0);
        section_declarereference(code, name, SYMBOL_LDABS, 0);
        emit(code, "st", "r1");
    }
    emit(code, "cond", "NEX");
    link_files(code, 0, argv[1], nullptr, 1, 0);
    objfile_free(code);
    return 0;
}
