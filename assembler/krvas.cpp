// krvas: the assembler. One source file (with its includes) becomes one object file: the
// header and the section records of the object library. The object file and the listing
// appear only when the whole run succeeded.
#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <new>
#include <string>

#include "assembler/asm.h"
#include "objlib/krvutil.h"
#include "objlib/objfile.h"
#include "objlib/outfile.h"

namespace {

const char *const usage_text =
    "usage: krvas [-o OBJECT] [-l LISTING] [-I DIR]... SOURCE\n"
    "\n"
    "Assembles SOURCE (with the files it includes) into the object file OBJECT, by default\n"
    "SOURCE with its extension replaced by .o. Include files are looked for in the\n"
    "including file's directory, then in each DIR in order.\n"
    "\n"
    "  -o, --output OBJECT    the object file to write\n"
    "  -l, --listing LISTING  also write a listing: offsets, bytes, references and lines\n"
    "  -I DIR                 look for include files in DIR as well\n"
    "  -h, --help             show this text and the directives\n";

const struct option long_options[] = {
    {"output", required_argument, nullptr, 'o'},
    {"listing", required_argument, nullptr, 'l'},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};

[[noreturn]] void usage_error(const std::string &message) {
    fprintf(stderr, "krvas: %s\n", message.c_str());
    fputs(usage_text, stderr);
    exit(1);
}

// SOURCE with its extension (in the last path element, not a leading dot) replaced by .o,
// or .o added.
std::string default_object(const char *source) {
    std::string name = source;
    size_t slash = name.rfind('/');
    size_t base = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > base)
        name.erase(dot);
    return name + ".o";
}

void write_object(FILE *file, void *cookie) {
    static char buffer[1 << 20];
    setvbuf(file, buffer, _IOFBF, sizeof buffer);
    objfile_write((section *)cookie, file);
}

struct Text {
    char *bytes = nullptr;
    size_t size = 0;
};

void write_text(FILE *file, void *cookie) {
    const Text *text = (const Text *)cookie;
    fwrite(text->bytes, 1, text->size, file);
}

// The listing is kept in memory while the source is assembled, so that an error leaves no
// file behind; then the object file and the listing are written together.
void assemble(asm_context *ctx, const char *source, const std::string &object,
              const char *listing) {
    Text list;
    FILE *listfile = nullptr;
    if (listing) {
        listfile = open_memstream(&list.bytes, &list.size);
        if (!listfile)
            throw std::bad_alloc();
        asm_setlisting(ctx, listfile);
    }
    section *sections = asm_assemble(ctx, source);
    if (listfile && fclose(listfile) != 0)
        throw std::bad_alloc();
    // The include files are known only now; an output is never written over one.
    for (size_t i = 1; const char *input = asm_filename(ctx, i); i++) {
        if (same_file(object.c_str(), input) || (listing && same_file(listing, input))) {
            error_setfile(input);
            linkerror("An include file can't be the object file or the listing");
        }
    }
    const outfile files[2] = {{object.c_str(), write_object, sections},
                              {listing, write_text, &list}};
    outfile_writeall(files, listing ? 2 : 1);
    free(list.bytes);
}

} // namespace

// The run's records go with the process: freeing them one by one took a tenth of the run
// on a one-million-line source. Held here, with external linkage, they stay reachable to
// the end (the leak checker sees no loss).
asm_context *krvas_context;

int main(int argc, char **argv) {
    const char *object = nullptr;
    const char *listing = nullptr;
    asm_context *ctx = krvas_context = asm_new();
    if (!ctx)
        linkerror("Out of memory.");
    opterr = 0;
    int opt;
    while ((opt = getopt_long(argc, argv, ":o:l:I:h", long_options, nullptr)) != -1) {
        switch (opt) {
        case 'o': // the object file
            object = optarg;
            break;
        case 'l': // the listing
            listing = optarg;
            break;
        case 'I': // an include directory
            asm_addincludedir(ctx, optarg);
            break;
        case 'h': // the usage text and the directives
            fputs(usage_text, stdout);
            fputc('\n', stdout);
            asm_printhelp(stdout);
            return 0;
        default: // an unknown option, or one without its value
            usage_error(getopt_failure(argv, opt));
        }
    }
    if (optind >= argc)
        usage_error("no source file");
    if (argc - optind > 1)
        usage_error("one source file at a time");
    const char *source = argv[optind];
    std::string objname = object ? object : default_object(source);
    if (same_file(objname.c_str(), source) ||
        (listing && (same_file(listing, source) || same_file(objname.c_str(), listing))))
        usage_error("the source, the object file and the listing must be different files");
    try {
        assemble(ctx, source, objname, listing);
    } catch (const std::bad_alloc &) {
        linkerror("Out of memory.");
    }
    return 0;
}
