// Output files written under temporary names and renamed only when all are written.
#include "objlib/outfile.h"

#include <errno.h>
#include <signal.h>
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

// The files being written, so that a fatal report made while one is written (running out
// of memory in a writer, say) still removes the temporary files at the exit.
output *pending = nullptr;
int pending_count = 0;

void remove_pending(void) {
    for (int i = 0; i < pending_count; i++)
        if (pending[i].temporary)
            unlink(pending[i].temporary);
}

// A stop signal while the files are written removes the temporary files, then ends the
// process as the signal would have.
const int stop_signals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction previous[3];

void on_stop_signal(int sig) {
    remove_pending();
    signal(sig, SIG_DFL);
    raise(sig);
}

void catch_stop_signals(bool on) {
    for (int i = 0; i < 3; i++) {
        if (on) {
            struct sigaction act;
            memset(&act, 0, sizeof act);
            act.sa_handler = on_stop_signal;
            sigemptyset(&act.sa_mask);
            for (int sig : stop_signals)
                sigaddset(&act.sa_mask, sig);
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
    set_pending(nullptr, 0);
    remove_temporaries(outputs, count);
    free(outputs);
    error_setfile(name);
    linkerror(message);
}

// Creates the temporary file of out and opens it for writing, with the permissions a new
// file of that name would get. Returns none (errno set) when it cannot.
FILE *create_temporary(output *out) {
    size_t n = strlen(out->file->name);
    char *name = (char *)malloc(n + 8);
    if (!name) {
        errno = ENOMEM;
        return nullptr;
    }
    memcpy(name, out->file->name, n);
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

} // namespace

void outfile_writeall(const outfile *files, int count) {
    output *outputs = (output *)calloc((size_t)count, sizeof *outputs);
    if (!outputs)
        linkerror("Out of memory.");
    for (int i = 0; i < count; i++)
        outputs[i].file = &files[i];
    static bool registered = false;
    if (!registered)
        registered = atexit(remove_pending) == 0;
    set_pending(outputs, count);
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
    // No stop signal between the renames, so that all files are replaced or none.
    sigset_t stops, before;
    sigemptyset(&stops);
    for (int sig : stop_signals)
        sigaddset(&stops, sig);
    sigprocmask(SIG_BLOCK, &stops, &before);
    for (int i = 0; i < count; i++) {
        if (rename(outputs[i].temporary, files[i].name) != 0) {
            int error = errno;
            for (int k = 0; k < i; k++)
                unlink(files[k].name);
            output_error(outputs, count, outputs[i], "Can't write the file", error);
        }
    }
    set_pending(nullptr, 0);
    sigprocmask(SIG_SETMASK, &before, nullptr);
    for (int i = 0; i < count; i++)
        free(outputs[i].temporary);
    free(outputs);
}
