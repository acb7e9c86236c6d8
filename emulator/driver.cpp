// The driver: option parsing, start-up, image loading and the error report.
#include "emulator/driver.h"

#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>

#include <iostream>

#include "emulator/debug.h"
#include "emulator/engine.h"
#include "emulator/memory.h"

namespace {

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
        {nullptr, 0, nullptr, 0},
    };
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
        case 'o': // taken and ignored
        case 'b':
        case 'm':
        default: // the parser has already complained
            break;
        }
    }
    return optind;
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
    try {
        program = new KorvaneProgram(argv[i]);
        if (i + 1 < argc) {
            if (Debug.Shows(4))
                Debug[4] << "Setting uartin to " << argv[i + 1] << std::endl;
            program->SetUARTIn(argv[i + 1]);
        } else if (Debug.Shows(4)) {
            Debug[4] << "All arguments used: " << i + 1 << ", " << argc
                     << std::endl;
        }
        emu.Run(*program);
        KorvaneMemory::FlushUART();
        std::cout << std::endl;
    } catch (const char *text) {
        std::cerr << "Error: " << text << std::endl;
        delete program;
        return 1;
    }
    delete program;
    return 0;
}
