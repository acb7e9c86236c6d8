// Output files that appear whole or not at all: each is written to a temporary file beside
// its name, and all of them are renamed over their names only when every one is written,
// so that a failure leaves none behind (and earlier files of those names as they were).
// A fatal report made while they are written, and SIGINT, SIGTERM or SIGHUP, remove the
// temporary files too.
#ifndef KRV_OBJLIB_OUTFILE_H
#define KRV_OBJLIB_OUTFILE_H

#include <stdio.h>

struct outfile {
    const char *name;                       // the file's name
    void (*write)(FILE *file, void *cookie); // writes the file's contents
    void *cookie;                           // handed to write
};

// Writes the count files in order, then renames them into place. A name that is a device
// or a pipe (/dev/null) is written straight into once the temporary files are complete,
// and never replaced. A file that cannot be created or written is a fatal report naming
// it ("Can't create the file (REASON)", "Can't write the file (REASON)"), after every
// temporary file is removed.
void outfile_writeall(const struct outfile *files, int count);

#endif
