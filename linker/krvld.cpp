// krvld: the linker. It reads whole object files, places their sections one after another
// (same-name sections together, BSS last), binds every reference, relaxes the li runs until
// none grows, and writes a raw program image and, on request, a map file for krvocd.
#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "objlib/krvutil.h"
#include "objlib/link.h"

namespace {

const char *const default_image = "a.bin";

const char *const usage_text =
    "usage: krvld [-o IMAGE] [-m MAP] [--locals] [-e little|big] [--start ADDRESS] OBJECT...\n"
    "\n"
    "Links Korvane object files into a raw program image, whose first byte is at ADDRESS.\n"
    "Sections of the same name are placed together in the order of the files, the names in\n"
    "the order they first appear, and BSS sections last (they take addresses, no bytes).\n"
    "A reference binds to a label of its own section, else of its own object file, else to\n"
    "a global symbol of any file.\n"
    "\n"
    "  -o, --output IMAGE   write the image to IMAGE (default a.bin)\n"
    "  -m, --map MAP        also write a map of the sections and global symbols for krvocd\n"
    "      --locals         list the local labels in the map as well\n"
    "  -e, --endian ORDER   byte order of address words: little (default) or big\n"
    "      --start ADDRESS  place the image at ADDRESS (default 0; 0x... hex, 0... octal)\n"
    "  -h, --help           show this text\n";

enum { OPT_LOCALS = 256, OPT_START };

const struct option long_options[] = {
    {"output", required_argument, nullptr, 'o'},
    {"map", required_argument, nullptr, 'm'},
    {"locals", no_argument, nullptr, OPT_LOCALS},
    {"endian", required_argument, nullptr, 'e'},
    {"start", required_argument, nullptr, OPT_START},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};

[[noreturn]] void usage_error(const std::string &message) {
    fprintf(stderr, "krvld: %s\n", message.c_str());
    fputs(usage_text, stderr);
    exit(1);
}

} // namespace

// The link lives until the program ends, and a report may end it anywhere: held here, with
// external linkage, it stays reachable to the end (the leak checker sees no loss).
linker *krvld_link;

int main(int argc, char **argv) {
    const char *image = default_image;
    const char *map = nullptr;
    int locals = 0;
    int littleendian = 1;
    uint32_t start = 0;
    opterr = 0;
    int opt;
    while ((opt = getopt_long(argc, argv, ":o:m:e:h", long_options, nullptr)) != -1) {
        switch (opt) {
        case 'o': // the image
            image = optarg;
            break;
        case 'm': // the map
            map = optarg;
            break;
        case OPT_LOCALS: // local labels in the map
            locals = 1;
            break;
        case 'e': // byte order of standard references
            if (strcmp(optarg, "little") == 0)
                littleendian = 1;
            else if (strcmp(optarg, "big") == 0)
                littleendian = 0;
            else
                usage_error(std::string("-e takes little or big, not '") + optarg + "'");
            break;
        case OPT_START: // the first section's address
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
        usage_error("no object files");
    if (map && same_file(map, image))
        usage_error("the image and the map must be different files");
    for (int i = optind; i < argc; i++)
        if (same_file(argv[i], image) || (map && same_file(argv[i], map)))
            usage_error("the image and the map must not be one of the object files");

    linker *l = krvld_link = linker_new();
    if (!l)
        linkerror("Out of memory.");
    for (int i = optind; i < argc; i++) {
        const char *why = linker_readfile(l, argv[i]);
        if (why) {
            error_setfile(argv[i]);
            linkerror(why);
        }
    }
    // Bound in command-line order, so a global defined twice is reported where it comes
    // second; then placed in placement order.
    link_resolve(l->firstsection);
    linker_order(l);
    link_place(l->firstsection, start, nullptr);
    link_writefiles(l->firstsection, image, map, littleendian, locals);
    linker_delete(l);
    return 0;
}
