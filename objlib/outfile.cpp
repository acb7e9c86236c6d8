// Output files written under temporary names and renamed only when all are written.
#include "objlib/outfile.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "objlib/krvutil.h"

namespace {

struct output {
    const outfile *file;
    char *path;      // owned: where the name leads (a link followed), or the name itself
    char *temporary; // owned; none until created
    bool device;     // written straight into: a device, a pipe (or a file not found by path)
};

char message[640];

// The files being written, so that a fatal report made while one is written (running out
// of memory in a writer, say) still removes the temporary files at the exit.
output *pending = nullptr;
int pending_count = 0;

// Removes the temporary files made so far; safe in a signal handler (frees nothing).
void unlink_temporaries(const output *outputs, int count) {
    for (int i = 0; i < count; i++)
        if (outputs[i].temporary)
            unlink(outputs[i].temporary);
}

void remove_pending(void) {
    unlink_temporaries(pending, pending_count);
}

// A stop signal while the files are written removes the temporary files, then ends the
// process as the signal would have.
const int stop_signals[] = {SIGINT, SIGTERM, SIGHUP};
const int stop_count = sizeof stop_signals / sizeof stop_signals[0];
struct sigaction previous[stop_count];

sigset_t stop_set(void) {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : stop_signals)
        sigaddset(&set, sig);
    return set;
}

void on_stop_signal(int sig) {
    remove_pending();
    signal(sig, SIG_DFL);
    raise(sig);
}

void catch_stop_signals(bool on) {
    for (int i = 0; i < stop_count; i++) {
        if (on) {
            struct sigaction act;
            memset(&act, 0, sizeof act);
            act.sa_handler = on_stop_signal;
            act.sa_mask = stop_set();
            sigaction(stop_signals[i], &act, &previous[i]);
        } else {
            sigaction(stop_signals[i], &previous[i], nullptr);
        }
    }
}

void set_pending(output *outputs, int count) {
    if (!outputs)
        catch_stop_signals(false);
    pending = outputs;
    pending_count = count;
    if (outputs)
        catch_stop_signals(true);
}

void free_outputs(output *outputs, int count) {
    unlink_temporaries(outputs, count);
    for (int i = 0; i < count; i++) {
        free(outputs[i].temporary);
        free(outputs[i].path);
    }
    free(outputs);
}

[[noreturn]] void output_error(output *outputs, int count, const output &failed,
                               const char *what, int error) {
    snprintf(message, sizeof message, "%s (%s)", what, strerror(error));
    const char *name = failed.file->name;
    set_pending(nullptr, 0);
    free_outputs(outputs, count);
    error_setfile(name);
    linkerror(message);
}

// Creates the temporary file of out and opens it for writing, with the permissions a new
// file of that name would get. Returns none (errno set) when it cannot.
FILE *create_temporary(output *out) {
    size_t n = strlen(out->path);
    char *name = (char *)malloc(n + 8);
    if (!name) {
        errno = ENOMEM;
        return nullptr;
    }
    memcpy(name, out->path, n);
    memcpy(name + n, ".XXXXXX", 8);
    int fd = mkstemp(name);
    if (fd < 0) {
        int error = errno;
        free(name);
        errno = error;
        return nullptr;
    }
    out->temporary = name; // only a whole name, for the stop signal's handler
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

// Writes out's contents into file and closes it; 0, or the error that stopped it.
int write_contents(const output &out, FILE *file) {
    errno = 0;
    out.file->write(file, out.file->cookie);
    bool failed = ferror(file) != 0;
    int error = errno;
    if (fclose(file) != 0) {
        failed = true;
        error = errno;
    }
    return failed ? (error ? error : EIO) : 0;
}

// Opens an existing device or pipe for writing; a pipe nobody reads is refused rather than
// waited on. Returns none (errno set) when it cannot.
FILE *open_device(const output &out) {
    int fd = open(out.path, O_WRONLY | O_TRUNC | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    FILE *file = fcntl(fd, F_SETFL, 0) == 0 ? fdopen(fd, "wb") : nullptr;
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
    static bool registered = false;
    if (!registered)
        registered = atexit(remove_pending) == 0;
    set_pending(outputs, count);
    // A name that is a link is followed, so that the file it leads to is replaced and the
    // link stays (/dev/stdout among them); a device or a pipe (-o /dev/null) is written
    // into, never replaced, once every temporary file is complete.
    for (int i = 0; i < count; i++) {
        output &out = outputs[i];
        out.file = &files[i];
        // An empty name would be met only by its rename, after the earlier files had
        // replaced theirs.
        if (!files[i].name[0])
            output_error(outputs, count, out, "Can't create the file", ENOENT);
        struct stat st;
        if (stat(files[i].name, &st) == 0 && !S_ISDIR(st.st_mode)) {
            out.path = S_ISREG(st.st_mode) ? realpath(files[i].name, nullptr) : nullptr;
            out.device = !out.path; // also a file whose place cannot be found
        }
        if (!out.path && !(out.path = strdup(files[i].name)))
            output_error(outputs, count, out, "Can't create the file", ENOMEM);
    }
    for (int i = 0; i < count; i++) {
        output &out = outputs[i];
        if (out.device)
            continue;
        FILE *file = create_temporary(&out);
        if (!file)
            output_error(outputs, count, out, "Can't create the file", errno);
        if (int error = write_contents(out, file))
            output_error(outputs, count, out, "Can't write the file", error);
    }
    // A directory in the way is the one failure a rename can meet here (the temporary file
    // lies beside the name), so it is looked for before anything is replaced. Should a later
    // rename fail all the same, the names renamed over are removed, so that no file stays
    // without the others.
    for (int i = 0; i < count; i++) {
        struct stat st;
        if (stat(outputs[i].path, &st) == 0 && S_ISDIR(st.st_mode))
            output_error(outputs, count, outputs[i], "Can't write the file", EISDIR);
    }
    // A reader that goes away (krvas -l /dev/stdout | head) is a write error like any other,
    // so that the temporary files are removed, rather than the end of the program.
    struct sigaction ignore, piped;
    memset(&ignore, 0, sizeof ignore);
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &piped);
    for (int i = 0; i < count; i++) {
        if (!outputs[i].device)
            continue;
        FILE *file = open_device(outputs[i]);
        int error = file ? write_contents(outputs[i], file) : errno;
        if (error) {
            sigaction(SIGPIPE, &piped, nullptr);
            output_error(outputs, count, outputs[i], "Can't write the file", error);
        }
    }
    sigaction(SIGPIPE, &piped, nullptr);
    // No stop signal between the renames, so that all files are replaced or none.
    sigset_t stops = stop_set(), before;
    sigprocmask(SIG_BLOCK, &stops, &before);
    for (int i = 0; i < count; i++) {
        if (outputs[i].device)
            continue;
        if (rename(outputs[i].temporary, outputs[i].path) != 0) {
            int error = errno;
            for (int k = 0; k < i; k++)
                if (!outputs[k].device)
                    unlink(outputs[k].path);
            output_error(outputs, count, outputs[i], "Can't write the file", error);
        }
        free(outputs[i].temporary);
        outputs[i].temporary = nullptr;
    }
    set_pending(nullptr, 0);
    sigprocmask(SIG_SETMASK, &before, nullptr);
    free_outputs(outputs, count);
}
