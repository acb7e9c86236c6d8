// Drawing the panes. Each draw function writes all of its pane and refreshes it once; the
// scroll and clear helpers leave the refresh to their caller.
#include "debugger/krvocd_panes.h"

#include <stdio.h>
#include <string.h>

#include "debugger/krvocd_disasm.h"
#include "debugger/krvocd_rbuf.h"
#include "debugger/krvocd_symbols.h"
#include "objlib/section.h"
#include "objlib/symbol.h"

// Lays out and paints the debugger's curses screen from the terminal's current LINES and COLS. The
// prompt row and the register pane's height come off first; the disassembly pane gets the
// remaining rows, and the messages pane the columns beside it. What is drawn comes from the
// register snapshot, the map symbols, the message ring and target memory. That memory is read
// through the read-ahead buffer, so painting the disassembly can itself cause reads over the
// bridge.
int screen_disassembly_height(void) {
    return LINES - 1 - OCD_REGISTER_HEIGHT;
}

// The frame takes two rows: 13 terminal lines give a pane 6 high with 4 rows inside, and from 69
// lines on the cap of 60 holds.
int screen_disassembly_lines(void) {
    int lines = screen_disassembly_height() - 2;
    return lines > OCD_MAX_DISLINES ? OCD_MAX_DISLINES : lines;
}

// A page is what the pane shows, so that paging never skips bytes on a tall terminal.
int screen_page_step(void) {
    return screen_disassembly_lines();
}

int screen_messages_height(void) {
    return LINES - 1;
}

int screen_messages_width(void) {
    return COLS - OCD_PANE_WIDTH;
}

int screen_prompt_row(void) {
    return LINES - 1;
}

bool screen_fits(void) {
    return LINES >= OCD_MIN_LINES && COLS >= OCD_MIN_COLS;
}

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
    // The title gets a blank on each side, so a longer one would run past the frame; the border
    // then stays untitled.
    if (length > width - 2)
        return;
    mvwprintw(win, 0, (width - length - 2) / 2, " %s ", title);
}

void scroll_window(WINDOW *win, int height, int width, const char *title) {
    // The bottom border is wiped first, or the scroll would carry it up into the text. The oldest
    // text row lands on row 0, where the new frame covers it. curses scrolls only a window that
    // has scrollok set.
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

// Nothing is erased here, so the dashed forms must stay as wide as the values they replace, or old
// digits would remain.
void draw_regfile(WINDOW *win, const ocd_regfile *regfile) {
    for (int n = 0; n < 8; n++) {
        // Two columns of four: r5 goes to row 2, column 17.
        int row = (n & 3) + 1, column = 2 + 15 * (n >> 2);
        if (regfile->known & (1u << n))
            mvwprintw(win, row, column, "r%d: %08x", n, regfile->r[n]);
        else
            mvwprintw(win, row, column, "r%d: --------", n);
    }
    if (regfile->known & (1u << OCD_REG_TMP))
        mvwprintw(win, 1, 32, "tmp: %08x", regfile->tmp);
    else
        mvwprintw(win, 1, 32, "tmp: --------");
    if (regfile->known & (1u << OCD_REG_STATUS)) {
        mvwprintw(win, 2, 32, "z: %d  sign: %d", regfile->z, regfile->sign);
        mvwprintw(win, 3, 32, "c: %d  cond: %d", regfile->c, regfile->cond);
    } else {
        mvwprintw(win, 2, 32, "z: -  sign: -");
        mvwprintw(win, 3, 32, "c: -  cond: -");
    }
    wrefresh(win);
}

void draw_disassembly(WINDOW *win, ocd_rbuf *rbuf, int32_t start) {
    const char *title = "Disassembly";
    symbol *global = ocd_symbols_global(rbuf->symbols, (uint32_t)start);
    if (global)
        title = global->name;
    werase(win);
    decorate_window(win, OCD_PANE_WIDTH, title);

    int lines = screen_disassembly_lines();
    int row = 0;
    uint32_t a = (uint32_t)start;
    const ocd_regfile &regs = rbuf->regfile;
    while (row < lines) {
        for (symbol *label = ocd_symbols_at(rbuf->symbols, a, nullptr); label && row < lines;
             label = ocd_symbols_at(rbuf->symbols, a, label)) {
            // A name too long for the pane is cut so that it keeps off the right border.
            mvwprintw(win, ++row, 2, "%.*s:", OCD_PANE_WIDTH - 4, label->name);
        }
        if (row >= lines)
            break;
        char mark = ' ';
        // The previous-PC mark wins when both marks fall on the same address.
        if ((int32_t)a == regs.prevpc)
            mark = '>';
        else if ((regs.known & (1u << OCD_REG_PC)) && a == regs.r[OCD_REG_PC])
            mark = '~';
        uint8_t byte;
        // Rows already drawn stay and are still refreshed below.
        if (!ocd_rbuf_fetch(rbuf, (int32_t)a, &byte))
            break;
        disassemble_byte(rbuf, (char)byte, (int)a, (int)(a - (uint32_t)start));
        mvwprintw(win, ++row, 2, "%c %08x: %s", mark, a, disbuf);
        a++;
    }
    wrefresh(win);
}

int disassembly_rows(ocd_rbuf *rbuf, int32_t start, int32_t address) {
    // Taken modulo 2^32, so an address before start gives a huge distance.
    uint32_t distance = (uint32_t)address - (uint32_t)start;
    int rows = 0;
    // The cap on rows ends the walk for far addresses; a result above 60 means the line lies
    // beyond any pane. With start 0x100, address 0x102 and one label at 0x101, the result is 4.
    for (uint32_t d = 0; d <= distance && rows <= OCD_MAX_DISLINES; d++)
        rows += 1 + ocd_symbols_count(rbuf->symbols, (uint32_t)start + d);
    return rows;
}

const char *const ocd_help_lines[] = {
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
    "n: Step over a call (exg r7), else step",
    "v: View 16 words from <addr>",
    "Ctrl-L: Redraw the screen",
};
const int ocd_help_count = (int)(sizeof ocd_help_lines / sizeof ocd_help_lines[0]);

bool draw_help(WINDOW *win, int page) {
    int rows = screen_disassembly_lines();
    int first = page * rows;
    if (page < 0 || first >= ocd_help_count)
        return false;
    werase(win);
    decorate_window(win, OCD_PANE_WIDTH, "Help");
    for (int i = 0; i < rows && first + i < ocd_help_count; i++)
        mvwprintw(win, i + 1, 2, "%s", ocd_help_lines[first + i]);
    wrefresh(win);
    return true;
}

void ocd_msglog_add(ocd_msglog *log, const char *text) {
    // Message 128 reuses slot 0; text beyond 95 characters is cut.
    snprintf(log->lines[log->count % OCD_MESSAGE_LINES], OCD_MESSAGE_SIZE, "%s", text);
    log->count++;
}

void draw_messages(WINDOW *win, const ocd_msglog *log) {
    int height = screen_messages_height(), width = screen_messages_width();
    werase(win);
    decorate_window(win, width, "Messages");
    int rows = height - 2, room = width - 3;
    int shown = log->count < OCD_MESSAGE_LINES ? log->count : OCD_MESSAGE_LINES;
    if (shown > rows)
        shown = rows;
    // The room test matters because waddnstr takes a negative length as the whole string, and a
    // 49-column terminal gives -2.
    for (int k = 0; k < shown && room > 0; k++) {
        // count is never wrapped, so with 130 messages and 3 shown, n runs 127 to 129 and reads
        // slots 127, 0 and 1.
        int n = log->count - shown + k;
        mvwaddnstr(win, height - 1 - shown + k, 2, log->lines[n % OCD_MESSAGE_LINES], room);
    }
    wrefresh(win);
}
