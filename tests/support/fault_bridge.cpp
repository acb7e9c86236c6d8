// krvfaultbridge: a test bridge that serves the fake bridge's CPU model until a fault is
// switched on, then misbehaves in one chosen way, so that the debugger's link handling can
// be driven from outside:
//
//   krvfaultbridge [-p PORT] -f unreachable|close|silent [-a]
//
//   unreachable  every release answers 0 (the CPU is out of reach), the rest is served
//   close        the connection being served is closed, and every new one at once
//   silent       commands are read but never answered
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
#include <unistd.h>

#include "tests/support/fake_bridge.h"

enum class Fault { Unreachable, Close, Silent };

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

static void serve(int fd, Fault fault, bool start_active, BridgeModel &model) {
    while (!stopping) {
        // Looked at on every pass, so each switch is reported within one poll.
        if (fault_on(start_active) && fault == Fault::Close)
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
        if (fault == Fault::Close && faulty)
            return;
        uint32_t answer = model.Execute(cmd);
        if (faulty && fault == Fault::Silent)
            continue;
        if (faulty && fault == Fault::Unreachable && cmd.code == 255)
            answer = 0;
        if (!bridge_write_answer(fd, answer, cmd.answercount))
            return;
    }
}

static void usage(void) {
    fprintf(stderr, "usage: krvfaultbridge [-p PORT] -f unreachable|close|silent [-a]\n");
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
    Fault fault;
    if (mode && strcmp(mode, "unreachable") == 0)
        fault = Fault::Unreachable;
    else if (mode && strcmp(mode, "close") == 0)
        fault = Fault::Close;
    else if (mode && strcmp(mode, "silent") == 0)
        fault = Fault::Silent;
    else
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
        serve(fd, fault, start_active, model);
        close(fd);
    }
    close(listen_fd);
    return 0;
}
