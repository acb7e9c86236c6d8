// Fuzz harness of the debugger's read-ahead buffer, disassembler and disassembly pane, on
// arbitrary target memory, arbitrary addresses and an arbitrary map, served by a fake
// bridge inside the process: the connection's socket is real, but the harness wraps send,
// recv and poll at link time and answers the debugger's commands on that socket itself,
// so an exchange costs no thread switch and the bridge's faults cost no waiting.
//
// Input: a flags byte (bits 0-1 byte order: 1 little, 0 and 2 big; bits 2-3 a fault after
// a number of commands: the bridge closes the link, falls silent, or refuses the next send;
// bit 4 no map at all), the command count for the fault, the release answer, a memory base
// address and length and that many memory bytes, a map (a count, then per symbol its
// address, a flags byte and a name), then a script of operations until the input ends:
// read a byte at an address or near the last one, clear the window, change the byte
// order, decode a run of bytes as the pane does, draw the pane, reconnect (the bridge is
// healthy again and the window is emptied, as the debugger's reconnect leaves it).
//
// While the link stands every byte served must be the target's byte in the chosen order,
// the window must hold the address just read, a hit must cost no exchange and a miss at
// most sixteen word reads and one release; a miss whose release answers 0 (the CPU out of
// reach) serves nothing. The buffer and the pane must read memory only, word-aligned, and
// never write it. Once the link is lost the debugger must notice it.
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
#include <string>
#include <vector>

#include "debugger/krvocd_connection.h"
#include "debugger/krvocd_disasm.h"
#include "debugger/krvocd_panes.h"
#include "debugger/krvocd_rbuf.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_screen.h"
#include "objlib/section.h"
#include "objlib/symbol.h"

namespace {

const int MAX_OPS = 64;
const int MAX_SYMBOLS = 32;
const int MAX_DRAWS = 4;
const size_t MAX_NAME = 80;

WINDOW *pane;

// Target memory: the fuzzed bytes from base on, elsewhere a byte that depends on its
// address, so that a byte served from the wrong slot shows.
struct Memory {
    uint32_t base = 0;
    const uint8_t *bytes = nullptr;
    size_t size = 0;

    uint8_t at(uint32_t a) const {
        uint32_t d = a - base;
        if (d < size)
            return bytes[d];
        return (uint8_t)((a * 0x9e3779b1u) >> 24);
    }
    // The bridge answers the byte at the address in the least significant position.
    uint32_t word(uint32_t a) const {
        return at(a) | (uint32_t)at(a + 1) << 8 | (uint32_t)at(a + 2) << 16 |
               (uint32_t)at(a + 3) << 24;
    }
};

enum Fault { FAULT_NONE, FAULT_CLOSE, FAULT_SILENT, FAULT_SEND };

// The bridge's end of the link: the debugger's bytes are parsed into commands as they are
// sent, and answers wait in a queue for the debugger's receives.
struct Bridge {
    int fd = -1; // the debugger's socket
    const Memory *memory = nullptr;
    uint8_t release_answer = 1;
    Fault fault = FAULT_NONE;
    int fault_after = 0; // commands served before the fault
    int served = 0;
    bool faulted = false;
    std::vector<uint8_t> pending; // bytes of a command not yet complete
    std::deque<uint8_t> answers;
    int sends = 0, reads = 0, releases = 0, others = 0, unaligned = 0;

    void Command(const uint8_t *m) {
        if (fault != FAULT_NONE && served >= fault_after)
            faulted = true;
        if (faulted)
            return;
        served++;
        uint32_t param1 = (uint32_t)m[4] << 24 | (uint32_t)m[5] << 16 | (uint32_t)m[6] << 8 | m[7];
        uint32_t answer = 0;
        if (m[0] == OCD_READWORD && m[1] >= 4) {
            reads++;
            if (param1 & 3)
                unaligned++;
            answer = memory->word(param1);
        } else if (m[0] == OCD_RELEASE) {
            releases++;
            answer = release_answer;
        } else {
            others++;
        }
        for (int i = m[2] - 1; i >= 0; i--)
            answers.push_back(i < 4 ? (uint8_t)(answer >> (8 * i)) : 0);
    }

    ssize_t Send(const void *bytes, size_t n) {
        sends++;
        if (faulted && fault != FAULT_SILENT) {
            errno = EPIPE;
            return -1;
        }
        const uint8_t *b = (const uint8_t *)bytes;
        pending.insert(pending.end(), b, b + n);
        for (;;) {
            if (pending.size() < 4)
                break;
            size_t length = 4 + ((pending[1] == 4 || pending[1] == 8) ? pending[1] : 0);
            if (pending.size() < length)
                break;
            uint8_t m[12] = {};
            memcpy(m, pending.data(), length);
            pending.erase(pending.begin(), pending.begin() + (long)length);
            Command(m);
        }
        if (faulted && fault == FAULT_SEND) {
            errno = EPIPE;
            return -1;
        }
        return (ssize_t)n;
    }

    ssize_t Receive(void *bytes, size_t n) {
        size_t k = 0;
        while (k < n && !answers.empty()) {
            ((uint8_t *)bytes)[k++] = answers.front();
            answers.pop_front();
        }
        return (ssize_t)k; // 0: the bridge has closed its end
    }

    // Readable with an answer waiting, or once closed (a receive then sees the end).
    short Events() const {
        if (!answers.empty())
            return POLLIN;
        if (faulted && fault == FAULT_CLOSE)
            return POLLIN | POLLHUP;
        return 0;
    }
};

Bridge bridge;

section *make_map(FuzzInput &in) {
    section *s = section_new(nullptr, "symboltable");
    FUZZ_CHECK(s != nullptr);
    int count = in.byte() % (MAX_SYMBOLS + 1);
    for (int i = 0; i < count; i++) {
        uint32_t address = in.u32();
        uint8_t flags = in.byte();
        std::string name = in.text(in.byte() % (MAX_NAME + 1));
        symbol *sym = symbol_new(name.c_str(), (int32_t)address, 0);
        FUZZ_CHECK(sym != nullptr);
        if (flags & 1)
            sym->flags = SYMBOL_GLOBAL;
        section_addsymbol(s, sym);
    }
    return s;
}

// The byte the buffer must serve for address a while the link stands.
uint8_t expected_byte(const Memory &m, int endian, uint32_t a) {
    if (endian == 1)
        return m.at(a);
    return m.at((a & ~3u) + 3 - (a & 3));
}

void check_text(uint8_t byte) {
    size_t n = strnlen(disbuf, OCD_DISBUF_SIZE);
    FUZZ_CHECK(n < OCD_DISTEXT_SIZE);
    char head[3];
    snprintf(head, sizeof head, "%02x", byte);
    FUZZ_CHECK(n >= 2 && memcmp(disbuf, head, 2) == 0);
}

struct Session {
    ocd_rbuf *rbuf;
    const Memory *memory;

    uint8_t get(uint32_t a) {
        bool stood = rbuf->conn->connected;
        int reads = bridge.reads, releases = bridge.releases, sends = bridge.sends;
        uint8_t b = ocd_rbuf_get(rbuf, (int32_t)a);
        if (!stood)
            return b;
        if (bridge.faulted) {
            // A fault shows at the first exchange that meets it.
            if (bridge.sends > sends)
                FUZZ_CHECK(!rbuf->conn->connected);
            return b;
        }
        FUZZ_CHECK(rbuf->conn->connected);
        int r = bridge.reads - reads, rel = bridge.releases - releases;
        FUZZ_CHECK(r <= 16);
        FUZZ_CHECK(rel == (r > 0 ? 1 : 0));
        // A miss whose release says the CPU is out of reach serves nothing.
        if (r > 0 && bridge.release_answer == 0) {
            FUZZ_CHECK(b == 0 && !rbuf->filled);
            return b;
        }
        FUZZ_CHECK(b == expected_byte(*memory, rbuf->endian, a));
        FUZZ_CHECK(rbuf->filled && a - ((uint32_t)rbuf->base - 32) < OCD_RBUF_SIZE);
        FUZZ_CHECK(rbuf->base % 4 == 0);
        return b;
    }

    // The pane's decoding loop: consecutive addresses from start, the first one afresh.
    void decode(uint32_t start, int count) {
        for (int i = 0; i < count; i++) {
            uint32_t a = start + (uint32_t)i;
            uint8_t b = get(a);
            disassemble_byte(rbuf, (char)b, (int)a, (int)(a - start));
            check_text(b);
        }
    }
};

} // namespace

// The connection's calls on its socket, answered by the fake bridge; any other descriptor
// goes to the system. A poll with nothing to answer returns at once, as a time-out.
extern "C" {
ssize_t __real_send(int fd, const void *bytes, size_t n, int flags);
ssize_t __real_recv(int fd, void *bytes, size_t n, int flags);
int __real_poll(struct pollfd *fds, nfds_t n, int timeout);

ssize_t __wrap_send(int fd, const void *bytes, size_t n, int flags) {
    if (fd != bridge.fd)
        return __real_send(fd, bytes, n, flags);
    FUZZ_CHECK(flags & MSG_NOSIGNAL);
    return bridge.Send(bytes, n);
}

ssize_t __wrap_recv(int fd, void *bytes, size_t n, int flags) {
    if (fd != bridge.fd)
        return __real_recv(fd, bytes, n, flags);
    return bridge.Receive(bytes, n);
}

int __wrap_poll(struct pollfd *fds, nfds_t n, int timeout) {
    if (n != 1 || fds[0].fd != bridge.fd)
        return __real_poll(fds, n, timeout);
    fds[0].revents = bridge.Events();
    return fds[0].revents ? 1 : 0;
}
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz_start_screen();
    pane = newwin(LINES - 7, OCD_PANE_WIDTH, 6, 0);
    FUZZ_CHECK(pane != nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzInput in(data, size);
    uint8_t flags = in.byte();
    uint8_t fault_after = in.byte();
    uint8_t release_answer = in.byte();
    Memory memory;
    memory.base = in.u32();
    memory.bytes = in.take(in.u16(), &memory.size);
    section *map = make_map(in);
    if (flags & 16) {
        section_delete(map);
        map = nullptr;
    }

    ocd_connection *conn = ocd_connection_new();
    FUZZ_CHECK(conn != nullptr);
    bridge = Bridge();
    bridge.fd = conn->sock;
    bridge.memory = &memory;
    bridge.release_answer = release_answer;
    bridge.fault = (Fault)((flags >> 2) & 3);
    bridge.fault_after = fault_after;
    conn->connected = 1;
    ocd_rbuf *rbuf = ocd_rbuf_new(conn);
    FUZZ_CHECK(rbuf != nullptr);
    static const int orders[4] = {1, 0, 2, 1};
    rbuf->endian = orders[flags & 3];
    rbuf->symbols = map;

    Session session{rbuf, &memory};
    uint32_t last = 0;
    int draws = 0;
    for (int op = 0; op < MAX_OPS && !in.empty(); op++) {
        switch (in.byte() % 7) {
        case 0: // a byte anywhere
            last = in.u32();
            session.get(last);
            break;
        case 1: // a byte near the last one, as scrolling reads
            last += (uint32_t)(int32_t)(int8_t)in.byte();
            session.get(last);
            break;
        case 2: // the window emptied
            ocd_rbuf_clear(rbuf);
            break;
        case 3: // the byte order changed, which always empties the window
            rbuf->endian = orders[in.byte() & 3];
            ocd_rbuf_clear(rbuf);
            break;
        case 4: { // a run decoded as the pane decodes it
            uint32_t start = in.u32();
            session.decode(start, in.byte() % 64);
            last = start;
            break;
        }
        case 5: { // the pane drawn with both marks somewhere
            uint32_t start = in.u32();
            rbuf->regfile.prevpc = (int32_t)(start + (uint32_t)(int8_t)in.byte());
            rbuf->regfile.r[7] = start + (uint32_t)(int8_t)in.byte();
            if (draws++ < MAX_DRAWS)
                draw_disassembly(pane, rbuf, (int32_t)start);
            last = start;
            break;
        }
        case 6: // a reconnect: the bridge healthy again and the window emptied
            bridge.fault = FAULT_NONE;
            bridge.faulted = false;
            bridge.pending.clear();
            bridge.answers.clear();
            conn->connected = 1;
            ocd_rbuf_clear(rbuf);
            break;
        }
    }

    ocd_rbuf_delete(rbuf);
    ocd_connection_delete(conn);
    bridge.fd = -1;
    FUZZ_CHECK(bridge.others == 0);
    FUZZ_CHECK(bridge.unaligned == 0);
    return 0;
}
