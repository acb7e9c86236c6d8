// The greeting program, written instruction by instruction through the object library.
#include "tests/support/greeting.h"

#include <string.h>

#include "common/krvdefs.h"
#include "objlib/krvutil.h"

void greeting_emit(section *s, const char *mnemonic, const char *operand) {
    const opcode_def *row = opcode_findmnemonic(mnemonic);
    if (!row || row->operandbits == 6)
        linkerror("Unknown instruction");
    int value = 0;
    if (row->operandbits == 3) {
        value = operand_findname(row, operand ? operand : "");
        if (value < 0)
            linkerror("Unknown operand");
    }
    section_emitbyte(s, opcode_encode(row, (unsigned)value));
}

// li chunks that leave the address (or value) of name in the temporary register.
static void load_address(section *s, const char *name) {
    section_declarereference(s, name, SYMBOL_LDABS, 0);
}

// A branch to label: li chunks of the distance, then add r7.
static void branch(section *s, const char *label) {
    section_declarereference(s, label, SYMBOL_LDPCREL, 0);
    greeting_emit(s, "add", "r7");
}

section *greeting_sections(const char *text) {
    section *code = section_new(nullptr, "text");
    section *data = section_new(nullptr, "data");
    if (!code || !data)
        linkerror("Out of memory.");
    code->next = data;

    section_declareconstant(code, "UART", (int32_t)0xffffffc0, 0);

    section_declaresymbol(code, "start", SYMBOL_GLOBAL);
    load_address(code, "UART");
    greeting_emit(code, "mr", "r1");          // r1: the UART data register
    load_address(code, "greeting");
    greeting_emit(code, "mr", "r2");          // r2 walks the text

    section_declaresymbol(code, "next", 0);
    greeting_emit(code, "ldbinc", "r2");      // temp: the next byte; Z at the terminator
    greeting_emit(code, "cond", "EQ");
    branch(code, "done");                     // skipped, up to its add r7, unless Z
    greeting_emit(code, "st", "r1");          // print the byte
    branch(code, "next");

    section_declaresymbol(code, "done", 0);
    greeting_emit(code, "cond", "NEX");       // halt

    section_declaresymbol(data, "greeting", SYMBOL_GLOBAL);
    section_write(data, text, (int32_t)strlen(text) + 1);
    return code;
}
