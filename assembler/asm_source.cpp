// Source files and the include search.
#include "assembler/asm_source.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "assembler/asm_context.h"
#include "assembler/asm_error.h"
#include "objlib/krvutil.h"

// Includes deeper than this are taken for a file that includes itself.
static const size_t max_include_depth = 32;

// A regular file only: a named pipe nobody writes to is not waited on.
static const char *read_from_disk(void *, const char *path, std::string *text) {
    const char *why = nullptr;
    FILE *f = open_regular(path, &why);
    if (!f)
        return why;
    text->clear();
    char block[65536];
    size_t n;
    // A short count ends the loop both at the end of the file and on a read error; ferror below
    // tells the two apart.
    while ((n = fread(block, 1, sizeof block, f)) > 0)
        text->append(block, n);
    // Static because the caller gets a pointer to it; the next failed read overwrites the text.
    static char message[320];
    // Formatted before fclose, which may change errno, and used only when ferror reports an error.
    snprintf(message, sizeof message, "Can't read the file (%s)", strerror(errno));
    why = ferror(f) ? message : nullptr;
    fclose(f);
    return why;
}

const char *asm_readmemory(void *cookie, const char *path, std::string *text) {
    const std::map<std::string, std::string> *files =
        (const std::map<std::string, std::string> *)cookie;
    // The path must equal a key exactly: "./a.s" does not find "a.s".
    auto found = files->find(path);
    if (found == files->end())
        return "No such file";
    *text = found->second;
    return nullptr;
}

static std::string directory_of(const std::string &path) {
    size_t slash = path.rfind('/');
    // The slash is kept so that a name can be appended directly: "lib/a.s" gives "lib/", and "a.s"
    // gives an empty string.
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Reads path into a new file record, kept by the context for the whole run; none, with
// why, when it cannot be read.
static asm_file *read_file(asm_context *ctx, const std::string &path, const char **why) {
    std::unique_ptr<asm_file> f(new asm_file);
    asm_reader reader = ctx->reader ? ctx->reader : read_from_disk;
    *why = reader(ctx->readercookie, path.c_str(), &f->text);
    if (*why)
        return nullptr;
    f->name = path;
    f->dir = directory_of(path);
    // The list owns the record through a pointer, so the address returned here stays valid as the
    // list grows.
    ctx->files.push_back(std::move(f));
    return ctx->files.back().get();
}

static void push(asm_context *ctx, asm_file *f) {
    asm_frame frame;
    frame.file = f;
    ctx->frames.push_back(std::move(frame));
}

const char *source_open(asm_context *ctx, const char *path) {
    const char *why = nullptr;
    asm_file *f = read_file(ctx, path, &why);
    if (f)
        push(ctx, f);
    return why;
}

void source_include(asm_context *ctx, const char *name) {
    size_t depth = 0;
    // Frames without a file don't count towards the depth. The first source does, so 32 nested
    // includes fit below it and the next one fails.
    for (const asm_frame &frame : ctx->frames)
        if (frame.file)
            depth++;
    if (depth > max_include_depth)
        asm_fail("Includes nested more than %zu deep (does %s include itself?)",
                 max_include_depth, asm_shown(name, strlen(name)));
    asm_file *f = nullptr;
    const char *why = nullptr;
    if (name[0] == '/') {
        f = read_file(ctx, name, &why);
    } else {
        // The first readable candidate wins; each failed attempt replaces why, which the final
        // error leaves out.
        f = read_file(ctx, directory_of(ctx->where.file) + name, &why);
        for (size_t i = 0; !f && i < ctx->includedirs.size(); i++) {
            std::string dir = ctx->includedirs[i];
            // An empty directory stays empty, since adding a slash would turn it into the root.
            if (!dir.empty() && dir.back() != '/')
                dir += '/';
            f = read_file(ctx, dir + name, &why);
        }
    }
    if (!f)
        asm_fail("Can't open include file %s", asm_shown(name, strlen(name)));
    push(ctx, f);
}

bool source_nextline(asm_file *f, const char **line, size_t *length) {
    // A final line feed starts no extra line: "a\n" gives one line, "a\n\n" gives two.
    if (f->pos >= f->text.size())
        return false;
    // The line is a view into f->text without a terminating null, so the text must not change
    // while the line is in use.
    const char *start = f->text.data() + f->pos;
    size_t left = f->text.size() - f->pos;
    const char *feed = (const char *)memchr(start, '\n', left);
    size_t n = feed ? (size_t)(feed - start) : left;
    // The position moves past the line feed before the carriage return is cut: for "ab\r\n" it
    // advances by 4, and the length drops from 3 to 2.
    f->pos += feed ? n + 1 : n;
    if (n > 0 && start[n - 1] == '\r')
        n--;
    f->line++;
    *line = start;
    *length = n;
    return true;
}
