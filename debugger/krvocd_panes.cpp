// Drawing the panes. Each draw function writes all of its pane and refreshes it once; the
// scroll and clear helpers leave the refresh to their caller.
#include "debugger/krvocd_panes.h"

#include <string.h>

#include "debugger/krvocd_disasm.h"
#include "debugger/krvocd_rbuf.h"
#include "objlib/section.h"
#include "objlib/symbol.h"

WINDOW *create_newwin(const char *title, int height, int width, int top, int left) {
    WINDOW *win = newwin(height, width, top, left);
    if (!win)
        return nullptr;
    decorate_window(win, width, title);
    wrefresh(win);
    return win;
}

void decorate_window(WINDOW *win, int width, const char *title) {
    box(win, 0, 0);
    int length = (int)strlen(title);
    if (length > width - 2)
        return;
    mvwprintw(win, 0, (width - length - 2) / 2, " %s ", title);
}

void scroll_window(WINDOW *win, int height, int width, const char *title) {
    wmove(win, height - 1, 0);
    wclrtoeol(win);
    scroll(win);
    decorate_window(win, width, title);
}

void clear_window(WINDOW *win, int height, int width, const char *title) {
    (void)height;
    werase(win);
    decorate_window(win, width, title);
}

void draw_regfile(WINDOW *win, const ocd_regfile *regfile) {
    for (int n = 0; n < 8; n++)
        mvwprintw(win, (n & 3) + 1, 2 + 15 * (n >> 2), "r%d: %08x", n, regfile->r[n]);
    mvwprintw(win, 1, 32, "tmp: %08x", regfile->tmp);
    mvwprintw(win, 2, 32, "z: %d  sign: %d", regfile->z, regfile->sign);
    mvwprintw(win, 3, 32, "c: %d  cond: %d", regfile->c, regfile->cond);
    wrefresh(win);
}

static int disassembly_lines(void) {
    int lines = LINES - 9;
    return lines > OCD_MAX_DISLINES ? OCD_MAX_DISLINES : lines;
}

void draw_disassembly(WINDOW *win, ocd_rbuf *rbuf, int32_t start) {
    const char *title = "Disassembly";
    symbol *global = section_findglobalsymbolbycursor(rbuf->symbols, start);
    if (global && (global->flags & SYMBOL_GLOBAL))
        title = global->name;
    werase(win);
    decorate_window(win, OCD_PANE_WIDTH, title);

    int lines = disassembly_lines();
    int row = 0;
    uint32_t a = (uint32_t)start;
    while (row < lines) {
        symbol *label = section_findsymbolbycursor(rbuf->symbols, (int32_t)a);
        if (label && (uint32_t)label->cursor == a) {
            // A name too long for the pane is cut so that it keeps off the right border.
            mvwprintw(win, ++row, 2, "%.*s:", OCD_PANE_WIDTH - 4, label->name);
            if (row >= lines)
                break;
        }
        char mark = ' ';
        if ((int32_t)a == rbuf->regfile.prevpc)
            mark = '>';
        else if (a == rbuf->regfile.r[7])
            mark = '~';
        uint8_t byte = ocd_rbuf_get(rbuf, (int32_t)a);
        disassemble_byte(rbuf, (char)byte, (int)a, (int)(a - (uint32_t)start));
        mvwprintw(win, ++row, 2, "%c %08x: %s", mark, a, disbuf);
        a++;
    }
    wrefresh(win);
}

static const char *const help_lines[] = {
    "b: Set breakpoint",
    "c: Continue program - run until breakpoint",
    "C: Set breakpoint at r7 + <n>, then run",
    "d: Set disassembly start address to <addr>",
    "   (<addr> can be a symbol in the mapfile)",
    "e: Set big or little endian mode",
    "s: Single step",
    "S: Single step <n> times",
    "r: Read word at <addr>",
    "w: Write to <addr> with <value>",
    "u: Upload <file> to address 0",
    "U: Upload <file> to <address>",
    "m: Add a memo to the messages pane",
    "q: Quit",
    "Scroll with cursor up/down / Page up/down",
};

void draw_help(WINDOW *win) {
    werase(win);
    decorate_window(win, OCD_PANE_WIDTH, "Help");
    int rows = LINES - 9;
    int count = (int)(sizeof help_lines / sizeof help_lines[0]);
    for (int i = 0; i < count && i < rows; i++)
        mvwprintw(win, i + 1, 2, "%s", help_lines[i]);
    wrefresh(win);
}
