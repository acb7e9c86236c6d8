// The bridge protocol served over TCP from a BridgeCpu: one debugger at a time, the
// commands taken in the order they arrive, and a run carried out in slices between looks
// at the socket so that a stop or a status poll is answered while the CPU runs.
#include "tools/bridge_server.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "debugger/krvocd_connection.h"

namespace {

// Bytes of the message whose header starts at m: the header, then 4 or 8 parameter bytes
// as its second byte announces; any other count sends the header alone.
size_t message_length(const uint8_t *m) {
    return (m[1] == 4 || m[1] == 8) ? 4u + m[1] : 4u;
}

uint32_t be32(const uint8_t *p) {
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

bool send_all(int fd, const uint8_t *p, size_t n) {
    while (n > 0) {
        ssize_t sent = send(fd, p, n, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        p += sent;
        n -= (size_t)sent;
    }
    return true;
}

} // namespace

BridgeServer::BridgeServer(BridgeCpu &cpu_)
    : log(nullptr), cpu(cpu_), listenfd(-1), port(0), client(-1), running(false),
      atbreak(false), selfhalt(false), hasbreak(false), breakpoint(0), input{}, inputlen(0) {}

BridgeServer::~BridgeServer() {
    if (client >= 0)
        close(client);
    if (listenfd >= 0)
        close(listenfd);
}

bool BridgeServer::Listen(int wanted) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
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
    // A debugger that comes while another is served waits in the backlog.
    if (bind(fd, (sockaddr *)&addr, sizeof addr) < 0 || listen(fd, 4) < 0 ||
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
        pollfd p;
        p.fd = client >= 0 ? client : listenfd;
        p.events = POLLIN;
        p.revents = 0;
        int ready = poll(&p, 1, running ? 0 : (int)POLL_MS);
        if (ready > 0) {
            if (client < 0)
                Accept();
            else if (!Receive() || !HandleCommands())
                Drop();
        }
        if (running)
            RunSlice();
        fflush(stdout);
    }
}

void BridgeServer::Accept() {
    int fd = accept(listenfd, nullptr, nullptr);
    if (fd < 0)
        return;
    // Answers go out at once: the debugger waits for each before it sends the next command.
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    client = fd;
    inputlen = 0;
    if (log) {
        fprintf(log, "krvbridge-sim: debugger connected\n");
        fflush(log);
    }
}

// The CPU keeps its state, and a run goes on, for the next debugger.
void BridgeServer::Drop() {
    close(client);
    client = -1;
    inputlen = 0;
    if (log) {
        fprintf(log, "krvbridge-sim: debugger gone\n");
        fflush(log);
    }
}

// Appends what the debugger sent; false when it closed the connection or it failed.
bool BridgeServer::Receive() {
    for (;;) {
        ssize_t got = recv(client, input + inputlen, sizeof input - inputlen, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        inputlen += (size_t)got;
        return true;
    }
}

// Carries out every complete message received so far, in order; a partial one waits for
// its remaining bytes. False when an answer cannot be sent.
bool BridgeServer::HandleCommands() {
    size_t at = 0;
    while (inputlen - at >= 4 && inputlen - at >= message_length(input + at)) {
        const uint8_t *m = input + at;
        uint32_t value = Execute(m);
        // As many answer bytes as the header announces, most significant first.
        uint8_t answer[255];
        int count = m[2];
        for (int i = 0; i < count; i++) {
            int shift = 8 * (count - 1 - i);
            answer[i] = shift < 32 ? (uint8_t)(value >> shift) : 0;
        }
        if (count > 0 && !send_all(client, answer, (size_t)count))
            return false;
        at += message_length(m);
    }
    memmove(input, input + at, inputlen - at);
    inputlen -= at;
    return true;
}

uint32_t BridgeServer::Execute(const uint8_t *m) {
    uint32_t param1 = message_length(m) >= 8 ? be32(m + 4) : 0;
    uint32_t param2 = message_length(m) >= 12 ? be32(m + 8) : 0;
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

// A run makes at least one step before it looks at the breakpoint, so that a run started
// at the breakpoint goes on to its next visit instead of stopping where it is.
void BridgeServer::RunSlice() {
    for (int i = 0; i < SLICE_STEPS; i++) {
        bool halted = cpu.Step();
        if (halted || (hasbreak && cpu.ReadRegister(7) == breakpoint)) {
            running = false;
            atbreak = true;
            selfhalt = halted;
            return;
        }
    }
}
