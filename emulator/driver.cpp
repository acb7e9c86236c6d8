// The driver: option parsing, start-up, image loading, the run with its signals and timed
// flushes, the options for test suites, and the error report.
#include "emulator/driver.h"

#include <getopt.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <iostream>

#include "emulator/debug.h"
#include "emulator/engine.h"
#include "emulator/memory.h"
#include "emulator/profile.h"

namespace {

// The long options a test suite uses; none changes a byte of the default output.
enum {
    OPT_EXIT_STATUS = 0x100,
    OPT_STATS,
    OPT_PROFILE,
    OPT_MAP
};

struct Extras {
    bool exitstatus;     // the end of the run decides the exit status
    bool stats;          // a line about the run on standard error
    const char *profile; // the file for a profile by symbol, or null
    const char *map;     // the map file whose symbols the profile uses, or null
};

Extras extras;

// The stop signal that arrived, or 0; the run looks at it every so many steps.
volatile sig_atomic_t stop_signal = 0;

void on_stop_signal(int sig) {
    stop_signal = sig;
}

const int stop_signals[] = {SIGINT, SIGTERM, SIGHUP};

// Without SA_RESTART, so that a write to a standard output nobody drains gives way too.
void catch_stop_signals(bool on) {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on ? on_stop_signal : SIG_DFL;
    sigemptyset(&sa.sa_mask);
    for (int sig : stop_signals)
        sigaction(sig, &sa, nullptr);
}

double now() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

// Output that waited this long in the buffer is written out by the watch.
const double FLUSH_AFTER = 0.025;

// Writes out UART output that has waited FLUSH_AFTER seconds, so that firmware that
// prints and then runs for ever shows its output live. The clock is read only on ticks
// that find output waiting.
class TimedFlush : public KorvaneWatch {
public:
    void Tick() override {
        if (!KorvaneMemory::UARTPending()) {
            waiting = false;
            return;
        }
        double t = now();
        if (!waiting) {
            waiting = true;
            since = t;
        } else if (t - since >= FLUSH_AFTER) {
            KorvaneMemory::FlushUART();
            waiting = false;
        }
    }

private:
    bool waiting = false;
    double since = 0;
};

// The --stats line.
void print_stats(const KorvaneEmu &emu, kvstop why, double seconds) {
    char end[64];
    if (why == KV_STOP_HALT)
        snprintf(end, sizeof end, "halted at 0x%08x", emu.regs[7] - 1);
    else if (why == KV_STOP_BUDGET)
        snprintf(end, sizeof end, "step budget spent");
    else
        snprintf(end, sizeof end, "interrupted");
    uint32_t steps = emu.GetStepCount();
    if (seconds > 0)
        fprintf(stderr, "krve: %u steps, %s, %.6f s, %.1f M steps/s\n", steps, end, seconds,
                steps / seconds / 1e6);
    else
        fprintf(stderr, "krve: %u steps, %s, %.6f s\n", steps, end, seconds);
    fflush(stderr);
}

// A number option: strtol in base 10 on a 64-bit long, then the low 32 bits.
int number_arg(const char *text) {
    long v = strtol(text, nullptr, 10);
    return (int)(uint32_t)(unsigned long)v;
}

void usage(const char *program) {
    printf("Usage: %s [options] <UART input text>\n", program);
    puts("    -h --help\t  display this message");
    puts("    -e --endian\t  Set endian mode to \"l\" (default) or \"b\"");
    puts("    -s --steps\t  Emulate a specific number of steps (default: indefinite)");
    puts("    -r --report\t  set reporting level - 0 for silent, 4 for verbose");
    puts("    -o --offsetstack\t  specify base address for stack RAM. Zero by default,");
    puts("\t\t  specified as a bit number, so 30=0x40000000, etc.");
}

} // namespace

int KorvaneEmu::ParseOptions(int argc, char **argv) {
    // "endian" and "offsetstack" are the long names the usage text gives -e and -o.
    static const struct option long_options[] = {
        {"help", no_argument, nullptr, 'h'},
        {"steps", required_argument, nullptr, 's'},
        {"offset", required_argument, nullptr, 'o'},
        {"report", required_argument, nullptr, 'r'},
        {"endian", required_argument, nullptr, 'e'},
        {"offsetstack", required_argument, nullptr, 'o'},
        {"exit-status", no_argument, nullptr, OPT_EXIT_STATUS},
        {"stats", no_argument, nullptr, OPT_STATS},
        {"profile", required_argument, nullptr, OPT_PROFILE},
        {"map", required_argument, nullptr, OPT_MAP},
        {nullptr, 0, nullptr, 0},
    };
    extras = Extras{false, false, nullptr, nullptr};
    optind = 0; // a fresh scan, also when called more than once in a process
    int c;
    while ((c = getopt_long(argc, argv, "he:s:r:o:bm", long_options, nullptr)) != -1) {
        switch (c) {
        case 'h':
            usage(argv[0]);
            break;
        case 'e':
            endian = optarg[0] == 'l' ? KV_LITTLE : KV_BIG;
            break;
        case 's':
            steps = number_arg(optarg);
            break;
        case 'r':
            Debug.SetLevel((DebugLevel)number_arg(optarg));
            break;
        case OPT_EXIT_STATUS:
            extras.exitstatus = true;
            break;
        case OPT_STATS:
            extras.stats = true;
            break;
        case OPT_PROFILE:
            extras.profile = optarg;
            break;
        case OPT_MAP:
            extras.map = optarg;
            break;
        case 'o': // taken and ignored
        case 'b':
        case 'm':
        default: // the parser has already complained
            break;
        }
    }
    return optind;
}

// The exit status of a run that loaded its image: 0, or with --exit-status the low 8 bits
// of r0 after a halt and 124 (as timeout gives) for a spent budget; a stop signal gives
// 128 and its number either way.
int run_status(const KorvaneEmu &emu, kvstop why) {
    if (why == KV_STOP_INTERRUPT)
        return 128 + stop_signal;
    if (!extras.exitstatus)
        return 0;
    return why == KV_STOP_HALT ? (int)(emu.regs[0] & 0xff) : 124;
}

int KrveMain(int argc, char **argv) {
    Debug.SetLevel(DebugLevel(2));
    if (argc < 2)
        return 0;
    KorvaneEmu emu;
    int i = emu.ParseOptions(argc, argv);
    if (i >= argc)
        return 0;
    KorvaneProgram *program = nullptr;
    KorvaneProfile *profile = nullptr;
    int status = 0;
    try {
        program = new KorvaneProgram(argv[i]);
        std::vector<KorvaneProfile::Symbol> symbols;
        if (extras.profile) {
            if (extras.map)
                symbols = KorvaneProfile::ReadMap(extras.map);
            profile = new KorvaneProfile(program->viewsize);
            emu.profile = profile;
        }
        if (i + 1 < argc) {
            if (Debug.Shows(4))
                Debug[4] << "Setting uartin to " << argv[i + 1] << std::endl;
            program->SetUARTIn(argv[i + 1]);
        } else if (Debug.Shows(4)) {
            Debug[4] << "All arguments used: " << i + 1 << ", " << argc
                     << std::endl;
        }
        // A terminal sees each line as it ends; a pipe or a file gets full buffers, and
        // the watch writes out what has waited for a few tens of milliseconds.
        KorvaneMemory::SetUARTFlush(isatty(STDOUT_FILENO) ? KV_FLUSH_LINES : KV_FLUSH_BUFFERED);
        TimedFlush flush;
        emu.watch = &flush;
        emu.interrupt = &stop_signal;
        catch_stop_signals(true);
        double start = now();
        kvstop why = emu.Run(*program);
        double seconds = now() - start;
        // A second signal while the output is written out ends the program at once.
        catch_stop_signals(false);
        KorvaneMemory::FlushUART();
        std::cout << std::endl;
        if (extras.stats)
            print_stats(emu, why, seconds);
        if (profile && !profile->Write(extras.profile, symbols))
            throw "Can't write the profile";
        status = run_status(emu, why);
    } catch (const char *text) {
        catch_stop_signals(false);
        KorvaneMemory::FlushUART();
        std::cerr << "Error: " << text << std::endl;
        status = 1;
    }
    delete profile;
    delete program;
    return status;
}
