// Fixtures for the assembler's tests.
#include "tests/assembler/asmtest.h"

#include <stdio.h>
#include <stdlib.h>

#include <stdexcept>

#include "assembler/asm.h"
#include "objlib/link.h"
#include "objlib/objfile.h"

namespace asmtest {

namespace {

// The bytes written to a stream by write.
template <typename F>
Bytes written(F write) {
    char *buf = nullptr;
    size_t len = 0;
    FILE *f = open_memstream(&buf, &len);
    write(f);
    // open_memstream brings buf and len up to date on a flush or close, so the copy below has to
    // follow fclose.
    fclose(f);
    Bytes bytes(buf, buf + len);
    free(buf);
    return bytes;
}

} // namespace

Bytes object_of(const Files &files, std::string *listing) {
    asm_context *ctx = asm_new();
    asm_setreader(ctx, asm_readmemory, (void *)&files);
    char *buf = nullptr;
    size_t len = 0;
    FILE *list = listing ? open_memstream(&buf, &len) : nullptr;
    asm_setlisting(ctx, list);
    section *sections = asm_assemble(ctx, "main.s");
    // The sections come from the context, so they are written out before asm_delete.
    Bytes object = written([&](FILE *f) { objfile_write(sections, f); });
    asm_delete(ctx);
    // The context was given this stream, so it is closed only once the context is gone; buf and
    // len are final after that.
    if (list) {
        fclose(list);
        *listing = std::string(buf, len);
        free(buf);
    }
    return object;
}

Bytes link_objects(const std::vector<Bytes> &objects, int littleendian, std::string *map) {
    linker *l = linker_new();
    for (size_t i = 0; i < objects.size(); i++) {
        // The stream reads straight from the caller's bytes, and "rb" keeps them unwritten
        // although the cast drops const.
        FILE *f = fmemopen((void *)objects[i].data(), objects[i].size(), "rb");
        std::string name = std::string(1, (char)('a' + i)) + ".o";
        const char *why = linker_readobject(l, name.c_str(), f);
        fclose(f);
        if (why) {
            // The linker is a plain pointer, so it is released by hand before the throw leaves.
            linker_delete(l);
            throw std::runtime_error(why);
        }
    }
    // Targets come first, because sizing measures a reference against its target. Ordering
    // precedes placement, since addresses follow the chain, and firstsection is read again
    // afterwards.
    link_resolve(l->firstsection);
    linker_order(l);
    link_place(l->firstsection, 0, nullptr);
    Bytes image = written([&](FILE *f) { link_writeexe(l->firstsection, f, littleendian); });
    if (map) {
        Bytes text = written([&](FILE *f) { link_writemap(l->firstsection, f, 1); });
        *map = std::string(text.begin(), text.end());
    }
    linker_delete(l);
    return image;
}

Bytes image_of(const std::string &source) {
    return link_objects({object_of({{"main.s", source}})});
}

Bytes hex(const std::string &text) {
    Bytes bytes;
    for (size_t i = 0; i < text.size();) {
        if (text[i] == ' ') {
            i++;
            continue;
        }
        // Two digits make one byte, "c1" giving 0xc1; spaces between pairs are optional.
        bytes.push_back((uint8_t)strtoul(text.substr(i, 2).c_str(), nullptr, 16));
        i += 2;
    }
    return bytes;
}

} // namespace asmtest
