// A curses screen of 24 by 80 on /dev/null, for harnesses that drive the debugger's panes
// and prompts without a terminal.
#ifndef KRV_FUZZ_FUZZ_SCREEN_H
#define KRV_FUZZ_FUZZ_SCREEN_H

#include <curses.h>
#include <stdio.h>
#include <stdlib.h>

#include "fuzz/fuzz_input.h"

// The size of the curses screens made from now on.
inline void fuzz_screen_size() {
    setenv("TERM", "xterm", 1);
    setenv("LINES", "24", 1);
    setenv("COLUMNS", "80", 1);
}

inline void fuzz_start_screen() {
    fuzz_screen_size();
    FILE *out = fopen("/dev/null", "w");
    FILE *in = fopen("/dev/null", "r");
    FUZZ_CHECK(out && in);
    SCREEN *screen = newterm(nullptr, out, in);
    FUZZ_CHECK(screen != nullptr);
    set_term(screen);
}

#endif
