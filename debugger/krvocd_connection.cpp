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
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

ocd_connection *ocd_connection_new(void) {
    ocd_connection *conn = (ocd_connection *)calloc(1, sizeof(ocd_connection));
    if (!conn)
        return nullptr;
    conn->sock = -1;
    conn->connected = 0;
    conn->timeout_ms = OCD_TIMEOUT_MS;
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
    return nullptr;
}

// The link is gone: later exchanges fail at once instead of waiting again, and an answer
// that arrives late can never be taken for the answer of a later command.
static void link_lost(ocd_connection *conn) {
    conn->connected = 0;
    if (conn->sock >= 0)
        shutdown(conn->sock, SHUT_RDWR);
}

static long long now_ms(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// Receives one answer byte into cmdbuf[0] within the time bound; 0 when none came.
// Without a socket (a reconnect could not open one) there is nothing to wait for.
static int receive_byte(ocd_connection *conn) {
    if (conn->sock < 0)
        return 0;
    long long deadline = now_ms() + conn->timeout_ms;
    for (;;) {
        long long left = deadline - now_ms();
        if (left < 0)
            left = 0;
        struct pollfd pfd;
        pfd.fd = conn->sock;
        pfd.events = POLLIN;
        pfd.revents = 0;
        int ready = poll(&pfd, 1, (int)left);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return 0;
        ssize_t got = recv(conn->sock, conn->cmdbuf, 1, 0);
        if (got < 0 && errno == EINTR)
            continue;
        return got == 1;
    }
}

static int send_message(ocd_connection *conn, size_t length) {
    for (;;) {
        ssize_t sent = send(conn->sock, conn->cmdbuf, length, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        return sent == (ssize_t)length;
    }
}

static void put_be32(uint8_t *p, uint32_t v) {
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}

uint32_t ocd_command(ocd_connection *conn, int code, int paramcount, int answercount,
                     int argbyte, uint32_t param1, uint32_t param2) {
    if (!conn)
        return 0;
    conn->cmdbuf[0] = (uint8_t)code;
    conn->cmdbuf[1] = (uint8_t)paramcount;
    conn->cmdbuf[2] = (uint8_t)answercount;
    conn->cmdbuf[3] = (uint8_t)argbyte;
    size_t length = 4;
    if (paramcount == 4 || paramcount == 8) {
        put_be32(conn->cmdbuf + 4, param1);
        length = 8;
    }
    if (paramcount == 8) {
        put_be32(conn->cmdbuf + 8, param2);
        length = 12;
    }
    // A failed or short send breaks the link; the exchange goes on regardless and its
    // receives then fail at once.
    if (!send_message(conn, length))
        link_lost(conn);

    uint32_t value = 0;
    for (int i = 0; i < answercount; i++) {
        if (!receive_byte(conn)) {
            link_lost(conn);
            return 0;
        }
        value = (value << 8) | conn->cmdbuf[0];
    }
    return value;
}

void ocd_release(ocd_connection *conn) {
    if (!conn)
        return;
    conn->cpuconnected = (int)ocd_command(conn, OCD_RELEASE, 0, 1, 0, 0, 0);
}

// A file that opens but cannot be read (a directory) fails like one that cannot be
// opened; a read error after some words were sent still ends the group, and fails.
int ocd_uploadfile(ocd_connection *conn, const char *filename, uint32_t address) {
    ocd_command(conn, OCD_STOP, 0, 0, 0, 0, 0);
    FILE *file = filename ? fopen(filename, "rb") : nullptr;
    if (!file)
        return 0;
    bool sent = false;
    for (;;) {
        // Bytes beyond the end of the file in the last word are sent as zero.
        uint8_t bytes[4] = {0, 0, 0, 0};
        size_t got = fread(bytes, 1, 4, file);
        if (got > 0) {
            uint32_t word = (uint32_t)bytes[0] | (uint32_t)bytes[1] << 8 |
                            (uint32_t)bytes[2] << 16 | (uint32_t)bytes[3] << 24;
            ocd_command(conn, OCD_WRITEWORD, 8, 0, 0, address, word);
            address += (uint32_t)got;
            sent = true;
        }
        if (got < 4)
            break;
    }
    bool unreadable = ferror(file) != 0;
    fclose(file);
    if (unreadable && !sent)
        return 0;
    ocd_command(conn, OCD_READWORD, 4, 4, 0, 0, 0);
    ocd_release(conn);
    return unreadable ? 0 : 1;
}
