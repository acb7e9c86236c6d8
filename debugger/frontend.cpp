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

static const char hex_digits[] = "abcdefABCDEF0123456789";
static const char name_chars[] = "!\"#$%&'()*+,-./0123456789:;<=>?@"
                                 "ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`"
                                 "abcdefghijklmnopqrstuvwxyz{|}~";

static const field_kind hex_field = {" 0x", 3, hex_digits};
static const field_kind decimal_field = {" ", 1, "0123456789"};
static const field_kind text_field = {"", 0, nullptr};
static const field_kind name_field = {"", 0, name_chars}; // an address field holding a name

static char stringbuf[FRONTEND_MAXTEXT + 1];
static frontend_keysource keysource = nullptr;
static frontend_redraw redraw = nullptr;
static int keywait = -1;
static bool toosmall = false; // the redraw hook said the terminal cannot be used

void frontend_setkeysource(frontend_keysource source) {
    keysource = source;
}

void frontend_setredraw(frontend_redraw hook) {
    redraw = hook;
    toosmall = false;
}

// A read without a time limit comes back without a key only when the terminal's input
// has ended; waiting on would spin for ever, so the program ends with a report.
int frontend_readkey(void) {
    for (;;) {
        int key = keysource ? keysource() : getch();
        if (key == ERR) {
            if (keywait < 0)
                linkerror("Terminal input has ended");
            if (!toosmall)
                return ERR;
            continue;
        }
        if (key == KEY_RESIZE || key == FRONTEND_REDRAW) {
            toosmall = redraw && !redraw();
            if (!toosmall && keywait >= 0)
                return ERR;
            continue;
        }
        if (!toosmall)
            return key;
    }
}

void frontend_keywait(int ms) {
    keywait = ms;
    if (!keysource)
        timeout(ms);
}

int frontend_getkeywait(void) {
    return keywait;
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

// The text after the field's start, moved to the front: an address field turning into a
// name field keeps the digits typed so far.
static void drop_start(int *i) {
    memmove(stringbuf, stringbuf + 3, strlen(stringbuf + 3) + 1);
    *i -= 3;
}

char *frontend_getinput(WINDOW *win, const char *prompt, int kind) {
    const field_kind *field = kind == FRONTEND_HEX || kind == FRONTEND_ADDRESS ? &hex_field
                              : kind == FRONTEND_DECIMAL                      ? &decimal_field
                                                                              : &text_field;
    bool address = kind == FRONTEND_ADDRESS;
    werase(win);
    mvwprintw(win, 0, 0, "%s", prompt);
    int p = (int)strlen(prompt);
    strcpy(stringbuf, field->start);
    int i = (int)strlen(stringbuf);
    curs_set(2);
    for (;;) {
        wmove(win, 0, p);
        wclrtoeol(win);
        wprintw(win, "%s", stringbuf);
        wmove(win, 0, p + i);
        wrefresh(win);
        int key = frontend_readkey();
        bool numeric = field == &hex_field || field == &decimal_field;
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
            } else if (address && field == &hex_field && stringbuf[0] == ' ') {
                drop_start(&i);
                field = &name_field;
            } else if (numeric) {
                stringbuf[0] = ' ';
            } else if (address) {
                strcpy(stringbuf, hex_field.start);
                i = hex_field.first;
                field = &hex_field;
            }
        } else if (key != ERR && key < 256 && address && field == &hex_field &&
                   !validatechar(key, hex_digits) && validatechar(key, name_chars)) {
            drop_start(&i);
            field = &name_field;
            stringbuf[i++] = (char)key;
            stringbuf[i] = '\0';
        } else if (field == &name_field && i == 0 && (key == '-' || key == '+')) {
            // A name starts with neither, so that it never reads as a signed number.
        } else if (key != ERR && (field != &name_field || key < 256) &&
                   validatechar(key, field->allowed)) {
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
