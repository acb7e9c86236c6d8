// Fuzz harness of the bridge simulator's server: byte streams from debuggers, split at
// arbitrary points, against the simulated CPU (the emulator's engine over a small image).
// The server's socket calls are answered by the harness at link time (accept4, recv, send
// and poll are wrapped): each of the server's polls carries out one step of a script, so
// debuggers connect, send chunks, stop reading, hang up or fail exactly where the input
// says, and no step waits.
//
// Input: a flags byte (bit 0: a new debugger takes over at once, else only once the one
// served is gone; bits 1-2 the RAM size), the image's length and bytes, then a script
// until the input ends. Each step is a byte whose low three bits choose the action and
// whose high bits choose the debugger it concerns: a chunk of bytes (three kinds in eight),
// a new connection, a hang-up, how much of each send the debugger takes (nothing, one
// byte, five, all), an interrupted poll or receive or a failed receive or send, or a pass
// in which nothing happens.
//
// Every debugger must receive exactly the answers of the complete commands it sent, in
// order, each as long as announced, with zeros before its last four bytes. Until the first
// run (whose length depends on how often the server looks at its socket) every value must
// equal that of a second CPU that carries out the same commands; afterwards the release
// answers 1, unknown commands and registers past 9 answer 0, and status bit 6 comes only
// with bit 7. A debugger is closed only when it hung up or failed, when a newer one arrived
// (the one served is kept unless new ones take over at once), or when it left a full
// backlog unread; and while the one served stands, no waiting one is read.
#include <errno.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <deque>
#include <memory>
#include <vector>

#include "debugger/krvocd_connection.h"
#include "emulator/debug.h"
#include "emulator/memory.h"
#include "fuzz/fuzz_input.h"
#include "tools/bridge_server.h"
#include "tools/engine_cpu.h"

namespace {

const int MAX_DEBUGGERS = 16;
const size_t MAX_IMAGE = 2048;
const size_t MAX_CHUNK = 64;
const int32_t ramsizes[4] = {256, 4096, 65536, 4096};
const int takes[4] = {0, 1, 5, -1}; // bytes a debugger takes per send; -1 all
const long MAX_STEPS = 32768;       // steps of the server's CPU per input: a run spans passes

// An answer the debugger waits for: `known` marks the bits of its value that are certain.
struct Answer {
    size_t count;
    uint32_t value;
    uint32_t known;
    bool status; // a status word: bit 6 only with bit 7
};

struct Debugger {
    bool gone = false;   // the server has closed its end
    int fd = -1;         // the server's end
    int peer = -1;       // the harness's end, where the server's close shows
    std::deque<std::vector<uint8_t>> chunks; // sent, not yet received by the server
    bool hungup = false; // closed by the debugger: after its chunks the server sees the end
    bool failed = false; // a receive or send on it failed
    int take = -1;       // bytes it takes of each send, -1 all
    std::vector<uint8_t> partial; // received bytes of a command not yet complete
    std::deque<Answer> answers;
    std::vector<uint8_t> got; // bytes of the first answer received so far
    size_t outstanding = 0;   // answer bytes due and not yet received
};

// The server's CPU, whose runs halt once an input has spent its steps: the engine's own
// loop is the emulator harness's field, and a run that goes on for ever would cost a full
// slice on every pass of the script.
class BoundedCpu final : public BridgeCpu {
public:
    BoundedCpu(BridgeCpu &cpu_, long steps) : cpu(cpu_), left(steps) {}
    bool Step() override { return cpu.Step() || --left <= 0; }
    uint32_t ReadRegister(int n) override { return cpu.ReadRegister(n); }
    uint32_t ReadWord(uint32_t address) override { return cpu.ReadWord(address); }
    void WriteWord(uint32_t address, uint32_t value) override { cpu.WriteWord(address, value); }

private:
    BridgeCpu &cpu;
    long left;
};

enum Fault { FAULT_NONE, FAULT_POLL_EINTR, FAULT_RECV_EINTR, FAULT_RECV_RESET, FAULT_SEND_RESET };

struct Harness {
    int listenfd = -1;
    bool at_once = false;
    FuzzInput *script = nullptr;
    Debugger debuggers[MAX_DEBUGGERS];
    int count = 0;     // debuggers that have connected
    int accepted = 0;  // of them, the ones the server has accepted
    int served = -1;   // the one the server last read
    bool synced = true; // the second CPU is in step with the server's
    EngineCpu *reference = nullptr;
    Fault fault = FAULT_NONE;
    int faulted = -1; // the debugger of a receive or send fault

    Debugger *find(int fd) {
        for (int i = 0; i < accepted; i++)
            if (!debuggers[i].gone && debuggers[i].fd == fd)
                return &debuggers[i];
        return nullptr;
    }
    int index(const Debugger *d) const { return (int)(d - debuggers); }

    // Notes every debugger the server has closed since the last look, and why it may have.
    void look_for_closes() {
        for (int i = 0; i < accepted; i++) {
            Debugger &d = debuggers[i];
            if (d.gone)
                continue;
            uint8_t b;
            if (recv(d.peer, &b, 1, MSG_PEEK | MSG_DONTWAIT) != 0)
                continue;
            bool newer = accepted > i + 1 && (at_once || i != served);
            bool backlog = d.outstanding > BridgeServer::BACKLOG_BYTES;
            FUZZ_CHECK(d.hungup || d.failed || newer || backlog);
            // Commands received but not carried out would put the second CPU out of step.
            if (!d.answers.empty())
                synced = false;
            d.gone = true;
            close(d.peer);
            if (i == served)
                served = -1;
        }
    }

    // What the server must answer to the message m, carried out on the second CPU.
    Answer model(const uint8_t *m) {
        uint32_t p1 = (m[1] == 4 || m[1] == 8)
                          ? (uint32_t)m[4] << 24 | m[5] << 16 | m[6] << 8 | m[7]
                          : 0;
        uint32_t p2 = m[1] == 8 ? (uint32_t)m[8] << 24 | m[9] << 16 | m[10] << 8 | m[11] : 0;
        Answer a = {m[2], 0, 0xffffffffu, false};
        switch (m[0]) {
        case OCD_RUN:
            synced = false;
            break;
        case OCD_STEP:
            if (synced)
                reference->Step();
            break;
        case OCD_READREG:
            if (m[3] == 9) {
                a.status = true;
                if (synced)
                    a.value = reference->ReadRegister(9);
                else
                    a.known = ~(uint32_t)(OCD_STATUS_BREAK | OCD_STATUS_HALT | 0x0f);
            } else if (m[3] < 9) {
                if (synced)
                    a.value = reference->ReadRegister(m[3]);
                else
                    a.known = 0;
            }
            break;
        case OCD_READWORD:
            if (synced)
                a.value = reference->ReadWord(p1);
            else
                a.known = 0;
            break;
        case OCD_WRITEWORD:
            if (synced)
                reference->WriteWord(p1, p2);
            break;
        case OCD_RELEASE:
            a.value = 1;
            break;
        }
        return a;
    }

    // Bytes the server received from d: its complete commands fall due.
    void received(Debugger &d, const uint8_t *bytes, size_t n) {
        d.partial.insert(d.partial.end(), bytes, bytes + n);
        size_t at = 0;
        for (;;) {
            size_t left = d.partial.size() - at;
            if (left < 4)
                break;
            const uint8_t *m = d.partial.data() + at;
            size_t length = (m[1] == 4 || m[1] == 8) ? 4u + m[1] : 4u;
            if (left < length)
                break;
            Answer a = model(m);
            if (a.count > 0) {
                d.answers.push_back(a);
                d.outstanding += a.count;
            }
            at += length;
        }
        d.partial.erase(d.partial.begin(), d.partial.begin() + (long)at);
    }

    // Bytes the server sent to d, held against the answers due.
    void answered(Debugger &d, const uint8_t *bytes, size_t n) {
        for (size_t i = 0; i < n; i++) {
            FUZZ_CHECK(!d.answers.empty());
            const Answer &a = d.answers.front();
            d.got.push_back(bytes[i]);
            if (d.got.size() < a.count)
                continue;
            uint32_t value = 0;
            for (size_t k = 0; k < a.count; k++) {
                if (k + 4 < a.count)
                    FUZZ_CHECK(d.got[k] == 0);
                value = value << 8 | d.got[k];
            }
            // A short answer carries the value's low bytes.
            uint32_t mask = a.count >= 4 ? 0xffffffffu : (1u << (8 * a.count)) - 1;
            FUZZ_CHECK(((value ^ a.value) & a.known & mask) == 0);
            if (a.status && (value & OCD_STATUS_HALT))
                FUZZ_CHECK(value & OCD_STATUS_BREAK);
            d.outstanding -= a.count;
            d.got.clear();
            d.answers.pop_front();
        }
    }

    Debugger *pick(uint8_t op) {
        return count > 0 ? &debuggers[(op >> 3) % count] : nullptr;
    }

    // One step of the script.
    void step() {
        uint8_t op = script->byte();
        Debugger *d = pick(op);
        switch (op & 7) {
        case 0:
        case 1:
        case 2: { // a chunk
            size_t n;
            const uint8_t *bytes = script->take(1 + script->byte() % MAX_CHUNK, &n);
            if (d && !d->hungup && n > 0)
                d->chunks.emplace_back(bytes, bytes + n);
            break;
        }
        case 3: // a new connection
            if (count < MAX_DEBUGGERS)
                count++;
            break;
        case 4: // a hang-up
            if (d)
                d->hungup = true;
            break;
        case 5: // how much of each send it takes
            if (d)
                d->take = takes[script->byte() & 3];
            break;
        case 6: // a fault
            fault = (Fault)(1 + script->byte() % 4);
            faulted = d ? index(d) : -1;
            break;
        case 7: // a pass with nothing new
            break;
        }
    }
};

Harness h;
std::atomic<bool> script_done(false);

} // namespace

extern "C" {
int __real_listen(int fd, int backlog);
int __real_accept4(int fd, struct sockaddr *addr, socklen_t *len, int flags);
ssize_t __real_recv(int fd, void *bytes, size_t n, int flags);
ssize_t __real_send(int fd, const void *bytes, size_t n, int flags);
int __real_poll(struct pollfd *fds, nfds_t n, int timeout);

// The server's listening socket is real, but no connection ever reaches it: the harness
// hands out its own debuggers in accept4.
int __wrap_listen(int fd, int backlog) {
    h.listenfd = fd;
    return __real_listen(fd, backlog);
}

// The next debugger that connected, on one end of a socket pair; the other end shows the
// harness when the server closes it.
int __wrap_accept4(int fd, struct sockaddr *addr, socklen_t *len, int flags) {
    if (fd != h.listenfd)
        return __real_accept4(fd, addr, len, flags);
    h.look_for_closes(); // before a descriptor the server closed is handed out again
    if (h.accepted == h.count) {
        errno = EAGAIN;
        return -1;
    }
    int pair[2];
    FUZZ_CHECK(socketpair(AF_UNIX, SOCK_STREAM | flags, 0, pair) == 0);
    Debugger &d = h.debuggers[h.accepted++];
    d.fd = pair[0];
    d.peer = pair[1];
    return d.fd;
}

ssize_t __wrap_recv(int fd, void *bytes, size_t n, int flags) {
    Debugger *d = h.find(fd);
    if (!d)
        return __real_recv(fd, bytes, n, flags);
    bool peek = flags & MSG_PEEK;
    if (!peek && h.fault != FAULT_NONE && h.faulted == h.index(d) &&
        (h.fault == FAULT_RECV_EINTR || h.fault == FAULT_RECV_RESET)) {
        errno = h.fault == FAULT_RECV_EINTR ? EINTR : ECONNRESET;
        d->failed = d->failed || h.fault == FAULT_RECV_RESET;
        h.fault = FAULT_NONE;
        return -1;
    }
    if (!peek) {
        // In the mode without takeover no waiting debugger is read while the one served
        // stands.
        if (!h.at_once && h.served >= 0 && h.served != h.index(d))
            FUZZ_CHECK(h.debuggers[h.served].gone);
        h.served = h.index(d);
    }
    if (d->chunks.empty()) {
        if (d->failed) {
            errno = ECONNRESET;
            return -1;
        }
        if (d->hungup)
            return 0;
        errno = EAGAIN;
        return -1;
    }
    std::vector<uint8_t> &chunk = d->chunks.front();
    size_t k = peek ? 1 : std::min(n, chunk.size());
    if (n == 0)
        return 0;
    memcpy(bytes, chunk.data(), k);
    if (!peek) {
        h.received(*d, chunk.data(), k);
        chunk.erase(chunk.begin(), chunk.begin() + (long)k);
        if (chunk.empty())
            d->chunks.pop_front();
    }
    return (ssize_t)k;
}

ssize_t __wrap_send(int fd, const void *bytes, size_t n, int flags) {
    Debugger *d = h.find(fd);
    if (!d)
        return __real_send(fd, bytes, n, flags);
    FUZZ_CHECK(flags & MSG_NOSIGNAL);
    if (h.fault == FAULT_SEND_RESET && h.faulted == h.index(d)) {
        h.fault = FAULT_NONE;
        d->failed = true;
    }
    if (d->failed || d->hungup) {
        errno = EPIPE;
        return -1;
    }
    if (d->take == 0) {
        errno = EAGAIN;
        return -1;
    }
    size_t k = d->take < 0 ? n : std::min(n, (size_t)d->take);
    h.answered(*d, (const uint8_t *)bytes, k);
    return (ssize_t)k;
}

// The server's poll: one step of the script, then what is ready. Any other poll (the
// engine's look at standard input for the UART) goes to the system.
int __wrap_poll(struct pollfd *fds, nfds_t n, int timeout) {
    if (n < 1 || fds[0].fd != h.listenfd)
        return __real_poll(fds, n, timeout);
    h.look_for_closes();
    if (h.script->empty()) {
        script_done = true;
        return 0;
    }
    h.step();
    if (h.fault == FAULT_POLL_EINTR) {
        h.fault = FAULT_NONE;
        errno = EINTR;
        return -1;
    }
    int ready = 0;
    for (nfds_t i = 0; i < n; i++) {
        fds[i].revents = 0;
        if (fds[i].fd == h.listenfd) {
            if (h.accepted < h.count)
                fds[i].revents = POLLIN;
        } else if (Debugger *d = h.find(fds[i].fd)) {
            if (!d->chunks.empty() || d->hungup || d->failed)
                fds[i].revents |= POLLIN;
            if ((fds[i].events & POLLOUT) && d->take != 0)
                fds[i].revents |= POLLOUT;
        }
        ready += fds[i].revents != 0;
    }
    return ready;
}
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "r", stdin))
        fuzz_fail("/dev/null for the standard streams", __FILE__, __LINE__);
    Debug.SetLogFile("/dev/null");
    Debug.SetLevel((DebugLevel)0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzInput in(data, size);
    uint8_t flags = in.byte();
    size_t count;
    const uint8_t *image = in.take(in.u16() % (MAX_IMAGE + 1), &count);
    int32_t ramsize = ramsizes[(flags >> 1) & 3];

    KorvaneProgram program(image, count, ramsize);
    KorvaneProgram second(image, count, ramsize);
    EngineCpu engine(program);
    BoundedCpu cpu(engine, MAX_STEPS);
    EngineCpu reference(second);
    h = Harness();
    h.at_once = flags & 1;
    h.script = &in;
    h.reference = &reference;
    script_done = false;
    std::unique_ptr<BridgeServer> server(new BridgeServer(cpu));
    FUZZ_CHECK(server->Listen(0));
    FUZZ_CHECK(h.listenfd >= 0);
    server->takeover_ms = h.at_once ? 0 : INT_MAX;
    server->Serve(script_done);
    server.reset();
    for (int i = 0; i < h.accepted; i++)
        if (!h.debuggers[i].gone)
            close(h.debuggers[i].peer);
    h.listenfd = -1;
    return 0;
}
