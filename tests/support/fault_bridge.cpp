// krvfaultbridge: a test bridge that serves the fake bridge's CPU model until a fault is
// switched on, then misbehaves in one chosen way, so that the debugger's link handling can
// be driven from outside:
//
//   krvfaultbridge [-p PORT] -f FAULT [-a]
//
//   unreachable  every release answers 0 (the CPU is out of reach), the rest is served
//   close        the connection being served is closed, and every new one at once
//   silent       commands are read but never answered
//   cut          the next answer is cut after two bytes and the connection closed
//   slow         every answer byte comes a second after the one before
//   unasked      every answer is four bytes de ad be ef too long, and they greet a new
//                connection
//   reset        the connection being served is reset, and every new one at once
//
// -a starts with the fault on; SIGUSR1 switches it on and off. The port is 47621 unless
// -p gives another (0 lets the kernel choose). One line "listening on 127.0.0.1:PORT" on
// standard output says it is ready; each switch prints "fault on" or "fault off".
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <unistd.h>

#include "tests/support/fake_bridge.h"

enum class Fault { Unreachable, Close, Silent, Cut, Slow, Unasked, Reset };

static const struct {
    const char *name;
    Fault fault;
} fault_names[] = {
    {"unreachable", Fault::Unreachable}, {"close", Fault::Close}, {"silent", Fault::Silent},
    {"cut", Fault::Cut},                 {"slow", Fault::Slow},   {"unasked", Fault::Unasked},
    {"reset", Fault::Reset},
};

static const uint8_t junk[4] = {0xde, 0xad, 0xbe, 0xef};

static volatile sig_atomic_t toggles = 0;
static volatile sig_atomic_t stopping = 0;

static void on_usr1(int) {
    toggles = toggles + 1;
}

static void on_term(int) {
    stopping = 1;
}

static bool fault_on(bool start_active) {
    static int seen = 0;
    static bool active = start_active;
    while (seen != toggles) {
        seen++;
        active = !active;
        printf("fault %s\n", active ? "on" : "off");
        fflush(stdout);
    }
    return active;
}

static int wait_readable(int fd) {
    pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, 20);
}

// Sends the answer's bytes one at a time, the slow fault pausing before each (and giving
// up when a stop signal comes); false when the connection is to end.
static bool answer_slowly(int fd, uint32_t value, int count) {
    for (int i = 0; i < count; i++) {
        for (int t = 0; t < 50 && !stopping; t++)
            usleep(20 * 1000);
        if (stopping || !bridge_write_answer(fd, value >> (8 * (count - 1 - i)), 1))
            return false;
    }
    return true;
}

static bool ends_link(Fault fault) {
    return fault == Fault::Close || fault == Fault::Reset;
}

static void serve(int fd, Fault fault, bool start_active, BridgeModel &model) {
    while (!stopping) {
        // Looked at on every pass, so each switch is reported within one poll.
        if (fault_on(start_active) && ends_link(fault))
            return;
        int ready = wait_readable(fd);
        if (ready < 0)
            continue;
        if (ready == 0)
            continue;
        BridgeCommand cmd;
        if (!bridge_read_command(fd, &cmd))
            return;
        bool faulty = fault_on(start_active);
        if (faulty && ends_link(fault))
            return;
        uint32_t answer = model.Execute(cmd);
        if (faulty && fault == Fault::Silent)
            continue;
        if (faulty && fault == Fault::Unreachable && cmd.code == 255)
            answer = 0;
        if (cmd.answercount == 0)
            continue;
        if (faulty && fault == Fault::Cut) {
            bridge_write_answer(fd, answer >> (8 * (cmd.answercount - 2)), 2);
            return;
        }
        if (faulty && fault == Fault::Slow) {
            if (!answer_slowly(fd, answer, cmd.answercount))
                return;
            continue;
        }
        if (faulty && fault == Fault::Unasked) {
            // The answer and the bytes too many go out together, as an over-long answer.
            uint8_t out[4 + sizeof junk];
            for (int i = 0; i < cmd.answercount && i < 4; i++)
                out[i] = (uint8_t)(answer >> (8 * (cmd.answercount - 1 - i)));
            memcpy(out + cmd.answercount, junk, sizeof junk);
            size_t length = (size_t)cmd.answercount + sizeof junk;
            if (send(fd, out, length, MSG_NOSIGNAL) != (ssize_t)length)
                return;
            continue;
        }
        if (!bridge_write_answer(fd, answer, cmd.answercount))
            return;
    }
}

static void usage(void) {
    fprintf(stderr, "usage: krvfaultbridge [-p PORT] -f "
                    "unreachable|close|silent|cut|slow|unasked|reset [-a]\n");
    exit(2);
}

int main(int argc, char **argv) {
    int port = 47621;
    bool start_active = false;
    const char *mode = nullptr;
    int opt;
    while ((opt = getopt(argc, argv, "p:f:a")) != -1) {
        switch (opt) {
        case 'p': port = atoi(optarg); break;
        case 'f': mode = optarg; break;
        case 'a': start_active = true; break;
        default: usage();
        }
    }
    Fault fault = Fault::Unreachable;
    bool known = false;
    for (const auto &f : fault_names) {
        if (mode && strcmp(mode, f.name) == 0) {
            fault = f.fault;
            known = true;
        }
    }
    if (!known)
        usage();

    signal(SIGPIPE, SIG_IGN);
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_usr1;
    sigaction(SIGUSR1, &sa, nullptr);
    sa.sa_handler = on_term;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);

    int listen_fd = bridge_listen(port);
    if (listen_fd < 0) {
        perror("krvfaultbridge: cannot listen");
        return 1;
    }
    sockaddr_in addr = {};
    socklen_t len = sizeof addr;
    getsockname(listen_fd, (sockaddr *)&addr, &len);
    printf("listening on 127.0.0.1:%d\n", ntohs(addr.sin_port));
    fflush(stdout);

    BridgeModel model;
    while (!stopping) {
        fault_on(start_active);
        if (wait_readable(listen_fd) <= 0)
            continue;
        int fd = accept(listen_fd, nullptr, nullptr);
        if (fd < 0)
            continue;
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        bool faulty = fault_on(start_active);
        if (faulty && fault == Fault::Unasked)
            send(fd, junk, sizeof junk, MSG_NOSIGNAL);
        serve(fd, fault, start_active, model);
        if (fault == Fault::Reset && fault_on(start_active)) {
            linger l = {1, 0};
            setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        }
        close(fd);
    }
    close(listen_fd);
    return 0;
}
