// Fuzz harness of the debugger's key loop against a bridge that fails at random points:
// the whole program (krvocd_main) runs on a curses screen that writes to /dev/null, with
// keys from the input, and its socket calls (connect, send, recv, poll) are answered in the
// process by a small CPU model, so that a silent bridge costs no waiting.
//
// Input: a flags byte (bit 0: a run ends as a self-halt; bit 1: a run never ends by itself;
// bit 2: -e big), a length byte and that many bytes of target memory from address 0, then
// a stream until the input ends: a byte below 0xf0 is a key from the table below (a resize
// takes two more bytes for the new size); 0xf0-0xf7 plan a fault, the next byte saying
// after how many more commands it strikes: the answer cut short and the link closed, the
// bridge falling silent, a reset, unasked bytes after an answer, the peer closing, the
// next connect refused, or all faults cleared.
//
// After every key the screen is read back: every register value, every word of a read
// and of the memory view, and every byte of the disassembly must be one that the bridge
// sent in full as the answer for that register or that address. Nothing typed can forge
// such a line: the keys hold no ':'.
#include <curses.h>
#include <errno.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "debugger/frontend.h"
#include "debugger/krvocd.h"
#include "debugger/krvocd_connection.h"
#include "debugger/krvocd_panes.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_screen.h"
#include "objlib/krvutil.h"

namespace {

const int MAX_KEYS = 1500;
const uint32_t START_PC = 0x10;

// The CPU behind the bridge: registers, memory words (the byte at the address in the
// least significant position), one breakpoint.
struct Cpu {
    uint32_t regs[OCD_REG_COUNT] = {};
    std::map<uint32_t, uint32_t> memory;
    uint32_t breakpoint = 0;
    bool halts = false;
    bool runs_on = false;

    uint32_t word(uint32_t a) const {
        auto it = memory.find(a);
        return it == memory.end() ? (a * 0x9e3779b1u) : it->second;
    }

    uint32_t Execute(const uint8_t *m) {
        size_t length = ocd_message_length(m[1]);
        uint32_t p1 = length >= 8 ? ocd_get_be32(m + 4) : 0;
        uint32_t p2 = length >= 12 ? ocd_get_be32(m + 8) : 0;
        switch (m[0]) {
        case OCD_RUN: // stop at the breakpoint at once, unless the run goes on
            if (!runs_on) {
                regs[OCD_REG_PC] = breakpoint;
                regs[OCD_REG_STATUS] |= OCD_STATUS_BREAK | (halts ? OCD_STATUS_HALT : 0);
            }
            return 0;
        case OCD_STEP: // the PC moves on; the tmp register counts the steps
            regs[OCD_REG_PC]++;
            regs[OCD_REG_TMP]++;
            regs[OCD_REG_STATUS] ^= OCD_STATUS_Z;
            regs[OCD_REG_STATUS] &= ~(uint32_t)(OCD_STATUS_BREAK | OCD_STATUS_HALT);
            return 0;
        case OCD_READREG: return m[3] < OCD_REG_COUNT ? regs[m[3]] : 0;
        case OCD_READWORD: return word(p1);
        case OCD_WRITEWORD: memory[p1] = p2; return 0;
        case OCD_SETBREAK: breakpoint = p1; return 0;
        case OCD_STOP:
            regs[OCD_REG_STATUS] &= ~(uint32_t)(OCD_STATUS_BREAK | OCD_STATUS_HALT);
            return 0;
        case OCD_RELEASE: return 1;
        default: return 0;
        }
    }
};

enum Fault { CUT, SILENT, RESET, UNASKED, CLOSE, REFUSE, HEAL, FAULT_KINDS };

// The bridge's end of the debugger's socket.
struct Bridge {
    int fd = -1;
    Cpu cpu;
    std::vector<uint8_t> pending;
    std::deque<uint8_t> answers;
    bool closed = false, reset = false, silent = false;
    bool refuse = false;       // the next connect is refused
    int fault = -1;            // the fault planned for this connection
    int fault_after = 0;       // commands served before it strikes
    uint8_t junk = 0;          // the unasked bytes' value
    std::set<uint32_t> told_reg[OCD_REG_COUNT];
    std::map<uint32_t, std::set<uint32_t>> told_word;

    void Connect(int socket) {
        fd = socket;
        pending.clear();
        answers.clear();
        closed = reset = silent = false;
    }

    void Answer(const uint8_t *m) {
        uint32_t value = cpu.Execute(m);
        int count = m[2];
        bool whole = true;
        int give = count;
        if (fault == CUT && fault_after == 0) {
            give = count / 2;
            whole = false;
            closed = true;
            fault = -1;
        }
        for (int i = 0; i < give; i++) {
            int shift = 8 * (count - 1 - i);
            answers.push_back(shift < 32 ? (uint8_t)(value >> shift) : 0);
        }
        if (whole && count == 4 && m[0] == OCD_READREG && m[3] < OCD_REG_COUNT)
            told_reg[m[3]].insert(value);
        if (whole && count == 4 && m[0] == OCD_READWORD)
            told_word[ocd_get_be32(m + 4)].insert(value);
        if (fault == UNASKED && fault_after == 0 && count > 0) {
            for (int i = 0; i < 4; i++)
                answers.push_back(junk);
            fault = -1;
        }
    }

    void Command(const uint8_t *m) {
        if (fault >= 0 && fault_after == 0) {
            if (fault == SILENT)
                silent = true;
            else if (fault == RESET)
                reset = true;
            else if (fault == CLOSE)
                closed = true;
            if (fault == SILENT || fault == RESET || fault == CLOSE)
                fault = -1;
        }
        if (silent || reset || closed)
            return;
        Answer(m);
        if (fault >= 0 && fault_after > 0)
            fault_after--;
    }

    ssize_t Send(const uint8_t *b, size_t n) {
        if (reset) {
            errno = ECONNRESET;
            return -1;
        }
        if (closed) {
            errno = EPIPE;
            return -1;
        }
        pending.insert(pending.end(), b, b + n);
        while (pending.size() >= OCD_HEADER_SIZE) {
            size_t length = ocd_message_length(pending[1]);
            if (pending.size() < length)
                break;
            uint8_t m[OCD_CMDBUF_SIZE] = {};
            memcpy(m, pending.data(), length);
            pending.erase(pending.begin(), pending.begin() + (long)length);
            Command(m);
        }
        return (ssize_t)n;
    }

    ssize_t Receive(uint8_t *b, size_t n, int flags) {
        if (reset) {
            errno = ECONNRESET;
            return -1;
        }
        size_t k = 0;
        while (k < n && !answers.empty()) {
            b[k++] = answers.front();
            answers.pop_front();
        }
        if (k == 0 && !closed) {
            errno = EAGAIN;
            (void)flags;
            return -1;
        }
        return (ssize_t)k;
    }

    short Events() const {
        if (reset)
            return POLLERR | POLLHUP;
        if (!answers.empty())
            return POLLIN;
        return closed ? (short)(POLLIN | POLLHUP) : (short)0;
    }
};

Bridge bridge;
FuzzInput keys(nullptr, 0);
int keys_given;
int leaving; // keys given once the input is used up
FILE *sink;
std::string mappath, imagepath;

const int key_table[] = {
    's', 'S', 'c', 'C', 'n', 'r', 'v', 'w', 'b', 'd', 'u', 'U', 'e', 'h', 'm', 'q', 'y', 'N',
    '\n', FRONTEND_ESCAPE, ' ', '0', '1', '4', '8', 'f', 'a', 'x', 'l', 'o', 'p', '_', '+',
    '-', KEY_DOWN, KEY_UP, KEY_NPAGE, KEY_PPAGE, KEY_BACKSPACE, KEY_RESIZE, FRONTEND_REDRAW,
    ERR, ERR, ERR, ERR,
};
const int key_count = (int)(sizeof key_table / sizeof key_table[0]);

bool hex8(const std::string &s, size_t at, uint32_t *value) {
    if (at + 8 > s.size())
        return false;
    for (size_t i = at; i < at + 8; i++)
        if (!strchr("0123456789abcdef", s[i]))
            return false;
    if (at + 8 < s.size() && strchr("0123456789abcdef", s[at + 8]))
        return false;
    *value = (uint32_t)strtoul(s.substr(at, 8).c_str(), nullptr, 16);
    return true;
}

std::string row(int r) {
    std::vector<char> buf((size_t)COLS + 1, '\0');
    mvwinnstr(curscr, r, 0, buf.data(), COLS);
    return std::string(buf.data());
}

bool told_word(uint32_t address, uint32_t value) {
    auto it = bridge.told_word.find(address);
    return it != bridge.told_word.end() && it->second.count(value);
}

// A byte of the disassembly: the byte of address in a word the bridge answered for it,
// in one byte order or the other.
bool told_byte(uint32_t address, uint32_t byte) {
    auto it = bridge.told_word.find(address & ~3u);
    if (it == bridge.told_word.end())
        return false;
    int i = (int)(address & 3);
    for (uint32_t w : it->second)
        if (((w >> (8 * i)) & 0xff) == byte || ((w >> (24 - 8 * i)) & 0xff) == byte)
            return true;
    return false;
}

void check_screen() {
    if (!screen_fits())
        return;
    // The register pane: r0-r7 in two columns, tmp beside them.
    for (int n = 0; n < 8; n++) {
        std::string r = row((n & 3) + 1);
        size_t at = (size_t)(2 + 15 * (n >> 2));
        uint32_t value;
        if (r.compare(at, 4, "r" + std::to_string(n) + ": ") == 0 && hex8(r, at + 4, &value))
            FUZZ_CHECK(bridge.told_reg[n].count(value));
    }
    uint32_t value;
    std::string r1 = row(1);
    if (r1.compare(32, 5, "tmp: ") == 0 && hex8(r1, 37, &value))
        FUZZ_CHECK(bridge.told_reg[OCD_REG_TMP].count(value));
    // The messages pane: reads and the memory view.
    for (int r = 1; r < LINES - 2 && COLS > OCD_PANE_WIDTH + 2; r++) {
        std::string m = row(r).substr(OCD_PANE_WIDTH + 2);
        uint32_t address, word;
        if (m.compare(0, 4, "R - ") == 0 && hex8(m, 4, &address) && m.compare(12, 2, ": ") == 0 &&
            hex8(m, 14, &word))
            FUZZ_CHECK(told_word(address, word));
        if (hex8(m, 0, &address) && m.compare(8, 1, ":") == 0) {
            for (size_t at = 10, k = 0; hex8(m, at, &word); at += 9, k++)
                FUZZ_CHECK(told_word(address + 4 * (uint32_t)k, word));
        }
    }
    // The disassembly pane: "x M AAAAAAAA: BB  ..."
    for (int r = OCD_REGISTER_HEIGHT + 1; r < LINES - 2; r++) {
        std::string d = row(r);
        uint32_t address, byte;
        if (d.size() > 17 && d[0] == 'x' && hex8(d, 4, &address) && d.compare(12, 2, ": ") == 0) {
            byte = (uint32_t)strtoul(d.substr(14, 2).c_str(), nullptr, 16);
            FUZZ_CHECK(told_byte(address, byte));
        }
    }
}

// The next key; faults and resizes are carried out on the way. Once the input is used up,
// the terminal gets its size back and the keys leave every prompt and the program.
int next_key(void) {
    check_screen();
    while (!keys.empty() && keys_given < MAX_KEYS) {
        uint8_t b = keys.byte();
        if (b >= 0xf0) {
            int kind = (b & 7) % FAULT_KINDS;
            int after = keys.byte() % 16;
            if (kind == REFUSE) {
                bridge.refuse = true;
            } else if (kind == HEAL) {
                bridge.fault = -1;
                bridge.silent = false;
            } else {
                bridge.fault = kind;
                bridge.fault_after = after;
                bridge.junk = (uint8_t)(after * 17 + 1);
            }
            continue;
        }
        int key = key_table[b % key_count];
        if (key == ERR && frontend_getkeywait() < 0)
            continue;
        if (key == KEY_RESIZE)
            resizeterm(8 + keys.byte() % 60, 30 + keys.byte() % 150);
        keys_given++;
        return key;
    }
    if (leaving++ == 0 && (LINES != 24 || COLS != 80)) {
        resizeterm(24, 80);
        return KEY_RESIZE;
    }
    FUZZ_CHECK(leaving < 200);
    bridge.refuse = false;
    bridge.fault = -1;
    static const int leave[] = {FRONTEND_ESCAPE, 'q', 'y'};
    return leave[leaving % 3];
}

[[noreturn]] void fatal_exit(int) {
    fuzz_fail("no fatal report", __FILE__, __LINE__);
}

std::string write_temp(const char *name, const std::string &bytes) {
    const char *dir = getenv("TMPDIR");
    std::string path = std::string(dir && *dir ? dir : "/tmp") + "/krv-keyloop-" +
                       std::to_string(getpid()) + "-" + name;
    FILE *f = fopen(path.c_str(), "wb");
    FUZZ_CHECK(f != nullptr);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    return path;
}

void remove_temps() {
    unlink(mappath.c_str());
    unlink(imagepath.c_str());
}

} // namespace

// The debugger's socket calls, answered by the bridge above; any other descriptor goes to
// the system. A poll with nothing to answer returns at once, as a time-out.
extern "C" {
ssize_t __real_send(int fd, const void *bytes, size_t n, int flags);
ssize_t __real_recv(int fd, void *bytes, size_t n, int flags);
int __real_poll(struct pollfd *fds, nfds_t n, int timeout);

int __wrap_connect(int fd, const struct sockaddr *, socklen_t) {
    if (bridge.refuse) {
        bridge.refuse = false;
        errno = ECONNREFUSED;
        return -1;
    }
    bridge.Connect(fd);
    return 0;
}

ssize_t __wrap_send(int fd, const void *bytes, size_t n, int flags) {
    if (fd != bridge.fd)
        return __real_send(fd, bytes, n, flags);
    FUZZ_CHECK(flags & MSG_NOSIGNAL);
    return bridge.Send((const uint8_t *)bytes, n);
}

ssize_t __wrap_recv(int fd, void *bytes, size_t n, int flags) {
    if (fd != bridge.fd)
        return __real_recv(fd, bytes, n, flags);
    return bridge.Receive((uint8_t *)bytes, n, flags);
}

int __wrap_poll(struct pollfd *fds, nfds_t n, int timeout) {
    if (n != 1 || fds[0].fd != bridge.fd)
        return __real_poll(fds, n, timeout);
    fds[0].revents = bridge.Events();
    return fds[0].revents ? 1 : 0;
}
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz_screen_size();
    sink = fopen("/dev/null", "w+");
    FUZZ_CHECK(sink != nullptr);
    krvocd_setterminal(sink, sink);
    frontend_setkeysource(next_key);
    error_setexit(fatal_exit);
    mappath = write_temp("map", "0x00000000 Section: prog.o .text\n"
                                "0x00000000    _start\n"
                                "0x00000012    loop\n"
                                "0x00000040    _data\n"
                                "0x0000007c    last\n");
    imagepath = write_temp("image", std::string(40, '\x5a'));
    atexit(remove_temps);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzInput in(data, size);
    uint8_t flags = in.byte();
    bridge = Bridge();
    bridge.cpu.halts = flags & 1;
    bridge.cpu.runs_on = flags & 2;
    bridge.cpu.regs[OCD_REG_PC] = START_PC;
    bridge.cpu.regs[6] = 0x800000;
    size_t n;
    const uint8_t *memory = in.take(in.byte(), &n);
    for (size_t i = 0; i < n; i++) {
        uint32_t a = (uint32_t)i & ~3u;
        if (!bridge.cpu.memory.count(a))
            bridge.cpu.memory[a] = 0;
        bridge.cpu.memory[a] |= (uint32_t)memory[i] << (8 * (i & 3));
    }
    keys = in;
    keys_given = 0;
    leaving = 0;

    std::vector<std::string> args = {"krvocd", "-m", mappath, "-u", imagepath};
    if (flags & 4)
        args.push_back("-eb");
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(&a[0]);
    int status = krvocd_main((int)argv.size(), argv.data(), "127.0.0.1", OCD_PORT);
    FUZZ_CHECK(status == 0);
    return 0;
}
