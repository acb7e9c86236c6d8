// The bridge protocol served over TCP from a BridgeCpu: one debugger at a time (a new one
// takes over from one that has gone quiet), the commands taken in the order they arrive,
// answers sent without ever waiting on the debugger, and a run carried out in slices
// between looks at the socket so that a stop or a status poll is answered while the CPU
// runs.
#include "tools/bridge_server.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "debugger/krvocd_connection.h"

namespace {

// Bytes of the message whose header starts at m, as its second byte announces them.
size_t message_length(const uint8_t *m) {
    return ocd_message_length(m[1]);
}

long long now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// A socket error that only means "not now".
bool transient(int err) {
    return err == EAGAIN || err == EWOULDBLOCK || err == EINTR;
}

const char *const GONE = "debugger gone";

} // namespace

BridgeServer::BridgeServer(BridgeCpu &cpu_)
    : takeover_ms(TAKEOVER_MS), log(nullptr), cpu(cpu_), listenfd(-1), port(0), client(-1),
      waiting(-1), quietsince(0), running(false), atbreak(false), selfhalt(false),
      hasbreak(false), breakpoint(0), input{}, inputlen(0), output{}, outputlen(0), outputsent(0) {}

BridgeServer::~BridgeServer() {
    if (client >= 0)
        close(client);
    if (waiting >= 0)
        close(waiting);
    if (listenfd >= 0)
        close(listenfd);
}

bool BridgeServer::Listen(int wanted) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr;
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_port = htons((uint16_t)wanted);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The usual backlog, so that a burst of connections is taken at once rather than
    // after the clients' SYN retransmits.
    if (bind(fd, (sockaddr *)&addr, sizeof addr) < 0 || listen(fd, SOMAXCONN) < 0 ||
        getsockname(fd, (sockaddr *)&addr, &len) < 0) {
        int saved = errno;
        close(fd);
        errno = saved;
        return false;
    }
    listenfd = fd;
    port = ntohs(addr.sin_port);
    return true;
}

void BridgeServer::Serve(const std::atomic<bool> &stop) {
    while (!stop && listenfd >= 0) {
        pollfd p[2];
        p[0].fd = listenfd;
        p[0].events = POLLIN;
        p[0].revents = 0;
        p[1].fd = client;
        p[1].events = (short)(POLLIN | (outputsent < outputlen ? POLLOUT : 0));
        p[1].revents = 0;
        nfds_t count = client >= 0 ? 2 : 1;
        if (poll(p, count, running ? 0 : (int)POLL_MS) > 0) {
            if (p[0].revents)
                Arrive();
            short events = count == 2 ? p[1].revents : 0;
            const char *why = nullptr;
            if (events & (POLLIN | POLLHUP | POLLERR))
                why = Receive() ? HandleCommands() : GONE;
            if (!why && events && !Flush())
                why = GONE;
            if (why)
                Drop(why);
        }
        if (waiting >= 0 && (client < 0 || now_ms() - quietsince >= takeover_ms))
            TakeOver();
        if (running)
            RunSlice();
    }
}

// Takes every pending connection; each one replaces the one waiting before it.
void BridgeServer::Arrive() {
    for (;;) {
        int fd = accept4(listenfd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return;
        // Answers go out at once: the debugger waits for each before it sends the next.
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (waiting >= 0)
            close(waiting);
        waiting = fd;
    }
}

// The waiting debugger becomes the one served. One that has already hung up or failed is
// let go instead, and the served one keeps the bridge: a port probe, and also a debugger
// that gave up waiting after sending its first command, whose unread bytes would hide
// the hang-up from a look at the data alone, and which must not be carried out.
void BridgeServer::TakeOver() {
    int fd = waiting;
    waiting = -1;
    pollfd p = {fd, POLLRDHUP, 0};
    if (poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL))) {
        close(fd);
        return;
    }
    if (client >= 0)
        Drop("debugger idle, a new one takes over");
    client = fd;
    quietsince = now_ms();
    Say("debugger connected");
}

// The CPU keeps its state, and a run goes on, for the next debugger.
void BridgeServer::Drop(const char *why) {
    close(client);
    client = -1;
    inputlen = 0;
    outputlen = outputsent = 0;
    Say(why);
}

void BridgeServer::Say(const char *text) {
    if (log) {
        cpu.StartMessageLine(log);
        fprintf(log, "krvbridge-sim: %s\n", text);
        fflush(log);
    }
}

// Appends what the debugger sent; false when it closed the connection or it failed.
bool BridgeServer::Receive() {
    ssize_t got = recv(client, input + inputlen, sizeof input - inputlen, 0);
    if (got < 0)
        return transient(errno);
    if (got == 0)
        return false;
    inputlen += (size_t)got;
    return true;
}

// Sends what it can of the answers waiting; false when the connection has failed. The
// unsent ones stay where they are, so that a debugger that takes a byte at a time costs no
// move of the backlog per byte (behind 61,200 answer bytes: 0.5 ms of serving instead of
// 28 ms, measured on the fuzz harness's input).
bool BridgeServer::Flush() {
    while (outputsent < outputlen) {
        ssize_t sent = send(client, output + outputsent, outputlen - outputsent, MSG_NOSIGNAL);
        if (sent < 0)
            return transient(errno);
        outputsent += (size_t)sent;
    }
    outputsent = outputlen = 0;
    return true;
}

// Room for count more answer bytes in the backlog, after moving the unsent ones to its
// start and sending what can be sent; false when there is none.
bool BridgeServer::MakeRoom(size_t count) {
    if (outputlen + count <= sizeof output)
        return true;
    memmove(output, output + outputsent, outputlen - outputsent);
    outputlen -= outputsent;
    outputsent = 0;
    return outputlen + count <= sizeof output;
}

// Carries out every complete message received so far, in order; a partial one waits for
// its remaining bytes. Null, or why the debugger is to be dropped: a message whose answer
// finds the backlog full even after a send is not carried out.
const char *BridgeServer::HandleCommands() {
    size_t at = 0;
    const char *why = nullptr;
    while (inputlen - at >= OCD_HEADER_SIZE && inputlen - at >= message_length(input + at)) {
        const uint8_t *m = input + at;
        size_t count = m[2];
        if (!MakeRoom(count)) {
            if (!Flush())
                why = GONE;
            else if (!MakeRoom(count))
                why = "debugger dropped: it does not read its answers";
            if (why)
                break;
        }
        uint32_t value = Execute(m);
        // As many answer bytes as the header announces, most significant first.
        for (size_t i = 0; i < count; i++) {
            size_t shift = 8 * (count - 1 - i);
            output[outputlen++] = shift < 32 ? (uint8_t)(value >> shift) : 0;
        }
        at += message_length(m);
        quietsince = now_ms();
    }
    memmove(input, input + at, inputlen - at);
    inputlen -= at;
    return why;
}

uint32_t BridgeServer::Execute(const uint8_t *m) {
    uint32_t param1 = message_length(m) >= 8 ? ocd_get_be32(m + 4) : 0;
    uint32_t param2 = message_length(m) >= 12 ? ocd_get_be32(m + 8) : 0;
    switch (m[0]) {
    case OCD_RUN: // run from the current PC
        running = true;
        atbreak = false;
        return 0;
    case OCD_STEP: // one instruction
        atbreak = false;
        cpu.Step();
        return 0;
    case OCD_READREG: // a register, or the status word
        if (m[3] == 9)
            return cpu.ReadRegister(9) | RunEnd();
        return m[3] < 9 ? cpu.ReadRegister(m[3]) : 0;
    case OCD_READWORD: // a memory word
        return cpu.ReadWord(param1);
    case OCD_WRITEWORD: // store a memory word
        cpu.WriteWord(param1, param2);
        return 0;
    case OCD_SETBREAK: // the breakpoint
        breakpoint = param1;
        hasbreak = true;
        return 0;
    case OCD_STOP: // stop a run; status bit 7 keeps telling how the last run ended
        running = false;
        return 0;
    case OCD_RELEASE: // end of a group: the simulated CPU is always reachable
        return 1;
    default: // unknown: no effect, answered with zeros
        return 0;
    }
}

// The status bits of how the last run ended: bit 7 at the breakpoint or by a halt, as
// the debugger knows it, and bit 6 as well when the program halted itself.
uint32_t BridgeServer::RunEnd() const {
    if (!atbreak)
        return 0;
    return OCD_STATUS_BREAK | (selfhalt ? OCD_STATUS_HALT : 0);
}

BridgeCpu::SliceEnd BridgeCpu::Run(uint32_t count, const uint32_t *stopat) {
    for (uint32_t i = 0; i < count || i == 0; i++) {
        if (Step())
            return SLICE_HALTED;
        if (stopat && ReadRegister(7) == *stopat)
            return SLICE_AT_STOP;
    }
    return SLICE_DONE;
}

// A run makes at least one step before it looks at the breakpoint, so that a run started
// at the breakpoint goes on to its next visit instead of stopping where it is. The CPU
// stops before it executes the byte at the breakpoint.
void BridgeServer::RunSlice() {
    switch (cpu.Run(SLICE_STEPS, hasbreak ? &breakpoint : nullptr)) {
    case BridgeCpu::SLICE_DONE: // the run goes on after a look at the socket
        return;
    case BridgeCpu::SLICE_AT_STOP: // at the breakpoint
        running = false;
        atbreak = true;
        selfhalt = false;
        return;
    case BridgeCpu::SLICE_HALTED: // the program halted itself with cond NEX
        running = false;
        atbreak = true;
        selfhalt = true;
        return;
    }
}
