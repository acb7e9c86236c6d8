// The debugger's main program. Start-up connects to the bridge, sets up the screen,
// reads the command line and stops the CPU; then each pass of the key loop redraws the
// disassembly, reads one key, carries out its command through the bridge, and checks
// that the link to the bridge and to the CPU still stand, offering a reconnect when not.
#include "debugger/krvocd.h"

#include <curses.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "debugger/frontend.h"
#include "debugger/krvocd_connection.h"
#include "debugger/krvocd_mapfile.h"
#include "debugger/krvocd_panes.h"
#include "debugger/krvocd_rbuf.h"
#include "objlib/krvutil.h"
#include "objlib/section.h"
#include "objlib/symbol.h"

namespace {

// The state the loop keeps for the whole run.
struct session {
    ocd_connection *conn;
    ocd_rbuf *rbuf;
    WINDOW *regwin;
    WINDOW *diswin;
    WINDOW *msgwin;
    WINDOW *promptwin;
    int32_t disstart;    // first address of the disassembly pane
    int running;         // 1 until the user quits
    uint32_t uploadaddr; // target address of the next upload
    const char *host;    // the bridge, for reconnecting
    int port;
};

const char *const register_title = "Register File";
const char *const disassembly_title = "Dissasembly";
const char *const messages_title = "Messages";

enum {
    MIN_LINES = 10, // fewest lines the layout works in
    MIN_COLS = 49   // fewest columns: the left panes take 48
};

FILE *terminal_out = nullptr;
FILE *terminal_in = nullptr;
SCREEN *the_screen = nullptr;

} // namespace

void krvocd_setterminal(FILE *out, FILE *in) {
    terminal_out = out;
    terminal_in = in;
}

// Puts the terminal back into its normal mode, so a report that follows is readable
// and the shell usable.
static void restore_terminal(void) {
    if (the_screen && !isendwin())
        endwin();
}

static void on_fatal_signal(int sig) {
    restore_terminal();
    signal(sig, SIG_DFL);
    raise(sig);
}

static int messages_width(void) {
    return COLS - OCD_PANE_WIDTH;
}

// Scrolls the messages pane by one line and puts text on its last row inside the frame,
// cut to the pane's width.
static void put_message_line(session *s, const char *text) {
    int room = messages_width() - 3;
    if (room > 0)
        mvwaddnstr(s->msgwin, LINES - 3, 2, text, room);
}

static void message(session *s, const char *text) {
    scroll_window(s->msgwin, LINES - 1, messages_width(), messages_title);
    put_message_line(s, text);
    wrefresh(s->msgwin);
}

// True when text holds a number as strtoul reads it with base 0; the value is taken as
// 32 bits. An empty text (Escape) and a text without digits give no number.
static bool read_number(const char *text, uint32_t *value) {
    if (!text[0])
        return false;
    char *end = nullptr;
    unsigned long v = strtoul(text, &end, 0);
    if (end == text)
        return false;
    *value = (uint32_t)v;
    return true;
}

static int32_t add_address(int32_t address, int32_t distance) {
    return (int32_t)((uint32_t)address + (uint32_t)distance);
}

static uint32_t pc_of(const session *s) {
    return s->rbuf->regfile.r[7];
}

static void refresh_registers(session *s) {
    get_regfile(s->conn, &s->rbuf->regfile);
    draw_regfile(s->regwin, &s->rbuf->regfile);
}

// After s and S: mark the instruction just executed and keep the new PC in view. On a
// terminal of 10 or 11 lines the PC goes to the pane's first line, never above it.
static void step_finish(session *s) {
    s->rbuf->regfile.prevpc = (int32_t)pc_of(s);
    refresh_registers(s);
    int32_t pc = (int32_t)pc_of(s);
    if (pc < s->disstart)
        s->disstart = pc;
    if ((int64_t)pc - s->disstart >= LINES - 11)
        s->disstart = add_address(pc, -(LINES > 12 ? LINES - 12 : 0));
}

// Waits for the CPU to reach the breakpoint, polling the status word, until a key stops it.
static void run_wait(session *s) {
    werase(s->promptwin);
    mvwprintw(s->promptwin, 0, 0, "Running... (press any key to stop)");
    wrefresh(s->promptwin);
    frontend_keywait(100);
    for (;;) {
        if (frontend_readkey() != ERR) {
            ocd_command(s->conn, OCD_STOP, 0, 0, 0, 0, 0);
            ocd_release(s->conn);
            break;
        }
        uint32_t status = ocd_command(s->conn, OCD_READREG, 0, 4, 9, 0, 0);
        ocd_release(s->conn);
        if (status & OCD_STATUS_BREAK)
            break;
    }
    frontend_keywait(-1);
}

static void after_run(session *s) {
    refresh_registers(s);
    s->rbuf->regfile.prevpc = (int32_t)pc_of(s);
    s->disstart = (int32_t)pc_of(s);
}

// b: set the breakpoint.
static void cmd_breakpoint(session *s) {
    uint32_t address;
    if (!read_number(frontend_getinput(s->promptwin, "Breakpoint address: ", FRONTEND_HEX),
                     &address))
        return;
    ocd_command(s->conn, OCD_SETBREAK, 4, 0, 0, address, 0);
    ocd_release(s->conn);
    char text[32];
    snprintf(text, sizeof text, "Breakpoint: %08x", address);
    message(s, text);
}

// c: run until the breakpoint.
static void cmd_continue(session *s) {
    ocd_command(s->conn, OCD_RUN, 0, 0, 0, 0, 0);
    ocd_release(s->conn);
    run_wait(s);
    after_run(s);
}

// C: set the breakpoint a distance past the PC, then run.
static void cmd_run_until(session *s) {
    uint32_t distance;
    if (!read_number(frontend_getinput(s->promptwin, "Run until r7 + ", FRONTEND_DECIMAL),
                     &distance))
        return;
    ocd_command(s->conn, OCD_SETBREAK, 4, 0, 0, pc_of(s) + distance, 0);
    ocd_command(s->conn, OCD_RUN, 0, 0, 0, 0, 0);
    ocd_release(s->conn);
    run_wait(s);
    after_run(s);
}

// d: set the disassembly start to an address or a map symbol.
static void cmd_disassembly_start(session *s) {
    const char *text =
        frontend_getinput(s->promptwin, "Disassembly start (address or symbol): ", FRONTEND_TEXT);
    if (!text[0])
        return;
    uint32_t address;
    if (read_number(text, &address)) {
        s->disstart = (int32_t)address;
        return;
    }
    symbol *sym = section_findsymbol(s->rbuf->symbols, text);
    if (sym)
        s->disstart = sym->cursor;
    else
        message(s, "Symbol not found");
}

// e: choose the byte order; the window is emptied whatever the answer.
static void cmd_endian(session *s) {
    char preset = s->rbuf->endian == 1 ? 'l' : 'b';
    char answer = frontend_choice(s->promptwin, "Set endian mode (b/l): ", "bl", preset);
    if (answer == 'b')
        s->rbuf->endian = 0;
    else if (answer == 'l')
        s->rbuf->endian = 1;
    ocd_rbuf_clear(s->rbuf);
}

// h: the help text until Enter, Escape or Space.
static void cmd_help(session *s) {
    draw_help(s->diswin);
    frontend_choice(s->promptwin, "Press enter to continue...", "\n ", ' ');
}

// m: a memo in the messages pane.
static void cmd_memo(session *s) {
    const char *text = frontend_getinput(s->promptwin, "Memo: ", FRONTEND_TEXT);
    if (text[0])
        message(s, text);
}

// q, Q: quit after confirmation.
static void cmd_quit(session *s) {
    mvwprintw(s->promptwin, 0, 0, "Really quit? ");
    wrefresh(s->promptwin);
    if (frontend_confirm())
        s->running = 0;
}

// r: read a memory word.
static void cmd_read(session *s) {
    uint32_t address;
    if (!read_number(frontend_getinput(s->promptwin, "Read: ", FRONTEND_HEX), &address))
        return;
    uint32_t word = ocd_command(s->conn, OCD_READWORD, 4, 4, 0, address, 0);
    ocd_release(s->conn);
    char text[32];
    snprintf(text, sizeof text, "R - %08x: %08x", address, word);
    message(s, text);
}

// s: one step.
static void cmd_step(session *s) {
    ocd_command(s->conn, OCD_STEP, 0, 0, 0, 0, 0);
    step_finish(s);
}

// S: n steps; the PC before the last one is read so that it carries the previous-PC mark.
static void cmd_steps(session *s) {
    const char *text = frontend_getinput(s->promptwin, "Multiple steps: ", FRONTEND_DECIMAL);
    if (!text[0])
        return;
    uint32_t count;
    if (read_number(text, &count)) {
        for (int32_t i = 1; i < (int32_t)count; i++)
            ocd_command(s->conn, OCD_STEP, 0, 0, 0, 0, 0);
    }
    s->rbuf->regfile.r[7] = ocd_command(s->conn, OCD_READREG, 0, 4, 7, 0, 0);
    ocd_command(s->conn, OCD_STEP, 0, 0, 0, 0, 0);
    step_finish(s);
}

// The upload of u and U: an empty name re-reads the map and takes the default file.
static void upload(session *s) {
    const char *filename = frontend_getinput(s->promptwin, "Filename (or enter): ", FRONTEND_TEXT);
    if (!filename[0]) {
        section_delete(s->rbuf->symbols);
        s->rbuf->symbols = nullptr;
        parse_mapfile(s->rbuf);
        filename = s->rbuf->uploadfile;
    }
    message(s, "Uploading...");
    scroll_window(s->msgwin, LINES - 1, messages_width(), messages_title);
    bool done = filename && ocd_uploadfile(s->conn, filename, s->uploadaddr) == 1;
    put_message_line(s, done ? "Upload succeeded" : "Upload failed");
    wrefresh(s->msgwin);
}

// U: upload to a chosen address.
static void cmd_upload_at(session *s) {
    const char *text = frontend_getinput(s->promptwin, "Upload Address: ", FRONTEND_HEX);
    if (text[0] && !read_number(text, &s->uploadaddr)) {
        message(s, "Bad address");
        return;
    }
    upload(s);
}

// w: write a memory word.
static void cmd_write(session *s) {
    uint32_t address, value;
    if (!read_number(frontend_getinput(s->promptwin, "Write - Address: ", FRONTEND_HEX),
                     &address))
        return;
    if (!read_number(frontend_getinput(s->promptwin, "Write - Value: ", FRONTEND_HEX), &value))
        return;
    ocd_command(s->conn, OCD_WRITEWORD, 8, 0, 0, address, value);
    ocd_release(s->conn);
    char text[32];
    snprintf(text, sizeof text, "W - %08x: %08x", address, value);
    message(s, text);
}

static void run_command(session *s, int key) {
    switch (key) {
    case KEY_DOWN: // scroll one byte down
        s->disstart = add_address(s->disstart, 1);
        break;
    case KEY_UP: // scroll one byte up
        s->disstart = add_address(s->disstart, -1);
        break;
    case KEY_NPAGE: // scroll one page down
        s->disstart = add_address(s->disstart, LINES - 9);
        break;
    case KEY_PPAGE: // scroll one page up
        s->disstart = add_address(s->disstart, -(LINES - 9));
        break;
    case 'b': cmd_breakpoint(s); break;
    case 'c': cmd_continue(s); break;
    case 'C': cmd_run_until(s); break;
    case 'd': cmd_disassembly_start(s); break;
    case 'e': cmd_endian(s); break;
    case 'h': cmd_help(s); break;
    case 'm': cmd_memo(s); break;
    case 'q':
    case 'Q': cmd_quit(s); break;
    case 'r': cmd_read(s); break;
    case 's': cmd_step(s); break;
    case 'S': cmd_steps(s); break;
    case 'u': upload(s); break;
    case 'U': cmd_upload_at(s); break;
    case 'w': cmd_write(s); break;
    default: break;
    }
}

// After every command: while the bridge or the CPU is out of reach, offer a reconnect.
static void connection_check(session *s) {
    while (s->running && (!s->conn->cpuconnected || !s->conn->connected)) {
        clear_window(s->diswin, LINES - 7, OCD_PANE_WIDTH, disassembly_title);
        wrefresh(s->diswin);
        const char *question = s->conn->connected
                                   ? "No connection to CPU - press enter to retry or q to quit."
                                   : "Connection lost - press enter to reconnect or q to quit.";
        char answer = frontend_choice(s->promptwin, question, "qQ ", ' ');
        if (answer == 'q' || answer == 'Q') {
            s->running = 0;
            break;
        }
        ocd_connect(s->conn, s->host, s->port);
        s->rbuf->regfile.r[7] = ocd_command(s->conn, OCD_READREG, 0, 4, 7, 0, 0);
        ocd_release(s->conn);
        s->disstart = (int32_t)pc_of(s);
        ocd_rbuf_clear(s->rbuf);
    }
}

// Starts curses on the terminal; false when the terminal cannot be used.
static bool start_screen(void) {
    the_screen = newterm(nullptr, terminal_out ? terminal_out : stdout,
                     terminal_in ? terminal_in : stdin);
    if (!the_screen)
        return false;
    set_term(the_screen);
    cbreak();
    keypad(stdscr, TRUE);
    noecho();
    refresh();
    return true;
}

static void stop_screen(void) {
    restore_terminal();
    delscreen(the_screen);
    the_screen = nullptr;
}

int krvocd_main(int argc, char **argv, const char *host, int port) {
    session s;
    memset(&s, 0, sizeof s);
    s.host = host;
    s.port = port;

    s.conn = ocd_connection_new();
    const char *failure = ocd_connect(s.conn, host, port);
    if (failure) {
        fprintf(stderr, "%s\nEnsure krvbridge is running under quartus_stp.\n", failure);
        ocd_connection_delete(s.conn);
        return 1;
    }
    s.rbuf = ocd_rbuf_new(s.conn);
    if (!s.rbuf) {
        fprintf(stderr, "Internal error\n");
        ocd_connection_delete(s.conn);
        return 1;
    }

    if (!start_screen()) {
        fprintf(stderr, "krvocd: cannot use this terminal\n");
        ocd_rbuf_delete(s.rbuf);
        ocd_connection_delete(s.conn);
        return 1;
    }
    if (LINES < MIN_LINES || COLS < MIN_COLS) {
        int lines = LINES, cols = COLS;
        stop_screen();
        fprintf(stderr,
                "krvocd needs a terminal of at least %d lines and %d columns; "
                "this one has %d lines and %d columns.\n",
                MIN_LINES, MIN_COLS, lines, cols);
        ocd_rbuf_delete(s.rbuf);
        ocd_connection_delete(s.conn);
        return 1;
    }
    error_sethook(restore_terminal);
    signal(SIGINT, on_fatal_signal);
    signal(SIGTERM, on_fatal_signal);

    s.regwin = create_newwin(register_title, 6, OCD_PANE_WIDTH, 0, 0);
    s.diswin = create_newwin(disassembly_title, LINES - 7, OCD_PANE_WIDTH, 6, 0);
    s.msgwin = create_newwin(messages_title, LINES - 1, messages_width(), 0, OCD_PANE_WIDTH);
    s.promptwin = newwin(1, COLS, LINES - 1, 0);
    scrollok(s.msgwin, TRUE);

    parse_args(argc, argv, s.rbuf);

    ocd_command(s.conn, OCD_STOP, 0, 0, 0, 0, 0);
    get_regfile(s.conn, &s.rbuf->regfile);
    s.rbuf->regfile.prevpc = (int32_t)(pc_of(&s) - 1);
    s.disstart = (int32_t)pc_of(&s);
    draw_regfile(s.regwin, &s.rbuf->regfile);
    move(LINES - 1, 2);

    s.running = 1;
    while (s.running) {
        s.uploadaddr = 0;
        werase(s.promptwin);
        curs_set(0);
        wrefresh(s.promptwin);
        draw_disassembly(s.diswin, s.rbuf, s.disstart);
        frontend_keywait(-1);
        if (s.conn->connected && s.conn->cpuconnected)
            run_command(&s, frontend_readkey());
        connection_check(&s);
    }

    delwin(s.regwin);
    delwin(s.diswin);
    delwin(s.msgwin);
    delwin(s.promptwin);
    stop_screen();
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    error_sethook(nullptr);
    ocd_rbuf_delete(s.rbuf);
    ocd_connection_delete(s.conn);
    return 0;
}
