// krvas: the assembler. One source file (with its includes) becomes one object file: the
// header and the section records of the object library. The object file and the listing
// appear only when the whole run succeeded.
#include <getopt.h>
#include <stdio.h>
#include <string.h>

#include <new>
#include <string>

#include "assembler/asm.h"
#include "objlib/krvutil.h"
#include "objlib/objfile.h"
#include "objlib/outfile.h"

// The context of the run, kept to the end of the process.
asm_context *volatile kept_context = nullptr;

namespace {

const char *const usage_text =
    "usage: krvas [-o OBJECT] [-l LISTING] [-I DIR]... SOURCE\n"
    "\n"
    "Assembles SOURCE (with the files it includes) into the object file OBJECT, by default\n"
    "SOURCE with its extension replaced by .o. Include files are looked for in the\n"
    "including file's directory, then in each DIR in order.\n"
    "\n"
    "  -o OBJECT   the object file to write\n"
    "  -l LISTING  also write a listing: offsets, bytes and references, and source lines\n"
    "  -I DIR      look for include files in DIR as well\n"
    "  -h          show this text and the directives\n";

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

// A new output file, or a report naming it.
outfile *create(const char *path, const char *what) {
    outfile *f = outfile_new(path);
    if (!f) {
        error_setfile(path);
        static char message[64];
        snprintf(message, sizeof message, "Can't create the %s", what);
        linkerror(message);
    }
    return f;
}

void commit(outfile *f, const char *path, const char *what) {
    if (!outfile_commit(f)) {
        error_setfile(path);
        static char message[64];
        snprintf(message, sizeof message, "Can't write the %s", what);
        linkerror(message);
    }
    outfile_delete(f);
}

int assemble(asm_context *ctx, const char *source, const std::string &object,
             const char *listing) {
    outfile *list = listing ? create(listing, "listing") : nullptr;
    if (list)
        asm_setlisting(ctx, list->file);
    section *sections = asm_assemble(ctx, source);
    outfile *obj = create(object.c_str(), "object file");
    static char buffer[1 << 20];
    setvbuf(obj->file, buffer, _IOFBF, sizeof buffer);
    objfile_write(sections, obj->file);
    commit(obj, object.c_str(), "object file");
    if (list)
        commit(list, listing, "listing");
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    const char *object = nullptr;
    const char *listing = nullptr;
    asm_context *ctx = asm_new();
    if (!ctx) {
        fprintf(stderr, "krvas: out of memory\n");
        return 1;
    }
    static const option long_options[] = {{"help", no_argument, nullptr, 'h'},
                                           {nullptr, 0, nullptr, 0}};
    int opt;
    opterr = 0;
    while ((opt = getopt_long(argc, argv, "ho:l:I:", long_options, nullptr)) != -1) {
        switch (opt) {
        case 'h': // the usage text and the directives
            fputs(usage_text, stdout);
            fputc('\n', stdout);
            asm_printhelp(stdout);
            asm_delete(ctx);
            return 0;
        case 'o': // the object file
            object = optarg;
            break;
        case 'l': // the listing
            listing = optarg;
            break;
        case 'I': // an include directory
            asm_addincludedir(ctx, optarg);
            break;
        default:
            if (optopt)
                fprintf(stderr, "krvas: %s-%c\n",
                        strchr("olI", optopt) ? "missing value for " : "unknown option ",
                        optopt);
            else
                fprintf(stderr, "krvas: unknown option '%s'\n", argv[optind - 1]);
            fputs(usage_text, stderr);
            asm_delete(ctx);
            return 1;
        }
    }
    if (argc - optind != 1) {
        fprintf(stderr, "krvas: %s\n", argc == optind ? "no source file" : "one source file at a time");
        fputs(usage_text, stderr);
        asm_delete(ctx);
        return 1;
    }
    const char *source = argv[optind];
    std::string objname = object ? object : default_object(source);
    if (objname == source || (listing && (strcmp(listing, source) == 0 || objname == listing))) {
        error_setfile(source);
        linkerror("The source, the object file and the listing need three different names");
    }
    // A failure report removes the files not yet complete.
    error_sethook(outfile_abandonall);
    try {
        assemble(ctx, source, objname, listing);
    } catch (const std::bad_alloc &) {
        linkerror("Out of memory");
    }
    // The run's records go with the process: freeing them one by one took a tenth of the
    // run on a one-million-line source. They stay reachable until then.
    kept_context = ctx;
    return 0;
}
