// krvbridge-sim: stands in for the JTAG bridge and the FPGA behind it. It loads a program
// image at address 0 of a simulated Korvane CPU, modelled by the emulator's engine, and
// serves the bridge protocol on 127.0.0.1, so that krvocd can debug the program without
// hardware. The program's UART output goes to standard output.
#include <errno.h>
#include <getopt.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <new>

#include "emulator/memory.h"
#include "tools/bridge_server.h"
#include "tools/engine_cpu.h"

namespace {

const int DEFAULT_PORT = 47621;

const char *const usage_text =
    "usage: krvbridge-sim [-p PORT] [IMAGE]\n"
    "\n"
    "Serves the JTAG bridge's protocol on 127.0.0.1 from a simulated Korvane CPU, so that\n"
    "krvocd can debug a program without an FPGA. IMAGE, a raw program image, is loaded at\n"
    "address 0 of 8 MiB of RAM (without it the memory starts zeroed); the CPU starts\n"
    "stopped at address 0, with r6 at the top of RAM. The program's UART output goes to\n"
    "standard output and its UART input comes from standard input; the simulator's own\n"
    "messages go to standard error.\n"
    "\n"
    "One debugger is served at a time, and the CPU keeps its state from one to the next.\n"
    "A debugger that connects while another is served takes over once that one has sent\n"
    "no command for 2 seconds (at once if it already has); a debugger that does not read\n"
    "its answers is dropped. Ctrl-C or SIGTERM ends the simulator.\n"
    "\n"
    "  -p PORT  listen on PORT instead of 47621, and give the debugger the same port:\n"
    "           krvbridge-sim -p 47700 prog.bin  with  krvocd -p 47700\n"
    "  -h       show this text\n";

std::atomic<bool> stopping(false);

void on_stop_signal(int) {
    stopping = true;
}

// A port number 0-65535 (0: the kernel chooses), or -1.
int parse_port(const char *text) {
    char *end = nullptr;
    errno = 0;
    long value = strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < 0 || value > 65535)
        return -1;
    return (int)value;
}

} // namespace

int main(int argc, char **argv) {
    int port = DEFAULT_PORT;
    int opt;
    opterr = 0;
    // No long options: the empty table only lets a "--word" be named whole when refused.
    static const option no_long_options[] = {{nullptr, 0, nullptr, 0}};
    while ((opt = getopt_long(argc, argv, "hp:", no_long_options, nullptr)) != -1) {
        switch (opt) {
        case 'h': // the usage text
            fputs(usage_text, stdout);
            return 0;
        case 'p': // another port
            port = parse_port(optarg);
            if (port < 0) {
                fprintf(stderr, "krvbridge-sim: bad port '%s' (0 to 65535)\n", optarg);
                return 1;
            }
            break;
        default:
            if (optopt == 'p')
                fprintf(stderr, "krvbridge-sim: -p needs a port number\n");
            else if (optopt == 0)
                fprintf(stderr, "krvbridge-sim: unknown option '%s'\n", argv[optind - 1]);
            else
                fprintf(stderr, "krvbridge-sim: unknown option '-%c'\n", optopt);
            fputs(usage_text, stderr);
            return 1;
        }
    }
    if (argc - optind > 1) {
        fprintf(stderr, "krvbridge-sim: one image at most\n");
        fputs(usage_text, stderr);
        return 1;
    }
    const char *image = optind < argc ? argv[optind] : nullptr;

    KorvaneProgram *program = nullptr;
    try {
        if (image)
            program = new KorvaneProgram(image);
        else
            program = new KorvaneProgram((const uint8_t *)"", 0);
    } catch (const char *text) {
        fprintf(stderr, "krvbridge-sim: cannot load '%s': %s\n", image, text);
        return 1;
    } catch (const std::bad_alloc &) {
        fprintf(stderr, "krvbridge-sim: out of memory\n");
        return 1;
    }

    EngineCpu cpu(*program);
    BridgeServer server(cpu);
    server.log = stderr;
    if (!server.Listen(port)) {
        fprintf(stderr, "krvbridge-sim: cannot listen on 127.0.0.1:%d: %s\n", port,
                strerror(errno));
        delete program;
        return 1;
    }

    // No SA_RESTART: a signal ends the server's wait at once. The first signal asks for an
    // orderly end; a second one ends the program even if something outside the server
    // holds it (a terminal that takes no more output).
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_stop_signal;
    sa.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);

    fprintf(stderr, "krvbridge-sim: %s%s, listening on 127.0.0.1:%d\n",
            image ? "loaded " : "no image", image ? image : "", server.Port());
    fflush(stderr);
    server.Serve(stopping);
    KorvaneMemory::FlushUART();
    delete program;
    return 0;
}
