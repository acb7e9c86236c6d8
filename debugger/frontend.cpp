// Line input and prompts. One editing loop serves the three field kinds, which differ
// only in a row of data: the starting text, the first editable position and the accepted
// characters.
#include "debugger/frontend.h"

#include <string.h>

#include "objlib/krvutil.h"

struct field_kind {
    const char *start;   // text the field starts with
    int first;           // first editable position
    const char *allowed; // accepted characters, null for any
};

static const field_kind hex_field = {" 0x", 3, "abcdefABCDEF0123456789"};
static const field_kind decimal_field = {" ", 1, "0123456789"};
static const field_kind text_field = {"", 0, nullptr};

static char stringbuf[FRONTEND_MAXTEXT + 1];
static frontend_keysource keysource = nullptr;
static int keywait = -1;

void frontend_setkeysource(frontend_keysource source) {
    keysource = source;
}

// A read without a time limit comes back without a key only when the terminal's input
// has ended; waiting on would spin for ever, so the program ends with a report.
int frontend_readkey(void) {
    int key = keysource ? keysource() : getch();
    if (key == ERR && keywait < 0)
        linkerror("Terminal input has ended");
    return key;
}

void frontend_keywait(int ms) {
    keywait = ms;
    if (!keysource)
        timeout(ms);
}

int validatechar(int key, const char *allowed) {
    char c = (char)(key & 0xff);
    if (c == 0)
        return 0;
    if (!allowed || strchr(allowed, c))
        return key;
    return 0;
}

static bool is_enter(int key) {
    return key == '\n' || key == '\r' || key == KEY_ENTER;
}

// Terminals send Backspace as KEY_BACKSPACE, DEL or ^H depending on their settings.
static bool is_backspace(int key) {
    return key == KEY_BACKSPACE || key == 127 || key == 8;
}

char *frontend_getinput(WINDOW *win, const char *prompt, int kind) {
    const field_kind *field = kind == FRONTEND_HEX       ? &hex_field
                              : kind == FRONTEND_DECIMAL ? &decimal_field
                                                         : &text_field;
    bool numeric = field != &text_field;
    werase(win);
    mvwprintw(win, 0, 0, "%s", prompt);
    int p = (int)strlen(prompt);
    strcpy(stringbuf, field->start);
    int i = (int)strlen(stringbuf);
    curs_set(2);
    for (;;) {
        mvwprintw(win, 0, p, "%s ", stringbuf);
        wmove(win, 0, p + i);
        wrefresh(win);
        int key = frontend_readkey();
        if (is_enter(key)) {
            curs_set(0);
            return stringbuf;
        }
        if (key == FRONTEND_ESCAPE) {
            stringbuf[0] = '\0';
            curs_set(0);
            return stringbuf;
        }
        if (numeric && key == '-') {
            stringbuf[0] = stringbuf[0] == '-' ? ' ' : '-';
        } else if (numeric && key == '+') {
            stringbuf[0] = ' ';
        } else if (is_backspace(key)) {
            if (i > field->first) {
                i--;
                stringbuf[i] = '\0';
            } else if (numeric) {
                stringbuf[0] = ' ';
            }
        } else if (key != ERR && validatechar(key, field->allowed)) {
            stringbuf[i++] = (char)(key & 0xff);
            stringbuf[i] = '\0';
        }
        // Once the field is full, a further character replaces the last one.
        if (i > FRONTEND_MAXTEXT - 1)
            i = FRONTEND_MAXTEXT - 1;
    }
}

char frontend_choice(WINDOW *win, const char *prompt, const char *allowed, char preset) {
    werase(win);
    mvwprintw(win, 0, 0, "%s", prompt);
    int p = (int)strlen(prompt);
    stringbuf[0] = preset;
    stringbuf[1] = '\0';
    curs_set(2);
    for (;;) {
        mvwprintw(win, 0, p, "%s ", stringbuf);
        wmove(win, 0, p);
        wrefresh(win);
        int key = frontend_readkey();
        if (is_enter(key) || key == FRONTEND_ESCAPE)
            return stringbuf[0];
        if (key != ERR && validatechar(key, allowed)) {
            stringbuf[0] = (char)(key & 0xff);
            return stringbuf[0];
        }
    }
}

int frontend_confirm(void) {
    curs_set(2);
    for (;;) {
        int key = frontend_readkey();
        if (key == ERR)
            continue;
        char c = (char)(key & 0xff);
        if (c == 'y' || c == 'Y') {
            curs_set(0);
            return 1;
        }
        if (c == 'n' || c == 'N' || c == FRONTEND_ESCAPE) {
            curs_set(0);
            return 0;
        }
    }
}
