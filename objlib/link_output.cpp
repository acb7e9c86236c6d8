// Output of a placed link: the image and the map, and the files that hold them, written
// under temporary names and renamed only when everything is written.
#include "objlib/link.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "objlib/krvutil.h"

static void put_zeros(FILE *file, uint32_t count) {
    static const uint8_t zeros[CODEBUFFER_SIZE] = {0};
    while (count > 0) {
        uint32_t n = count < sizeof zeros ? count : (uint32_t)sizeof zeros;
        fwrite(zeros, 1, n, file);
        count -= n;
    }
}

// The image holds the bytes of the addresses from the first section's on. Sections
// placed by link_place follow one another, so a gap before a section is the room of a BSS
// section placed between, which the image must hold for the later bytes to land at their
// addresses.
void link_writeexe(section *sections, FILE *file, int littleendian) {
    if (!sections)
        return;
    uint32_t next = sections->address;
    for (section *s = sections; s; s = s->next) {
        if (s->flags & SECTION_BSS)
            continue;
        if (s->address > next)
            put_zeros(file, s->address - next);
        section_outputexe(s, file, littleendian);
        next = s->address + (uint32_t)s->cursor + s->refsize;
    }
}

void link_writemap(section *sections, FILE *file, int locals) {
    for (section *s = sections; s; s = s->next)
        section_writemap(s, file, locals);
}

// One output file under a temporary name beside its own.
struct output {
    const char *name;
    char *temporary; // owned; none until created
};

static char message[640];

static void remove_temporaries(output *outputs, int count) {
    for (int i = 0; i < count; i++) {
        if (outputs[i].temporary)
            unlink(outputs[i].temporary);
        free(outputs[i].temporary);
        outputs[i].temporary = nullptr;
    }
}

[[noreturn]] static void output_error(output *outputs, int count, const output *failed,
                                      const char *what, int error) {
    snprintf(message, sizeof message, "%s (%s)", what, strerror(error));
    remove_temporaries(outputs, count);
    error_setfile(failed->name);
    linkerror(message);
}

// Creates the temporary file of out and opens it for writing, with the permissions a new
// file of that name would get. Returns none (errno set) when it cannot.
static FILE *create_temporary(output *out) {
    size_t n = strlen(out->name);
    out->temporary = (char *)malloc(n + 8);
    if (!out->temporary) {
        errno = ENOMEM;
        return nullptr;
    }
    memcpy(out->temporary, out->name, n);
    memcpy(out->temporary + n, ".XXXXXX", 8);
    int fd = mkstemp(out->temporary);
    if (fd < 0) {
        free(out->temporary);
        out->temporary = nullptr;
        return nullptr;
    }
    mode_t mask = umask(0);
    umask(mask);
    FILE *file = fchmod(fd, 0666 & ~mask) == 0 ? fdopen(fd, "wb") : nullptr;
    if (!file) {
        int error = errno;
        close(fd);
        errno = error;
    }
    return file;
}

void link_writefiles(section *sections, const char *image, const char *map, int littleendian,
                     int locals) {
    output outputs[2] = {{image, nullptr}, {map, nullptr}};
    const int count = map ? 2 : 1;
    for (int i = 0; i < count; i++) {
        FILE *file = create_temporary(&outputs[i]);
        if (!file)
            output_error(outputs, count, &outputs[i], "Can't create the file", errno);
        errno = 0;
        if (i == 0)
            link_writeexe(sections, file, littleendian);
        else
            link_writemap(sections, file, locals);
        bool failed = ferror(file) != 0;
        int error = errno;
        if (fclose(file) != 0) {
            failed = true;
            error = errno;
        }
        if (failed)
            output_error(outputs, count, &outputs[i], "Can't write the file",
                         error ? error : EIO);
    }
    // A directory in the way is the one failure a rename can meet here (the temporary file
    // lies beside the name), so it is looked for before anything is replaced. Should a later
    // rename fail all the same, the names renamed over are removed, so that an image never
    // stays without its map.
    for (int i = 0; i < count; i++) {
        struct stat st;
        if (stat(outputs[i].name, &st) == 0 && S_ISDIR(st.st_mode))
            output_error(outputs, count, &outputs[i], "Can't write the file", EISDIR);
    }
    for (int i = 0; i < count; i++) {
        if (rename(outputs[i].temporary, outputs[i].name) != 0) {
            int error = errno;
            for (int k = 0; k < i; k++)
                unlink(outputs[k].name);
            output_error(outputs, count, &outputs[i], "Can't write the file", error);
        }
    }
    for (int i = 0; i < count; i++) {
        free(outputs[i].temporary);
        outputs[i].temporary = nullptr;
    }
}

int link_files(section *sections, uint32_t start, const char *image, const char *map,
               int littleendian, int locals) {
    link_resolve(sections);
    int passes = link_place(sections, start, nullptr);
    link_writefiles(sections, image, map, littleendian, locals);
    return passes;
}
