// Output files written under temporary names and renamed only when all are written.
#include "objlib/outfile.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "objlib/krvutil.h"

namespace {

struct output {
    const outfile *file;
    char *temporary; // owned; none until created
};

char message[640];

void remove_temporaries(output *outputs, int count) {
    for (int i = 0; i < count; i++) {
        if (outputs[i].temporary)
            unlink(outputs[i].temporary);
        free(outputs[i].temporary);
        outputs[i].temporary = nullptr;
    }
}

[[noreturn]] void output_error(output *outputs, int count, const output &failed,
                               const char *what, int error) {
    snprintf(message, sizeof message, "%s (%s)", what, strerror(error));
    const char *name = failed.file->name;
    remove_temporaries(outputs, count);
    free(outputs);
    error_setfile(name);
    linkerror(message);
}

// Creates the temporary file of out and opens it for writing, with the permissions a new
// file of that name would get. Returns none (errno set) when it cannot.
FILE *create_temporary(output *out) {
    size_t n = strlen(out->file->name);
    out->temporary = (char *)malloc(n + 8);
    if (!out->temporary) {
        errno = ENOMEM;
        return nullptr;
    }
    memcpy(out->temporary, out->file->name, n);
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

} // namespace

void outfile_writeall(const outfile *files, int count) {
    output *outputs = (output *)calloc((size_t)count, sizeof *outputs);
    if (!outputs)
        linkerror("Out of memory.");
    for (int i = 0; i < count; i++)
        outputs[i].file = &files[i];
    for (int i = 0; i < count; i++) {
        output &out = outputs[i];
        FILE *file = create_temporary(&out);
        if (!file)
            output_error(outputs, count, out, "Can't create the file", errno);
        errno = 0;
        out.file->write(file, out.file->cookie);
        bool failed = ferror(file) != 0;
        int error = errno;
        if (fclose(file) != 0) {
            failed = true;
            error = errno;
        }
        if (failed)
            output_error(outputs, count, out, "Can't write the file", error ? error : EIO);
    }
    // A directory in the way is the one failure a rename can meet here (the temporary file
    // lies beside the name), so it is looked for before anything is replaced. Should a later
    // rename fail all the same, the names renamed over are removed, so that no file stays
    // without the others.
    for (int i = 0; i < count; i++) {
        struct stat st;
        if (stat(files[i].name, &st) == 0 && S_ISDIR(st.st_mode))
            output_error(outputs, count, outputs[i], "Can't write the file", EISDIR);
    }
    for (int i = 0; i < count; i++) {
        if (rename(outputs[i].temporary, files[i].name) != 0) {
            int error = errno;
            for (int k = 0; k < i; k++)
                unlink(files[k].name);
            output_error(outputs, count, outputs[i], "Can't write the file", error);
        }
    }
    for (int i = 0; i < count; i++)
        free(outputs[i].temporary);
    free(outputs);
}
