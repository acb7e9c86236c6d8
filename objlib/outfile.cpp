// Output files renamed into place once complete.
#include "objlib/outfile.h"

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static outfile *open_files = nullptr;

static void unlink_open(outfile *f) {
    for (outfile **p = &open_files; *p; p = &(*p)->next)
        if (*p == f) {
            *p = f->next;
            break;
        }
    f->next = nullptr;
}

outfile *outfile_new(const char *path) {
    outfile *f = (outfile *)calloc(1, sizeof *f);
    if (!f)
        return nullptr;
    size_t n = strlen(path);
    f->path = strdup(path);
    f->temp = (char *)malloc(n + 8);
    if (!f->path || !f->temp) {
        outfile_delete(f);
        return nullptr;
    }
    memcpy(f->temp, path, n);
    memcpy(f->temp + n, ".XXXXXX", 8);
    int fd = mkstemp(f->temp);
    if (fd < 0) {
        free(f->temp);
        f->temp = nullptr;
        outfile_delete(f);
        return nullptr;
    }
    // A new file gets what the process's umask leaves of read and write for all.
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    f->file = fdopen(fd, "wb");
    if (!f->file) {
        close(fd);
        unlink(f->temp);
        outfile_delete(f);
        return nullptr;
    }
    f->next = open_files;
    open_files = f;
    return f;
}

int outfile_commit(outfile *f) {
    if (!f || !f->file)
        return 0;
    bool ok = !ferror(f->file);
    ok = (fclose(f->file) == 0) && ok;
    f->file = nullptr;
    unlink_open(f);
    if (ok && rename(f->temp, f->path) == 0) {
        free(f->temp);
        f->temp = nullptr;
        return 1;
    }
    unlink(f->temp);
    return 0;
}

void outfile_delete(outfile *f) {
    if (!f)
        return;
    if (f->file) {
        fclose(f->file);
        unlink(f->temp);
        unlink_open(f);
    }
    free(f->temp);
    free(f->path);
    free(f);
}

void outfile_abandonall(void) {
    for (outfile *f = open_files; f; f = f->next)
        if (f->temp)
            unlink(f->temp);
}
