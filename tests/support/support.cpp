// Temporary files and directories, the image builder and the program runner.
#include "tests/support/support.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "common/krvdefs.h"

namespace krvtest {

// mkdtemp overwrites the six X's in place, so the template is copied into a writable buffer with
// its own terminating 0. An empty TMPDIR counts as unset.
TempDir::TempDir() {
    const char *base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/krvtest-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back(0);
    if (!mkdtemp(buf.data()))
        throw std::runtime_error("mkdtemp failed");
    dir = buf.data();
}

// A failed removal is only reported, since throwing from a destructor would end the test program.
TempDir::~TempDir() {
    std::string cmd = "rm -rf '" + dir + "'";
    if (system(cmd.c_str()) != 0)
        fprintf(stderr, "could not remove %s\n", dir.c_str());
}

// The stream is closed on return, so the caller can hand the path to another process at once.
std::string TempDir::file(const std::string &name, const std::vector<uint8_t> &bytes) const {
    std::string p = dir + "/" + name;
    std::ofstream f(p, std::ios::binary);
    f.write((const char *)bytes.data(), (std::streamsize)bytes.size());
    return p;
}

std::string TempDir::file(const std::string &name, const std::string &text) const {
    return file(name, std::vector<uint8_t>(text.begin(), text.end()));
}

// A file that cannot be opened reads as an empty string.
std::string read_file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

Image &Image::bytes(std::initializer_list<uint8_t> list) {
    data.insert(data.end(), list);
    return *this;
}

Image &Image::bytes(const std::vector<uint8_t> &list) {
    data.insert(data.end(), list.begin(), list.end());
    return *this;
}

// The highest chunk goes first: 300000 splits into the six-bit groups 1, 9, 15, 32 and gives c1 c9
// cf e0.
Image &Image::li(int32_t value) {
    for (int k = li_bytes_for(value) - 1; k >= 0; k--)
        data.push_back(li_chunk_byte(value, k));
    return *this;
}

Image &Image::text(const std::string &s) {
    data.insert(data.end(), s.begin(), s.end());
    data.push_back(0);
    return *this;
}

// Files rather than pipes carry the streams, so a program with much output never blocks on a
// parent that is still waiting. The results are copied into strings before tmp removes the
// directory.
Result run(const std::string &program, const std::vector<std::string> &args,
           const std::string &input) {
    TempDir tmp;
    std::string in = tmp.file("stdin", input);
    std::string out = tmp.path() + "/stdout", err = tmp.path() + "/stderr";
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    // The child leaves through _exit, which skips the exit handlers and stdio buffers copied from
    // the parent; status 127 means that a file could not be opened or the exec failed.
    if (pid == 0) {
        int fi = open(in.c_str(), O_RDONLY);
        int fo = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int fe = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fi < 0 || fo < 0 || fe < 0)
            _exit(127);
        // A program that runs away (a run that never halts, at report level 4) is
        // stopped before it can fill the disk or hold the suite, and so is one that
        // waits for ever (the alarm outlives the exec).
        struct rlimit size = {256L << 20, 256L << 20};
        struct rlimit cpu = {120, 120};
        setrlimit(RLIMIT_FSIZE, &size);
        setrlimit(RLIMIT_CPU, &cpu);
        // Seconds of real time: a sleeping program uses no CPU time, so RLIMIT_CPU would not end
        // it.
        alarm(300);
        dup2(fi, 0);
        dup2(fo, 1);
        dup2(fe, 2);
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(program.c_str()));
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    Result r;
    r.out = read_file(out);
    r.err = read_file(err);
    // An exit with 2 gives 2; death by a signal, such as the alarm's, gives -1.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

} // namespace krvtest
