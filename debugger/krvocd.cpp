// The debugger's main program. Start-up reads the command line, connects to the bridge,
// sets up the screen and stops the CPU; then each pass of the key loop redraws the
// disassembly, reads one key, carries out its command through the bridge, and checks
// that the link to the bridge and to the CPU still stand, offering a reconnect when not.
#include "debugger/krvocd.h"

#include <curses.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "common/krvdefs.h"
#include "debugger/frontend.h"
#include "debugger/krvocd_connection.h"
#include "debugger/krvocd_mapfile.h"
#include "debugger/krvocd_panes.h"
#include "debugger/krvocd_rbuf.h"
#include "debugger/krvocd_symbols.h"
#include "objlib/krvutil.h"
#include "objlib/section.h"
#include "objlib/symbol.h"

namespace {

// What the disassembly pane shows, so that a redraw can draw it again.
enum pane_content {
    PANE_CODE,    // the disassembly from the start address
    PANE_HELP,    // a page of the help
    PANE_CLEARED  // nothing: the link is down or the CPU runs
};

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
    ocd_msglog messages;
    pane_content pane;
    int helppage;
    bool hasbreak;       // the user set a breakpoint (b or C) ...
    uint32_t breakpoint; // ... at this address
    bool breakmoved;     // a step over left the bridge's breakpoint elsewhere
};

// How a run ended.
enum run_end {
    RUN_BREAK, // at the breakpoint
    RUN_HALT,  // the program halted itself (the simulator tells)
    RUN_KEY,   // stopped by a key
    RUN_LOST   // the link or the CPU went out of reach
};

// Steps of a long series between two releases: each group is answered before the next
// one is sent, and a key or a lost link ends the series there.
const uint32_t STEP_GROUP = 64;

const char *const register_title = "Register File";
const char *const disassembly_title = "Dissasembly";
const char *const messages_title = "Messages";

const char *const usage_text =
    "usage: krvocd [-p PORT] [-m MAPFILE] [-u UPLOADFILE] [-e little|big]\n"
    "\n"
    "A full-screen debugger for a Korvane CPU. It drives the CPU through the JTAG bridge,\n"
    "which must be running and listening on 127.0.0.1 at PORT: krvbridge under quartus_stp\n"
    "with the FPGA, or krvbridge-sim without one (krvbridge-sim -p PORT with\n"
    "krvocd -p PORT).\n"
    "\n"
    "  -p, --port PORT  the bridge's port (default 47621)\n"
    "  -m MAPFILE       the linker map whose symbols label the disassembly\n"
    "  -u UPLOADFILE    the file an upload takes when its name is left empty\n"
    "  -e little|big    the byte order in which memory words show as bytes\n"
    "                   (default little)\n"
    "  -h, --help       show this text\n"
    "\n"
    "Keys:\n";

const char *const too_small_text = "The terminal is too small: krvocd needs %d lines and %d "
                                   "columns, this one has %d lines and %d columns.";

FILE *terminal_out = nullptr;
FILE *terminal_in = nullptr;
SCREEN *the_screen = nullptr;
int link_timeout = OCD_TIMEOUT_MS;
session *the_session = nullptr; // for the redraw after a resize

} // namespace

void krvocd_setterminal(FILE *out, FILE *in) {
    terminal_out = out;
    terminal_in = in;
}

void krvocd_settimeout(int ms) {
    link_timeout = ms > 0 ? ms : OCD_TIMEOUT_MS;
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

static void message(session *s, const char *text) {
    ocd_msglog_add(&s->messages, text);
    draw_messages(s->msgwin, &s->messages);
}

static void prompt_line(session *s, const char *text) {
    werase(s->promptwin);
    mvwprintw(s->promptwin, 0, 0, "%s", text);
    wrefresh(s->promptwin);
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

enum answer {
    ANSWER_NONE,  // the field was left empty (Escape)
    ANSWER_GIVEN, // an address
    ANSWER_BAD    // a name that is not in the map; already said so
};

// A map symbol's name, with an optional offset, as an address.
static answer resolve_name(session *s, const char *text, uint32_t *address) {
    int found = ocd_symbols_resolve(s->rbuf->symbols, text, address);
    if (found == OCD_SYMBOL_FOUND)
        return ANSWER_GIVEN;
    message(s, found == OCD_SYMBOL_BADOFFSET ? "Bad address" : "Symbol not found");
    return ANSWER_BAD;
}

// An address field's answer: a hex number while the field shows its "0x", otherwise a
// symbol's name.
static answer ask_address(session *s, const char *prompt, uint32_t *address) {
    const char *text = frontend_getinput(s->promptwin, prompt, FRONTEND_ADDRESS);
    if (!text[0])
        return ANSWER_NONE;
    if ((text[0] == ' ' || text[0] == '-') && strncmp(text + 1, "0x", 2) == 0)
        return read_number(text, address) ? ANSWER_GIVEN : ANSWER_NONE;
    return resolve_name(s, text, address);
}

static int32_t add_address(int32_t address, int32_t distance) {
    return (int32_t)((uint32_t)address + (uint32_t)distance);
}

static uint32_t pc_of(const session *s) {
    return s->rbuf->regfile.r[OCD_REG_PC];
}

static void refresh_registers(session *s) {
    get_regfile(s->conn, &s->rbuf->regfile);
    draw_regfile(s->regwin, &s->rbuf->regfile);
}

// The PC stays in view: below the start it becomes the start; once its line (labels
// counted) would come within the pane's last two rows, the start moves so that it is the
// third row from the bottom. Without labels that is a PC at most the pane's lines - 3
// bytes past the start.
static void keep_in_view(session *s) {
    int32_t pc = (int32_t)pc_of(s);
    if (pc < s->disstart)
        s->disstart = pc;
    int lines = screen_disassembly_lines();
    if (disassembly_rows(s->rbuf, s->disstart, pc) < lines - 1)
        return;
    int32_t start = pc;
    int rows = 1 + ocd_symbols_count(s->rbuf->symbols, (uint32_t)pc);
    for (int back = 0; back < lines - 3; back++) {
        int more = 1 + ocd_symbols_count(s->rbuf->symbols, (uint32_t)start - 1);
        if (rows + more > lines - 2)
            break;
        rows += more;
        start = add_address(start, -1);
    }
    s->disstart = start;
}

// After s, S and a step over: mark the instruction just executed and keep the new PC in
// view.
static void step_finish(session *s, uint32_t previous) {
    s->rbuf->regfile.prevpc = (int32_t)previous;
    refresh_registers(s);
    if (ocd_linkup(s->conn))
        keep_in_view(s);
}

// Draws the disassembly pane with what it shows now.
static void draw_pane(session *s) {
    switch (s->pane) {
    case PANE_CODE: draw_disassembly(s->diswin, s->rbuf, s->disstart); break;
    case PANE_HELP: draw_help(s->diswin, s->helppage); break;
    case PANE_CLEARED:
        clear_window(s->diswin, screen_disassembly_height(), OCD_PANE_WIDTH, disassembly_title);
        wrefresh(s->diswin);
        break;
    }
}

// Every pane again at the terminal's size, the prompt line as it stands.
static void draw_screen(session *s) {
    werase(s->regwin);
    decorate_window(s->regwin, OCD_PANE_WIDTH, register_title);
    draw_regfile(s->regwin, &s->rbuf->regfile);
    draw_pane(s);
    draw_messages(s->msgwin, &s->messages);
    touchwin(s->promptwin);
    wrefresh(s->promptwin);
}

static void place_window(WINDOW *win, int height, int width, int top, int left) {
    wresize(win, height, width);
    mvwin(win, top, left);
}

// The redraw after a resize or Ctrl-L: the panes laid out for the new size, or the
// too-small message while the terminal is below the smallest size.
static bool redraw_screen(void) {
    session *s = the_session;
    erase();
    if (!screen_fits()) {
        mvprintw(0, 0, too_small_text, OCD_MIN_LINES, OCD_MIN_COLS, LINES, COLS);
        refresh();
        return false;
    }
    // Curses shrinks and moves windows that no longer fit a smaller screen; every pane gets
    // its size and place back.
    place_window(s->regwin, OCD_REGISTER_HEIGHT, OCD_PANE_WIDTH, 0, 0);
    place_window(s->diswin, screen_disassembly_height(), OCD_PANE_WIDTH, OCD_REGISTER_HEIGHT, 0);
    place_window(s->msgwin, screen_messages_height(), screen_messages_width(), 0, OCD_PANE_WIDTH);
    place_window(s->promptwin, 1, COLS, screen_prompt_row(), 0);
    clearok(curscr, TRUE);
    refresh();
    draw_screen(s);
    return true;
}

// Waits for the CPU to stop, polling the status word, until a key stops it or the link
// goes. While it runs the disassembly pane is not read.
static run_end run_wait(session *s) {
    prompt_line(s, "Running... (press any key to stop)");
    pane_content before = s->pane;
    s->pane = PANE_CLEARED;
    frontend_keywait(100);
    run_end end;
    for (;;) {
        if (frontend_readkey() != ERR) {
            ocd_stop(s->conn);
            ocd_release(s->conn);
            end = ocd_linkup(s->conn) ? RUN_KEY : RUN_LOST;
            break;
        }
        uint32_t status = ocd_readreg(s->conn, OCD_REG_STATUS);
        ocd_release(s->conn);
        if (!ocd_linkup(s->conn)) {
            end = RUN_LOST;
            break;
        }
        if (status & OCD_STATUS_BREAK) {
            end = status & OCD_STATUS_HALT ? RUN_HALT : RUN_BREAK;
            break;
        }
    }
    frontend_keywait(-1);
    s->pane = before;
    return end;
}

static const char *stop_reason(run_end end) {
    switch (end) {
    case RUN_BREAK: return "Stopped at the breakpoint";
    case RUN_HALT: return "Program halted itself";
    case RUN_KEY: return "Stopped by a key";
    case RUN_LOST: break;
    }
    return nullptr;
}

// After c and C: the new PC starts the pane, marked as the last one run, and the messages
// pane says why the CPU stopped. A lost link is left to the connection check. The run may
// have stored into the bytes on show, so the pane reads them afresh.
static void after_run(session *s, run_end end) {
    if (end == RUN_LOST)
        return;
    ocd_rbuf_clear(s->rbuf);
    refresh_registers(s);
    s->rbuf->regfile.prevpc = (int32_t)pc_of(s);
    s->disstart = (int32_t)pc_of(s);
    message(s, stop_reason(end));
}

// A step over moved the bridge's breakpoint; the user's goes back. Without one of the
// user's the bridge keeps the step over's (the protocol cannot clear a breakpoint).
static void restore_breakpoint(session *s) {
    if (!s->breakmoved)
        return;
    if (s->hasbreak) {
        ocd_setbreak(s->conn, s->breakpoint);
        ocd_release(s->conn);
    }
    if (ocd_linkup(s->conn))
        s->breakmoved = false;
}

static void set_breakpoint(session *s, uint32_t address) {
    ocd_setbreak(s->conn, address);
    s->hasbreak = true;
    s->breakpoint = address;
    s->breakmoved = false;
}

// b: set the breakpoint at an address or symbol.
static void cmd_breakpoint(session *s) {
    uint32_t address;
    if (ask_address(s, "Breakpoint address: ", &address) != ANSWER_GIVEN)
        return;
    set_breakpoint(s, address);
    ocd_release(s->conn);
    char text[32];
    snprintf(text, sizeof text, "Breakpoint: %08x", address);
    message(s, text);
}

// Starts the CPU and waits for it to stop.
static run_end run_and_wait(session *s) {
    ocd_run(s->conn);
    ocd_release(s->conn);
    return ocd_linkup(s->conn) ? run_wait(s) : RUN_LOST;
}

// c: run until the breakpoint.
static void cmd_continue(session *s) {
    after_run(s, run_and_wait(s));
}

// C: set the breakpoint a distance past the PC, then run.
static void cmd_run_until(session *s) {
    uint32_t distance;
    if (!read_number(frontend_getinput(s->promptwin, "Run until r7 + ", FRONTEND_DECIMAL),
                     &distance))
        return;
    set_breakpoint(s, pc_of(s) + distance);
    after_run(s, run_and_wait(s));
}

// d: set the disassembly start to an address or a map symbol.
static void cmd_disassembly_start(session *s) {
    const char *text =
        frontend_getinput(s->promptwin, "Disassembly start (address or symbol): ", FRONTEND_TEXT);
    if (!text[0])
        return;
    uint32_t address;
    if (read_number(text, &address) || resolve_name(s, text, &address) == ANSWER_GIVEN)
        s->disstart = (int32_t)address;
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

// h: the help text, a page at a time, each until Enter, Escape or Space.
static void cmd_help(session *s) {
    s->pane = PANE_HELP;
    for (s->helppage = 0; draw_help(s->diswin, s->helppage); s->helppage++)
        frontend_choice(s->promptwin, "Press enter to continue...", "\n ", ' ');
    s->pane = PANE_CODE;
}

// m: a memo in the messages pane.
static void cmd_memo(session *s) {
    const char *text = frontend_getinput(s->promptwin, "Memo: ", FRONTEND_TEXT);
    if (text[0])
        message(s, text);
}

// n: step over a call: on exg r7, the jump that keeps its return address, run until the
// byte after it; on anything else, one step. The byte at the PC is read afresh, since the
// window may hold bytes from before a write or an upload.
static void cmd_step_over(session *s) {
    static const uint8_t call = opcode_encode(opcode_findmnemonic("exg"), OCD_REG_PC);
    uint32_t pc = pc_of(s);
    uint32_t word = ocd_readword(s->conn, pc & ~3u);
    ocd_release(s->conn);
    if (!ocd_linkup(s->conn))
        return;
    if (ocd_rbuf_byteof(s->rbuf->endian, word, pc) != call) {
        ocd_step(s->conn);
        step_finish(s, pc);
        return;
    }
    ocd_setbreak(s->conn, pc + 1);
    s->breakmoved = true;
    run_end end = run_and_wait(s);
    restore_breakpoint(s);
    if (end == RUN_LOST || !ocd_linkup(s->conn))
        return;
    step_finish(s, pc);
    if (end != RUN_BREAK)
        message(s, stop_reason(end));
}

// q, Q: quit after confirmation.
static void cmd_quit(session *s) {
    mvwprintw(s->promptwin, 0, 0, "Really quit? ");
    wrefresh(s->promptwin);
    if (frontend_confirm())
        s->running = 0;
}

// r: read a memory word; a value the bridge did not answer is not shown.
static void cmd_read(session *s) {
    uint32_t address;
    if (ask_address(s, "Read: ", &address) != ANSWER_GIVEN)
        return;
    uint32_t word = ocd_readword(s->conn, address);
    ocd_release(s->conn);
    if (!ocd_linkup(s->conn))
        return;
    char text[32];
    snprintf(text, sizeof text, "R - %08x: %08x", address, word);
    message(s, text);
}

// Up, Down, Page up, Page down: move the disassembly start.
static void cmd_scroll(session *s, int32_t distance) {
    s->disstart = add_address(s->disstart, distance);
}

// s: one step.
static void cmd_step(session *s) {
    uint32_t pc = pc_of(s);
    ocd_step(s->conn);
    step_finish(s, pc);
}

// True when a key came, which is used up; no waiting.
static bool key_pressed(void) {
    frontend_keywait(0);
    bool pressed = frontend_readkey() != ERR;
    frontend_keywait(-1);
    return pressed;
}

// S: n steps; the PC before the last one is read so that it carries the previous-PC mark.
// The steps go in answered groups, so that a key or a lost link ends a long series.
static void cmd_steps(session *s) {
    const char *text = frontend_getinput(s->promptwin, "Multiple steps: ", FRONTEND_DECIMAL);
    if (!text[0])
        return;
    uint32_t count;
    uint32_t done = 0;
    bool stopped = false;
    if (read_number(text, &count) && (int32_t)count > 1) {
        if (count > STEP_GROUP)
            prompt_line(s, "Stepping... (press any key to stop)");
        for (done = 0; done < count - 1 && s->conn->connected; done++) {
            ocd_step(s->conn);
            if ((done + 1) % STEP_GROUP == 0) {
                ocd_release(s->conn);
                if (!ocd_linkup(s->conn))
                    return;
                if (key_pressed()) {
                    stopped = true;
                    done++;
                    break;
                }
            }
        }
    }
    uint32_t pc = ocd_readreg(s->conn, OCD_REG_PC);
    ocd_step(s->conn);
    if (!s->conn->connected)
        return;
    step_finish(s, pc);
    if (stopped && ocd_linkup(s->conn)) {
        char note[40];
        snprintf(note, sizeof note, "Stopped after %u steps", done + 1);
        message(s, note);
    }
}

// u: upload a file (an empty name re-reads the map and takes the default file).
static void cmd_upload(session *s) {
    const char *filename = frontend_getinput(s->promptwin, "Filename (or enter): ", FRONTEND_TEXT);
    if (!filename[0]) {
        section_delete(s->rbuf->symbols);
        s->rbuf->symbols = nullptr;
        const char *why = parse_mapfile(s->rbuf);
        if (why)
            message(s, why);
        filename = s->rbuf->uploadfile;
    }
    message(s, "Uploading...");
    bool done = filename && ocd_uploadfile(s->conn, filename, s->uploadaddr) == 1;
    if (filename)
        ocd_rbuf_clear(s->rbuf); // even a failed upload may have written some words
    message(s, done ? "Upload succeeded" : "Upload failed");
}

// U: upload to a chosen address or symbol; an empty field means address 0.
static void cmd_upload_at(session *s) {
    if (ask_address(s, "Upload Address: ", &s->uploadaddr) == ANSWER_BAD)
        return;
    cmd_upload(s);
}

// v: the 16 words from an address or symbol, read afresh, in the messages pane.
static void cmd_view(session *s) {
    uint32_t address;
    if (ask_address(s, "View memory at: ", &address) != ANSWER_GIVEN)
        return;
    address &= ~3u;
    uint32_t words[OCD_RBUF_WORDS];
    if (!ocd_rbuf_load(s->rbuf, address, words))
        return;
    int room = screen_messages_width() - 3;
    int perline = room >= 45 ? 4 : room >= 27 ? 2 : 1;
    for (int i = 0; i < OCD_RBUF_WORDS; i += perline) {
        char text[64];
        int n = snprintf(text, sizeof text, "%08x:", address + 4 * (uint32_t)i);
        for (int k = 0; k < perline; k++)
            n += snprintf(text + n, sizeof text - (size_t)n, " %08x", words[i + k]);
        message(s, text);
    }
}

// w: write a memory word.
static void cmd_write(session *s) {
    uint32_t address, value;
    if (ask_address(s, "Write - Address: ", &address) != ANSWER_GIVEN)
        return;
    if (ask_address(s, "Write - Value: ", &value) != ANSWER_GIVEN)
        return;
    ocd_writeword(s->conn, address, value);
    ocd_release(s->conn);
    ocd_rbuf_clear(s->rbuf); // the pane shows the word as written
    char text[32];
    snprintf(text, sizeof text, "W - %08x: %08x", address, value);
    message(s, text);
}

static void run_command(session *s, int key) {
    switch (key) {
    case KEY_DOWN: cmd_scroll(s, 1); break;
    case KEY_UP: cmd_scroll(s, -1); break;
    case KEY_NPAGE: cmd_scroll(s, screen_page_step()); break;
    case KEY_PPAGE: cmd_scroll(s, -screen_page_step()); break;
    case 'b': cmd_breakpoint(s); break;
    case 'c': cmd_continue(s); break;
    case 'C': cmd_run_until(s); break;
    case 'd': cmd_disassembly_start(s); break;
    case 'e': cmd_endian(s); break;
    case 'h': cmd_help(s); break;
    case 'm': cmd_memo(s); break;
    case 'n': cmd_step_over(s); break;
    case 'q':
    case 'Q': cmd_quit(s); break;
    case 'r': cmd_read(s); break;
    case 's': cmd_step(s); break;
    case 'S': cmd_steps(s); break;
    case 'u': cmd_upload(s); break;
    case 'U': cmd_upload_at(s); break;
    case 'v': cmd_view(s); break;
    case 'w': cmd_write(s); break;
    default: break;
    }
}

// After every command: while the bridge or the CPU is out of reach, offer a reconnect.
// The messages pane says why the link went, and why a retry failed; a reconnect stops the
// CPU, reads every register again and puts back a breakpoint a step over had moved.
static void connection_check(session *s) {
    if (s->running && !s->conn->connected && s->conn->lost)
        message(s, s->conn->lost);
    while (s->running && !ocd_linkup(s->conn)) {
        s->pane = PANE_CLEARED;
        draw_pane(s);
        const char *question = s->conn->connected
                                   ? "No connection to CPU - press enter to retry or q to quit."
                                   : "Connection lost - press enter to reconnect or q to quit.";
        char answer = frontend_choice(s->promptwin, question, "qQ ", ' ');
        if (answer == 'q' || answer == 'Q') {
            s->running = 0;
            break;
        }
        const char *failure = ocd_connect(s->conn, s->host, s->rbuf->port);
        ocd_rbuf_clear(s->rbuf);
        if (failure) {
            message(s, failure);
            continue;
        }
        // The CPU is stopped again, as at start-up: a run the link was lost in would
        // otherwise go on behind panes that show it stopped.
        ocd_stop(s->conn);
        refresh_registers(s);
        if (ocd_linkup(s->conn)) {
            s->disstart = (int32_t)pc_of(s);
            restore_breakpoint(s);
        } else if (!s->conn->connected && s->conn->lost) {
            message(s, s->conn->lost);
        }
    }
    s->pane = PANE_CODE;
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

// The end of a run, or of a start-up that failed: the records go, and the status is returned.
static int end_session(session *s, int status) {
    ocd_rbuf_delete(s->rbuf);
    ocd_connection_delete(s->conn);
    return status;
}

static void print_usage(void) {
    fputs(usage_text, stdout);
    for (int i = 0; i < ocd_help_count; i++)
        printf("  %s\n", ocd_help_lines[i]);
}

int krvocd_main(int argc, char **argv, const char *host, int port) {
    session s;
    memset(&s, 0, sizeof s);
    s.host = host;

    s.conn = ocd_connection_new();
    s.rbuf = s.conn ? ocd_rbuf_new(s.conn) : nullptr;
    if (!s.rbuf) {
        fprintf(stderr, "Internal error\n");
        ocd_connection_delete(s.conn);
        return 1;
    }
    s.conn->timeout_ms = link_timeout;
    s.rbuf->port = port;
    parse_args(argc, argv, s.rbuf);
    if (s.rbuf->help) {
        print_usage();
        return end_session(&s, 0);
    }

    const char *failure = ocd_connect(s.conn, host, s.rbuf->port);
    if (failure) {
        fprintf(stderr, "%s\nEnsure krvbridge is running under quartus_stp.\n", failure);
        return end_session(&s, 1);
    }

    if (!start_screen()) {
        fprintf(stderr, "krvocd: cannot use this terminal\n");
        return end_session(&s, 1);
    }
    if (!screen_fits()) {
        int lines = LINES, cols = COLS;
        stop_screen();
        fprintf(stderr,
                "krvocd needs a terminal of at least %d lines and %d columns; "
                "this one has %d lines and %d columns.\n",
                OCD_MIN_LINES, OCD_MIN_COLS, lines, cols);
        return end_session(&s, 1);
    }
    error_sethook(restore_terminal);
    void (*oldint)(int) = signal(SIGINT, on_fatal_signal);
    void (*oldterm)(int) = signal(SIGTERM, on_fatal_signal);

    s.regwin = create_newwin(register_title, OCD_REGISTER_HEIGHT, OCD_PANE_WIDTH, 0, 0);
    s.diswin = create_newwin(disassembly_title, screen_disassembly_height(), OCD_PANE_WIDTH,
                             OCD_REGISTER_HEIGHT, 0);
    s.msgwin = create_newwin(messages_title, screen_messages_height(), screen_messages_width(),
                             0, OCD_PANE_WIDTH);
    s.promptwin = newwin(1, COLS, screen_prompt_row(), 0);
    scrollok(s.msgwin, TRUE);
    the_session = &s;
    frontend_setredraw(redraw_screen);
    if (s.rbuf->mapfailure)
        message(&s, s.rbuf->mapfailure);

    ocd_stop(s.conn);
    get_regfile(s.conn, &s.rbuf->regfile);
    s.rbuf->regfile.prevpc = (int32_t)(pc_of(&s) - 1);
    s.disstart = (int32_t)pc_of(&s);
    draw_regfile(s.regwin, &s.rbuf->regfile);
    move(screen_prompt_row(), 2);

    s.running = 1;
    s.pane = PANE_CODE;
    while (s.running) {
        s.uploadaddr = 0;
        werase(s.promptwin);
        curs_set(0);
        wrefresh(s.promptwin);
        draw_pane(&s);
        frontend_keywait(-1);
        if (ocd_linkup(s.conn))
            run_command(&s, frontend_readkey());
        connection_check(&s);
    }

    frontend_setredraw(nullptr);
    the_session = nullptr;
    delwin(s.regwin);
    delwin(s.diswin);
    delwin(s.msgwin);
    delwin(s.promptwin);
    stop_screen();
    signal(SIGINT, oldint);
    signal(SIGTERM, oldterm);
    error_sethook(nullptr);
    return end_session(&s, 0);
}
