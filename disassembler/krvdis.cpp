// krvdis: prints a program image as assembler source, labelled from a linker map. What it
// prints assembles and links back into the very bytes of the image.
#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <new>
#include <string>
#include <vector>

#include "disassembler/dis.h"
#include "objlib/krvutil.h"

namespace {

const char *const usage_text =
    "usage: krvdis [-m MAP] [--start ADDRESS] IMAGE\n"
    "\n"
    "Prints the raw program image IMAGE as assembler source on standard output: one line\n"
    "per instruction, with its address and bytes in a comment. krvas and the linker turn\n"
    "the source back into the same bytes.\n"
    "\n"
    "  -m, --map MAP        label the source with the symbols of a linker map\n"
    "      --start ADDRESS  the address of the image's first byte (default 0; 0x... hex,\n"
    "                       0... octal)\n"
    "  -h, --help           show this text\n";

const struct option long_options[] = {
    {"map", required_argument, nullptr, 'm'},
    {"start", required_argument, nullptr, 's'},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};

[[noreturn]] void usage_error(const std::string &message) {
    fprintf(stderr, "krvdis: %s\n", message.c_str());
    fputs(usage_text, stderr);
    exit(1);
}

std::vector<uint8_t> read_image(const char *path) {
    error_setfile(path);
    FILE *f = fopen(path, "rb");
    if (!f)
        linkerror("Can't open the image");
    std::vector<uint8_t> bytes;
    uint8_t block[65536];
    size_t n;
    while ((n = fread(block, 1, sizeof block, f)) > 0)
        bytes.insert(bytes.end(), block, block + n);
    if (ferror(f))
        linkerror("Can't read the image");
    fclose(f);
    return bytes;
}

std::vector<dis_mapline> read_map(const char *path) {
    error_setfile(path);
    FILE *f = fopen(path, "r");
    if (!f)
        linkerror("Can't open the map file");
    std::vector<dis_mapline> lines;
    int bad = 0;
    bool ok = dis_readmap(f, &lines, &bad);
    bool failed = ferror(f);
    fclose(f);
    if (failed)
        linkerror("Can't read the map file");
    if (!ok) {
        static char message[80];
        snprintf(message, sizeof message, "Line %d is not a map line", bad);
        linkerror(message);
    }
    return lines;
}

} // namespace

int main(int argc, char **argv) {
    const char *map = nullptr;
    uint32_t start = 0;
    opterr = 0;
    int opt;
    while ((opt = getopt_long(argc, argv, ":m:h", long_options, nullptr)) != -1) {
        switch (opt) {
        case 'm': // the map file
            map = optarg;
            break;
        case 's': // the image's address
            if (!parse_address(optarg, &start))
                usage_error(std::string("bad start address '") + optarg + "' (0 to 0xffffffff)");
            break;
        case 'h': // the usage text
            fputs(usage_text, stdout);
            return 0;
        case ':': // an option without its value
            usage_error(std::string(getopt_badoption(argv)) + " needs a value");
        default: // an unknown option
            usage_error(std::string("unknown option '") + getopt_badoption(argv) + "'");
        }
    }
    if (optind >= argc)
        usage_error("no image");
    if (argc - optind > 1)
        usage_error("one image at a time");
    const char *path = argv[optind];
    try {
        std::vector<dis_mapline> lines;
        if (map)
            lines = read_map(map);
        std::vector<uint8_t> image = read_image(path);
        static char buffer[1 << 16];
        setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
        dis_image(image.data(), image.size(), start, lines, path, stdout);
        if (fflush(stdout) != 0 || ferror(stdout)) {
            error_setfile(path);
            linkerror("Can't write the source");
        }
    } catch (const std::bad_alloc &) {
        error_setfile(path);
        linkerror("Out of memory");
    }
    return 0;
}
