// The debugger's prompts on its one-line prompt window: a line editor for hex, decimal
// and text fields, a single-key choice and a yes/no confirmation. Every key the debugger
// reads goes through frontend_readkey, so a test can supply the keys.
#ifndef KRV_DEBUGGER_FRONTEND_H
#define KRV_DEBUGGER_FRONTEND_H

#include <curses.h>

enum {
    FRONTEND_HEX = 16,    // field kind: " 0x" and hex digits
    FRONTEND_DECIMAL = 10,// field kind: a sign slot and decimal digits
    FRONTEND_TEXT = 0,    // field kind: any characters
    FRONTEND_ADDRESS = 1, // field kind: a hex field that becomes a name field (below)
    FRONTEND_ESCAPE = 27,
    FRONTEND_REDRAW = 12, // Ctrl-L
    FRONTEND_MAXTEXT = 28 // characters a field holds
};

// Where keys come from: null reads the standard screen. A source returns ERR when no key
// came within the wait set by frontend_keywait.
typedef int (*frontend_keysource)(void);
void frontend_setkeysource(frontend_keysource source);

// Lays the screen out again and redraws it, after a resize or Ctrl-L; false when the
// terminal is now too small to be used.
typedef bool (*frontend_redraw)(void);
void frontend_setredraw(frontend_redraw hook);

// Reads one key from the standard screen (keypad decoding on) or from the key source.
// Without a time limit, no key means the input has ended: a fatal report. A resize and
// Ctrl-L are no keys: they call the redraw hook, and a read with a time limit then returns
// ERR. While the hook says the terminal is too small, every key is swallowed until a
// resize makes it usable again.
int frontend_readkey(void);

// How long frontend_readkey waits: milliseconds, or -1 for no limit.
void frontend_keywait(int ms);
int frontend_getkeywait(void);

// The key when allowed is null or holds its low eight bits (never a zero byte); else 0.
int validatechar(int key, const char *allowed);

// Edits a field after prompt; returns the text (empty after Escape), valid until the next
// prompt. An address field starts as a hex field (" 0x" and digits, a sign slot); a
// character of a name that is no hex digit, or Backspace over the "0x", turns it into a
// name field, which returns the name alone (printable characters without spaces, + and -
// as they are); Backspace in an empty name field gives the hex field back.
char *frontend_getinput(WINDOW *win, const char *prompt, int kind);

// The preset on Enter or Escape, else the first typed key that allowed holds.
char frontend_choice(WINDOW *win, const char *prompt, const char *allowed, char preset);

// 1 for y or Y, 0 for n, N or Escape; other keys are ignored. Prints nothing.
int frontend_confirm(void);

#endif
