// Fuzz harness of the debugger's command line and map-file reader: arbitrary arguments
// for parse_args and arbitrary bytes as the map file that -m names.
//
// Input: the arguments, one per line, up to the first zero byte; the rest is the map file.
// "@M" in an argument stands for the map file's name, so -m @M, -m@M and -m=@M all read
// it. The map lives in a memory file; nothing is written to disk.
//
// The fatal reports (a bad -e value, a map line without a leading number) leave through
// the report's exit seam with a longjmp. Since in the program they end the process, the
// reader leaves its file, line buffer and half-built section behind; the harness follows
// them through link-time wraps of the calls that make and release them and releases them
// itself, so that the leak checker still sees every other leak.
#include <setjmp.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/types.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "debugger/krvocd_mapfile.h"
#include "debugger/krvocd_rbuf.h"
#include "fuzz/fuzz_input.h"
#include "objlib/krvutil.h"
#include "objlib/section.h"
#include "objlib/symbol.h"

namespace {

const size_t MAX_ARGS = 32;

int mapfd = -1;
char mappath[64];
FILE *sink;
jmp_buf fatal;
int fatal_status;

// What the map reader holds while it runs (see the wraps below): its file, its line
// buffer and its section. The reader gives all three up when it closes the file.
FILE *open_file;
char *line_buffer;
section *new_section;

[[noreturn]] void leave(int status) {
    fatal_status = status;
    longjmp(fatal, 1);
}

void write_map(const uint8_t *bytes, size_t n) {
    if (ftruncate(mapfd, 0) != 0 || pwrite(mapfd, bytes, n, 0) != (ssize_t)n)
        fuzz_fail("a map file in memory", __FILE__, __LINE__);
}

std::string expand(const std::string &arg) {
    std::string out;
    for (size_t i = 0; i < arg.size(); i++) {
        if (arg.compare(i, 2, "@M") == 0) {
            out += mappath;
            i++;
        } else {
            out += arg[i];
        }
    }
    return out;
}

bool points_into(const char *p, const std::vector<std::string> &args) {
    for (const std::string &a : args)
        if (p >= a.data() && p <= a.data() + a.size())
            return true;
    return false;
}

// Every map symbol has a name as the tokenizer cuts it and the global flag exactly when
// the name begins with an underscore.
void check_symbols(const section *s) {
    FUZZ_CHECK(strcmp(s->name, "symboltable") == 0);
    FUZZ_CHECK(s->firstbuffer == nullptr && s->cursor == 0);
    for (const symbol *e = s->firstsymbol; e; e = e->next) {
        FUZZ_CHECK(e->flags == (e->name[0] == '_' ? (uint32_t)SYMBOL_GLOBAL : 0u));
        FUZZ_CHECK(e->owner == s);
        if (!e->next)
            FUZZ_CHECK(s->lastsymbol == e);
    }
}

} // namespace

// The reader's resources, seen through link-time wraps of the calls it makes. An optimised
// build reads lines through __getdelim, which the C library's getline is inlined into.
// section_new is a C++ function: its wrap goes by the linker's (mangled) name.
extern "C" {
FILE *__real_fdopen(int fd, const char *mode);
int __real_fclose(FILE *file);
ssize_t __real_getline(char **line, size_t *capacity, FILE *file);
ssize_t __real___getdelim(char **line, size_t *capacity, int delimiter, FILE *file);
section *__real__Z11section_newPvPKc(void *objectfile, const char *name);

FILE *__wrap_fdopen(int fd, const char *mode) {
    FILE *f = __real_fdopen(fd, mode);
    open_file = f;
    return f;
}

int __wrap_fclose(FILE *file) {
    if (file == open_file) {
        open_file = nullptr;
        line_buffer = nullptr;
        new_section = nullptr;
    }
    return __real_fclose(file);
}

ssize_t __wrap_getline(char **line, size_t *capacity, FILE *file) {
    ssize_t n = __real_getline(line, capacity, file);
    line_buffer = *line;
    return n;
}

ssize_t __wrap___getdelim(char **line, size_t *capacity, int delimiter, FILE *file) {
    ssize_t n = __real___getdelim(line, capacity, delimiter, file);
    line_buffer = *line;
    return n;
}

section *__wrap__Z11section_newPvPKc(void *objectfile, const char *name) {
    section *s = __real__Z11section_newPvPKc(objectfile, name);
    new_section = s;
    return s;
}
}

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    mapfd = memfd_create("krv-map", 0);
    FUZZ_CHECK(mapfd >= 0);
    snprintf(mappath, sizeof mappath, "/proc/self/fd/%d", mapfd);
    sink = fopen("/dev/null", "w");
    FUZZ_CHECK(sink != nullptr);
    error_setexit(leave);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const uint8_t *end = (const uint8_t *)memchr(data, 0, size);
    size_t argbytes = end ? (size_t)(end - data) : size;
    FuzzInput in(data, size);
    std::string argtext = in.text(argbytes);
    in.byte();
    size_t mapsize;
    const uint8_t *map = in.take(in.size, &mapsize);
    write_map(map, mapsize);

    std::vector<std::string> args{"krvocd"};
    size_t from = 0;
    while (from <= argtext.size() && args.size() < MAX_ARGS) {
        size_t nl = argtext.find('\n', from);
        if (nl == std::string::npos)
            nl = argtext.size();
        args.push_back(expand(argtext.substr(from, nl - from)));
        from = nl + 1;
    }
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);

    ocd_rbuf *rbuf = ocd_rbuf_new(nullptr);
    FUZZ_CHECK(rbuf != nullptr);
    open_file = nullptr;
    line_buffer = nullptr;
    new_section = nullptr;
    fatal_status = 0;

    FILE *err = stderr;
    stderr = sink; // the fatal reports' lines
    if (setjmp(fatal) == 0) {
        parse_args((int)args.size(), argv.data(), rbuf);
        stderr = err;
        FUZZ_CHECK(open_file == nullptr);
        FUZZ_CHECK(rbuf->endian == 0 || rbuf->endian == 1);
        FUZZ_CHECK(!rbuf->mapfile || points_into(rbuf->mapfile, args));
        FUZZ_CHECK(!rbuf->uploadfile || points_into(rbuf->uploadfile, args));
        if (rbuf->symbols)
            check_symbols(rbuf->symbols);
    } else {
        stderr = err;
        FUZZ_CHECK(fatal_status == 1);
        free(line_buffer);
        if (new_section != rbuf->symbols)
            section_delete(new_section);
        if (open_file)
            fclose(open_file);
    }
    ocd_rbuf_delete(rbuf);
    return 0;
}
