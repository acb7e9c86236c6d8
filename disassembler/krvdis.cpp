// krvdis: prints a program image as assembler source, labelled from a linker map. What it
// prints assembles and links back into the very bytes of the image.
#include <errno.h>
#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <new>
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
    "  -m MAP           label the source with the symbols of a linker map\n"
    "  --start ADDRESS  the address of the image's first byte (default 0)\n"
    "  -h               show this text\n";

// An address 0 to 0xffffffff, written as in C (0x hex, 0 octal, else decimal).
bool parse_address(const char *text, uint32_t *address) {
    char *end = nullptr;
    errno = 0;
    unsigned long long v = strtoull(text, &end, 0);
    if (errno || end == text || *end || text[0] == '-' || v > 0xffffffffu)
        return false;
    *address = (uint32_t)v;
    return true;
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
    static const option long_options[] = {{"start", required_argument, nullptr, 's'},
                                           {"help", no_argument, nullptr, 'h'},
                                           {nullptr, 0, nullptr, 0}};
    int opt;
    opterr = 0;
    while ((opt = getopt_long(argc, argv, "hm:", long_options, nullptr)) != -1) {
        switch (opt) {
        case 'h': // the usage text
            fputs(usage_text, stdout);
            return 0;
        case 'm': // the map file
            map = optarg;
            break;
        case 's': // the image's address
            if (!parse_address(optarg, &start)) {
                fprintf(stderr, "krvdis: bad start address '%s' (0 to 0xffffffff)\n", optarg);
                return 1;
            }
            break;
        default:
            if (optopt == 'm' || optopt == 's')
                fprintf(stderr, "krvdis: missing value for %s\n", argv[optind - 1]);
            else if (optopt)
                fprintf(stderr, "krvdis: unknown option -%c\n", optopt);
            else
                fprintf(stderr, "krvdis: unknown option '%s'\n", argv[optind - 1]);
            fputs(usage_text, stderr);
            return 1;
        }
    }
    if (argc - optind != 1) {
        fprintf(stderr, "krvdis: %s\n", argc == optind ? "no image" : "one image at a time");
        fputs(usage_text, stderr);
        return 1;
    }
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
