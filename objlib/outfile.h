// Output files that appear whole or not at all: written under a temporary name in the
// target's directory and renamed over the target once complete, so that a failed run
// leaves no partial file (and an earlier file of the name stays as it was).
#ifndef KRV_OBJLIB_OUTFILE_H
#define KRV_OBJLIB_OUTFILE_H

#include <stdio.h>

struct outfile {
    struct outfile *next; // chain of the files still open; not owned
    char *path;           // the name it is to have; owned
    char *temp;           // the temporary name; owned
    FILE *file;           // open on the temporary name until committed
};

// Creates the temporary file for path; none (errno set) when it cannot be created.
struct outfile *outfile_new(const char *path);
// Closes the file and gives it its name, with the permissions a new file of the process
// gets; 0 (the temporary removed) when a write, the close or the rename failed.
int outfile_commit(struct outfile *f);
// Frees the record; a file not committed is closed and its temporary removed.
void outfile_delete(struct outfile *f);
// Removes the temporary of every file still open. A program installs it with
// error_sethook so that a fatal report leaves nothing behind.
void outfile_abandonall(void);

#endif
