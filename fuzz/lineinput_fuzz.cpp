// Fuzz harness of the debugger's line input: the field editor, the single-key choice and
// the confirmation, fed arbitrary key sequences through the key seam, on a curses screen
// that writes to /dev/null.
//
// Input: a byte choosing the routine and its prompt, then keys of two bytes each (low byte
// first): values below 0x200 are key codes as curses returns them (characters and the
// keypad's codes), 0xffff is "no key" (ERR), other values are their low nine bits. Once
// the keys are used up the source answers Escape, which every routine must take as its end.
// Prompts read keys without a time limit, so no key means the terminal's input has ended:
// the fatal report, which leaves through its exit seam with a longjmp.
#include <curses.h>
#include <setjmp.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "debugger/frontend.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_screen.h"
#include "objlib/krvutil.h"

namespace {

WINDOW *line;

FuzzInput keys(nullptr, 0);
int last_key;
int escapes_after_end;
FILE *sink;
FILE *stderr_saved;
int routine; // which routine runs: a field, a choice or the confirmation
jmp_buf fatal;

int next_key(void) {
    if (keys.empty()) {
        escapes_after_end++;
        return last_key = FRONTEND_ESCAPE;
    }
    uint16_t v = keys.u16();
    return last_key = v == 0xffff ? ERR : v & 0x1ff;
}

[[noreturn]] void leave(int status) {
    FUZZ_CHECK(status == 1);
    longjmp(fatal, 1);
}

// The prompts of the debugger's fields, by kind.
struct Field {
    const char *prompt;
    int kind;
};
const Field fields[] = {
    {"Breakpoint address: ", FRONTEND_ADDRESS},
    {"Multiple steps: ", FRONTEND_DECIMAL},
    {"Disassembly start (address or symbol): ", FRONTEND_TEXT},
    {"Run until r7 + ", FRONTEND_DECIMAL},
    {"Filename (or enter): ", FRONTEND_TEXT},
    {"Write - Value: ", FRONTEND_ADDRESS},
    {"Hex: ", FRONTEND_HEX},
};

struct Choice {
    const char *prompt;
    const char *allowed;
    char preset;
};
const Choice choices[] = {
    {"Set endian mode (b/l): ", "bl", 'l'},
    {"Press enter to continue...", "\n ", ' '},
    {"Connection lost - press enter to reconnect or q to quit.", "qQ ", ' '},
};

bool all_of(const char *s, const char *set) {
    return strspn(s, set) == strlen(s);
}

void check_field(const Field &f, const char *text) {
    size_t n = strlen(text);
    FUZZ_CHECK(n <= FRONTEND_MAXTEXT);
    if (n == 0 || f.kind == FRONTEND_TEXT)
        return;
    // An address field holds a hex field's text or a name: printable, without spaces, and
    // never beginning like a signed number.
    bool hexform = (text[0] == ' ' || text[0] == '-') && n >= 3 && text[1] == '0' &&
                   text[2] == 'x';
    if (f.kind == FRONTEND_ADDRESS && !hexform) {
        FUZZ_CHECK(text[0] != '-' && text[0] != '+');
        for (size_t i = 0; i < n; i++)
            FUZZ_CHECK(text[i] > ' ' && text[i] < 127);
        return;
    }
    // A numeric field keeps its sign slot and its fixed start.
    FUZZ_CHECK(text[0] == ' ' || text[0] == '-');
    if (f.kind == FRONTEND_HEX || f.kind == FRONTEND_ADDRESS) {
        FUZZ_CHECK(n >= 3 && text[1] == '0' && text[2] == 'x');
        FUZZ_CHECK(all_of(text + 3, "abcdefABCDEF0123456789"));
    } else {
        FUZZ_CHECK(all_of(text + 1, "0123456789"));
    }
}

// Runs the routine the input chose and checks what it returned.
void run_routine() {
    const int nf = (int)(sizeof fields / sizeof fields[0]);
    const int nc = (int)(sizeof choices / sizeof choices[0]);
    if (routine < nf) {
        const Field &f = fields[routine];
        const char *text = frontend_getinput(line, f.prompt, f.kind);
        check_field(f, text);
    } else if (routine < nf + nc) {
        const Choice &c = choices[routine - nf];
        char answer = frontend_choice(line, c.prompt, c.allowed, c.preset);
        FUZZ_CHECK(answer == c.preset || (answer != '\0' && strchr(c.allowed, answer)));
    } else {
        int answer = frontend_confirm();
        FUZZ_CHECK(answer == 0 || answer == 1);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz_start_screen();
    line = newwin(1, COLS, LINES - 1, 0);
    FUZZ_CHECK(line != nullptr);
    frontend_setkeysource(next_key);
    frontend_keywait(-1);
    sink = fopen("/dev/null", "w");
    FUZZ_CHECK(sink != nullptr);
    error_setexit(leave);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzInput in(data, size);
    const int routines = (int)(sizeof fields / sizeof fields[0] + sizeof choices /
                               sizeof choices[0]) + 1;
    routine = in.byte() % routines;
    keys = in;
    last_key = 0;
    escapes_after_end = 0;
    stderr_saved = stderr;
    stderr = sink; // the fatal report's line
    if (setjmp(fatal) == 0) {
        run_routine();
        stderr = stderr_saved;
    } else {
        stderr = stderr_saved;
        // Only the end of input ends a prompt with the report.
        FUZZ_CHECK(last_key == ERR);
    }
    // Every routine ends at the latest at the first Escape after the keys.
    FUZZ_CHECK(escapes_after_end <= 1);
    return 0;
}
