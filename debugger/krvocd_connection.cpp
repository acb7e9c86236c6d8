// The bridge link: connecting, the command exchange, the release and the upload.
// An exchange never prints and never exits; it keeps the link state in the record and
// the main loop decides what to show.
#include "debugger/krvocd_connection.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include "objlib/krvutil.h"

namespace {

// Words an upload writes between two answered reads: the bridge's backlog of writes stays
// small enough to be worked off within one answer's time bound.
const uint32_t UPLOAD_GROUP = 256;

const char *const lost_closed = "Bridge closed the link";
const char *const lost_reset = "Bridge reset the link";
const char *const lost_silent = "Bridge did not answer";
const char *const lost_send = "Send to the bridge failed";
const char *const lost_receive = "Receive from bridge failed";
const char *const lost_unasked = "Bridge sent unasked bytes";

} // namespace

ocd_connection *ocd_connection_new(void) {
    ocd_connection *conn = (ocd_connection *)calloc(1, sizeof(ocd_connection));
    if (!conn)
        return nullptr;
    conn->sock = -1;
    conn->connected = 0;
    conn->timeout_ms = OCD_TIMEOUT_MS;
    conn->lost = nullptr;
    conn->sock = socket(AF_INET, SOCK_STREAM, 0);
    if (conn->sock < 0) {
        free(conn);
        return nullptr;
    }
    return conn;
}

// The socket is closed whenever there is one, so a broken link leaks no descriptor.
void ocd_connection_delete(ocd_connection *conn) {
    if (!conn)
        return;
    if (conn->sock >= 0)
        close(conn->sock);
    free(conn);
}

// A step followed at once by a register read must not wait for a delayed
// acknowledgement, and a bridge that stops reading must not block a send for ever.
static void set_socket_options(ocd_connection *conn) {
    int one = 1;
    setsockopt(conn->sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    struct timeval tv;
    tv.tv_sec = conn->timeout_ms / 1000;
    tv.tv_usec = (conn->timeout_ms % 1000) * 1000;
    setsockopt(conn->sock, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

static int wait_readable(int sock, int ms) {
    struct pollfd pfd;
    pfd.fd = sock;
    pfd.events = POLLIN;
    pfd.revents = 0;
    return poll(&pfd, 1, ms);
}

const char *ocd_connect(ocd_connection *conn, const char *host, int port) {
    if (!conn)
        return "Internal error";
    conn->connected = 0;
    if (conn->sock >= 0)
        close(conn->sock);
    conn->sock = socket(AF_INET, SOCK_STREAM, 0);
    if (conn->sock < 0)
        return "Can't create new socket";
    set_socket_options(conn);

    memset(&conn->addr, 0, sizeof conn->addr);
    conn->addr.sin_family = AF_INET;
    conn->addr.sin_port = htons((uint16_t)port);
    if (!host || inet_pton(AF_INET, host, &conn->addr.sin_addr) != 1)
        return "Invalid address / Address not supported";

    if (connect(conn->sock, (struct sockaddr *)&conn->addr, sizeof conn->addr) < 0)
        return "Can't connect to JTAG bridge";
    conn->connected = 1;
    conn->lost = nullptr;
    // A bridge that greets with bytes of its own is caught by the first command's check;
    // the bytes are given a moment to arrive (the wait ends as soon as they do).
    wait_readable(conn->sock, OCD_GREETING_MS);
    return nullptr;
}

// The link is gone: later exchanges fail at once instead of waiting again, and an answer
// that arrives late can never be taken for the answer of a later command.
static void link_lost(ocd_connection *conn, const char *why) {
    if (conn->connected)
        conn->lost = why;
    conn->connected = 0;
    if (conn->sock >= 0)
        shutdown(conn->sock, SHUT_RDWR);
}

static const char *receive_failure(int error) {
    return error == ECONNRESET ? lost_reset : lost_receive;
}

static long long now_ms(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// Nothing may be waiting before a command is sent: bytes there were never asked for, and
// taken as answers they would shift every later value. They are dropped with the link.
static bool unasked_bytes(ocd_connection *conn) {
    if (wait_readable(conn->sock, 0) <= 0)
        return false;
    uint8_t junk[64];
    ssize_t got = recv(conn->sock, junk, sizeof junk, MSG_DONTWAIT);
    if (got > 0)
        link_lost(conn, lost_unasked);
    else if (got == 0)
        link_lost(conn, lost_closed);
    else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
        link_lost(conn, receive_failure(errno));
    return !conn->connected;
}

// Receives one answer byte into cmdbuf[0] before the answer's deadline; false, with the
// link lost, when none came.
static bool receive_byte(ocd_connection *conn, long long deadline) {
    for (;;) {
        long long left = deadline - now_ms();
        int ready = wait_readable(conn->sock, left > 0 ? (int)left : 0);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0) {
            link_lost(conn, lost_silent);
            return false;
        }
        ssize_t got = recv(conn->sock, conn->cmdbuf, 1, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got == 1)
            return true;
        link_lost(conn, got == 0 ? lost_closed : receive_failure(errno));
        return false;
    }
}

static bool send_message(ocd_connection *conn, size_t length) {
    for (;;) {
        ssize_t sent = send(conn->sock, conn->cmdbuf, length, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent == (ssize_t)length)
            return true;
        link_lost(conn, sent < 0 && errno == ECONNRESET ? lost_reset : lost_send);
        return false;
    }
}

uint32_t ocd_command(ocd_connection *conn, int code, int paramcount, int answercount,
                     int argbyte, uint32_t param1, uint32_t param2) {
    if (!conn || !conn->connected || conn->sock < 0)
        return 0;
    if (unasked_bytes(conn))
        return 0;
    conn->cmdbuf[0] = (uint8_t)code;
    conn->cmdbuf[1] = (uint8_t)paramcount;
    conn->cmdbuf[2] = (uint8_t)answercount;
    conn->cmdbuf[3] = (uint8_t)argbyte;
    size_t length = ocd_message_length(paramcount);
    if (length >= 8)
        ocd_put_be32(conn->cmdbuf + 4, param1);
    if (length >= 12)
        ocd_put_be32(conn->cmdbuf + 8, param2);
    if (!send_message(conn, length))
        return 0;

    // The bound is on the whole answer, so a bridge that trickles its bytes is caught too.
    long long deadline = now_ms() + conn->timeout_ms;
    uint32_t value = 0;
    for (int i = 0; i < answercount; i++) {
        if (!receive_byte(conn, deadline))
            return 0;
        value = (value << 8) | conn->cmdbuf[0];
    }
    return value;
}

void ocd_release(ocd_connection *conn) {
    if (!conn)
        return;
    conn->cpuconnected = (int)ocd_command(conn, OCD_RELEASE, 0, 1, 0, 0, 0);
}

// An exchange with the counts of the command's row in the table.
static uint32_t exchange(ocd_connection *conn, int code, int argbyte, uint32_t param1,
                         uint32_t param2) {
    const ocd_command_def *c = ocd_command_find(code);
    return ocd_command(conn, code, c->paramcount, c->answercount, argbyte, param1, param2);
}

uint32_t ocd_readreg(ocd_connection *conn, int n) {
    return exchange(conn, OCD_READREG, n, 0, 0);
}

uint32_t ocd_readword(ocd_connection *conn, uint32_t address) {
    return exchange(conn, OCD_READWORD, 0, address, 0);
}

void ocd_writeword(ocd_connection *conn, uint32_t address, uint32_t value) {
    exchange(conn, OCD_WRITEWORD, 0, address, value);
}

void ocd_setbreak(ocd_connection *conn, uint32_t address) {
    exchange(conn, OCD_SETBREAK, 0, address, 0);
}

void ocd_step(ocd_connection *conn) {
    exchange(conn, OCD_STEP, 0, 0, 0);
}

void ocd_run(ocd_connection *conn) {
    exchange(conn, OCD_RUN, 0, 0, 0);
}

void ocd_stop(ocd_connection *conn) {
    exchange(conn, OCD_STOP, 0, 0, 0);
}

bool ocd_linkup(const ocd_connection *conn) {
    return conn && conn->connected && conn->cpuconnected;
}

// The whole file must fit between the address and the end of the address space; it is
// measured again while it is read, in case it grows. A file refused before anything is
// written gets no release, like one that cannot be opened.
int ocd_uploadfile(ocd_connection *conn, const char *filename, uint32_t address) {
    ocd_stop(conn);
    const char *why;
    FILE *file = filename ? open_regular(filename, &why) : nullptr;
    if (!file)
        return 0;
    const uint64_t room = ((uint64_t)1 << 32) - address;
    struct stat st;
    if (fstat(fileno(file), &st) != 0 || (uint64_t)st.st_size > room) {
        fclose(file);
        return 0;
    }
    uint64_t sent = 0;
    uint32_t words = 0;
    bool fits = true;
    while (conn && conn->connected) {
        uint8_t bytes[4] = {0, 0, 0, 0};
        size_t got = fread(bytes, 1, 4, file);
        if (got > 0) {
            if (sent + got > room) {
                fits = false;
                break;
            }
            uint32_t word = (uint32_t)bytes[0] | (uint32_t)bytes[1] << 8 |
                            (uint32_t)bytes[2] << 16 | (uint32_t)bytes[3] << 24;
            // The last word of a file that ends inside it keeps what memory holds beyond
            // the file's end, so that an upload changes no byte but its own.
            if (got < 4) {
                uint32_t kept = ocd_readword(conn, address + (uint32_t)sent);
                if (!conn->connected)
                    break;
                uint32_t mask = (1u << (8 * got)) - 1;
                word = (word & mask) | (kept & ~mask);
            }
            ocd_writeword(conn, address + (uint32_t)sent, word);
            sent += got;
            if (++words % UPLOAD_GROUP == 0)
                ocd_readword(conn, address + (uint32_t)sent - 4);
        }
        if (got < 4)
            break;
    }
    bool unreadable = ferror(file) != 0;
    fclose(file);
    if (!conn || !conn->connected)
        return 0;
    ocd_readword(conn, 0);
    ocd_release(conn);
    return fits && !unreadable && ocd_linkup(conn) ? 1 : 0;
}
