// Shared test fixtures: temporary files and directories, and running a program with its
// standard streams captured.
#ifndef KRV_TESTS_SUPPORT_SUPPORT_H
#define KRV_TESTS_SUPPORT_SUPPORT_H

#include <stdint.h>

#include <string>
#include <vector>

namespace krvtest {

// A directory under the system's temporary directory, removed with its contents.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &path() const { return dir; }
    // Writes `bytes` into the named file in the directory and returns its path.
    std::string file(const std::string &name, const std::vector<uint8_t> &bytes) const;
    std::string file(const std::string &name, const std::string &text) const;

private:
    std::string dir;
};

std::string read_file(const std::string &path);

// A program image built byte by byte.
class Image {
public:
    Image &bytes(std::initializer_list<uint8_t> list);
    Image &bytes(const std::vector<uint8_t> &list);
    // The li bytes that build `value` in the fewest chunks.
    Image &li(int32_t value);
    Image &text(const std::string &s); // the characters and a terminating 0
    size_t size() const { return data.size(); }
    const std::vector<uint8_t> &get() const { return data; }

private:
    std::vector<uint8_t> data;
};

struct Result {
    std::string out;
    std::string err;
    int status; // the exit status, or -1 when the program did not exit normally
};

// Runs `program` with `args`, `input` as standard input, and captures both outputs.
Result run(const std::string &program, const std::vector<std::string> &args,
           const std::string &input = "");

} // namespace krvtest

#endif
