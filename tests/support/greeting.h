// The greeting program built in memory through the object library, for the tests of the
// link passes and of krvld: a text section that prints a line over the UART one byte at a
// time and halts itself, and a data section with the text. Its bytes and labels are those
// of examples/hello.s.
#ifndef KRV_TESTS_SUPPORT_GREETING_H
#define KRV_TESTS_SUPPORT_GREETING_H

#include "objlib/section.h"

// The two sections, chained text first; the caller links and deletes them.
struct section *greeting_sections(const char *text);

// Emits one instruction by its mnemonic and operand name (none for the fixed forms),
// looked up in the instruction tables; an unknown name is a fatal report.
void greeting_emit(struct section *s, const char *mnemonic, const char *operand);

#endif
