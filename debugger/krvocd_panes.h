// The debugger's screen panes: framing with a centred title, one-line scrolling and
// clearing, and the register, disassembly and help panes.
#ifndef KRV_DEBUGGER_KRVOCD_PANES_H
#define KRV_DEBUGGER_KRVOCD_PANES_H

#include <curses.h>
#include <stdint.h>

struct ocd_rbuf;
struct ocd_regfile;

enum {
    OCD_PANE_WIDTH = 48,   // width of the register and disassembly panes
    OCD_MAX_DISLINES = 60  // most lines the disassembly pane shows
};

// A new window of that size and place, framed with the title and refreshed.
WINDOW *create_newwin(const char *title, int height, int width, int top, int left);

// Draws the frame and, when it fits, " title " centred on the top border.
void decorate_window(WINDOW *win, int width, const char *title);

// Scrolls the contents up one line and restores the frame; not refreshed.
void scroll_window(WINDOW *win, int height, int width, const char *title);

// Erases the window and frames it again; not refreshed.
void clear_window(WINDOW *win, int height, int width, const char *title);

// The register pane from the snapshot, drawn in place; refreshed.
void draw_regfile(WINDOW *win, const ocd_regfile *regfile);

// The disassembly pane from start on, bytes read through the read-ahead buffer; refreshed.
void draw_disassembly(WINDOW *win, ocd_rbuf *rbuf, int32_t start);

// The help text in the pane; refreshed.
void draw_help(WINDOW *win);

#endif
