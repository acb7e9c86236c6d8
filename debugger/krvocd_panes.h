// The debugger's screen panes: the geometry of the layout, framing with a centred title,
// one-line scrolling and clearing, and the register, disassembly, messages and help panes.
#ifndef KRV_DEBUGGER_KRVOCD_PANES_H
#define KRV_DEBUGGER_KRVOCD_PANES_H

#include <curses.h>
#include <stdint.h>

struct ocd_rbuf;
struct ocd_regfile;

enum {
    OCD_PANE_WIDTH = 48,    // width of the register and disassembly panes
    OCD_REGISTER_HEIGHT = 6,
    OCD_MAX_DISLINES = 60,  // most lines the disassembly pane shows
    // The smallest terminal: four rows of disassembly, so that two instructions show even
    // when each carries a label, and a messages pane beside the left panes.
    OCD_MIN_LINES = 13,
    OCD_MIN_COLS = 49
};

// The layout for the terminal's size as curses reports it (LINES, COLS).
int screen_disassembly_height(void); // the disassembly pane with its frame
int screen_disassembly_lines(void);  // rows inside it: instruction lines and labels
int screen_page_step(void);          // bytes a page up or down scrolls
int screen_messages_height(void);
int screen_messages_width(void);
int screen_prompt_row(void);
bool screen_fits(void);              // the layout can be drawn

// A new window of that size and place, framed with the title and refreshed.
WINDOW *create_newwin(const char *title, int height, int width, int top, int left);

// Draws the frame and, when it fits, " title " centred on the top border.
void decorate_window(WINDOW *win, int width, const char *title);

// Scrolls the contents up one line and restores the frame; not refreshed.
void scroll_window(WINDOW *win, int height, int width, const char *title);

// Erases the window and frames it again; not refreshed.
void clear_window(WINDOW *win, int height, int width, const char *title);

// The register pane from the snapshot, drawn in place; a register the bridge did not
// answer shows dashes. Refreshed.
void draw_regfile(WINDOW *win, const ocd_regfile *regfile);

// The disassembly pane from start on, bytes read through the read-ahead buffer, labelled
// with every map symbol; a byte the bridge did not answer ends the lines. Refreshed.
void draw_disassembly(WINDOW *win, ocd_rbuf *rbuf, int32_t start);

// Rows of the disassembly pane that the lines from start up to and including the
// instruction line of address take, labels counted.
int disassembly_rows(ocd_rbuf *rbuf, int32_t start, int32_t address);

// The help text, page by page (0 first); false when page is past the last. Refreshed.
bool draw_help(WINDOW *win, int page);

// The help lines, one per key; the usage text prints them too.
extern const char *const ocd_help_lines[];
extern const int ocd_help_count;

enum {
    OCD_MESSAGE_LINES = 128, // messages kept for redrawing the pane
    OCD_MESSAGE_SIZE = 96    // longest message kept
};

// The messages shown so far, the newest last.
struct ocd_msglog {
    char lines[OCD_MESSAGE_LINES][OCD_MESSAGE_SIZE];
    int count; // messages added so far (the oldest are overwritten)
};

void ocd_msglog_add(ocd_msglog *log, const char *text);

// The messages pane: the newest messages on its last rows inside the frame, each cut to
// the pane's width. Refreshed.
void draw_messages(WINDOW *win, const ocd_msglog *log);

#endif
