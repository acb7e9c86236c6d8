// krvdis: prints a program image as assembler source, labelled from a linker map. What it
// prints assembles and links back into the very bytes of the image.
#include <errno.h>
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

// Turns the command line into one call of dis_image. Options are parsed first, then the map is
// read, then the image, so a bad map is reported before the image is opened. Usage errors print
// the help text and exit with status 1; file, memory and output failures go to linkerror after
// error_setfile has named the file concerned. The code after either kind of call counts on it not
// returning.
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

// The 's' is just the case label for --start: the short option string has no s, so -s is rejected
// as unknown.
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

// The input file at path, open for reading, or a report naming it.
FILE *open_input(const char *path) {
    error_setfile(path);
    const char *why = nullptr;
    FILE *f = open_regular(path, &why);
    if (!f)
        linkerror(why);
    return f;
}

// Reading stops alike at end of file and on an error, so ferror must tell them apart, before
// fclose discards the stream.
void check_read(FILE *f) {
    if (ferror(f)) {
        static char message[320];
        snprintf(message, sizeof message, "Can't read the file (%s)", strerror(errno));
        linkerror(message);
    }
}

std::vector<uint8_t> read_image(const char *path) {
    FILE *f = open_input(path);
    std::vector<uint8_t> bytes;
    uint8_t block[65536];
    size_t n;
    // A short block is kept too: 70000 bytes arrive as 65536, then 4464, and the next read gives
    // 0.
    while ((n = fread(block, 1, sizeof block, f)) > 0)
        bytes.insert(bytes.end(), block, block + n);
    check_read(f);
    fclose(f);
    return bytes;
}

std::vector<dis_mapline> read_map(const char *path) {
    FILE *f = open_input(path);
    std::vector<dis_mapline> lines;
    int bad = 0;
    bool ok = dis_readmap(f, &lines, &bad);
    // Checked before ok, so that a failed read is not reported as a bad map line.
    check_read(f);
    fclose(f);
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
    // With the leading colon a missing value returns ':' and an unknown option '?'; opterr 0
    // leaves the message to usage_error.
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
        default: // an unknown option, or one without its value
            usage_error(getopt_failure(argv, opt));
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
        // Addresses past the top would wrap to 0, where no link can place the bytes.
        if ((uint64_t)start + image.size() > 0x100000000ull) {
            // The sum is taken in 64 bits: start 0xffffff00 with 256 bytes ends exactly at the top
            // and passes, 257 bytes do not.
            error_setfile(path);
            linkerror("The image runs past the end of the 32-bit address space");
        }
        // Static because stdout still uses the buffer when exit flushes it, after main has
        // returned.
        static char buffer[1 << 16];
        setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
        dis_image(image.data(), image.size(), start, lines, path, stdout);
        // Buffered output may fail only at the flush; ferror also catches an earlier failed write.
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
