// Output files that appear whole or not at all, even when a writer ends the process.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>

#include <string>

#include "objlib/krvutil.h"
#include "objlib/outfile.h"
#include "tests/support/support.h"

namespace {

int entries_in(const std::string &dir) {
    int n = 0;
    DIR *d = opendir(dir.c_str());
    while (dirent *e = d ? readdir(d) : nullptr)
        n += strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0;
    if (d)
        closedir(d);
    return n;
}

void write_text(FILE *file, void *) {
    fputs("written\n", file);
}

void fail_midway(FILE *file, void *) {
    fputs("half", file);
    linkerror("Out of memory.");
}

void stopped_midway(FILE *file, void *) {
    fputs("half", file);
    fflush(file);
    raise(SIGTERM);
}

// A fatal report from the second file's writer, or a stop signal while it writes: neither
// file appears, and neither temporary file stays behind.
TEST(Outfile, EndedWhileWritingLeavesNoFile) {
    krvtest::TempDir dir;
    std::string image = dir.path() + "/a.bin", map = dir.path() + "/a.map";
    const outfile failing[2] = {{image.c_str(), write_text, nullptr},
                                {map.c_str(), fail_midway, nullptr}};
    EXPECT_EXIT(outfile_writeall(failing, 2), testing::ExitedWithCode(1), "Out of memory.");
    EXPECT_EQ(entries_in(dir.path()), 0);

    const outfile stopped[2] = {{image.c_str(), write_text, nullptr},
                                {map.c_str(), stopped_midway, nullptr}};
    EXPECT_EXIT(outfile_writeall(stopped, 2), testing::KilledBySignal(SIGTERM), "");
    EXPECT_EQ(entries_in(dir.path()), 0);
}

// A name that cannot be had fails before any file is replaced: the image of an earlier
// run stays as it was.
TEST(Outfile, EmptyNameReplacesNothing) {
    krvtest::TempDir dir;
    std::string image = dir.file("a.bin", "earlier\n");
    const outfile files[2] = {{image.c_str(), write_text, nullptr}, {"", write_text, nullptr}};
    EXPECT_EXIT(outfile_writeall(files, 2), testing::ExitedWithCode(1),
                "Can't create the file \\(No such file or directory\\)");
    EXPECT_EQ(krvtest::read_file(image), "earlier\n");
    EXPECT_EQ(entries_in(dir.path()), 1);
}

} // namespace
