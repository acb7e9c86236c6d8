// Small fixtures for the object library's tests: an in-memory output file, an input file
// over given bytes, and byte-vector helpers.
#ifndef KRV_TESTS_OBJLIB_OBJTEST_H
#define KRV_TESTS_OBJLIB_OBJTEST_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// A stdio file whose written bytes can be read back.
class OutFile {
public:
    OutFile() { file_ = open_memstream(&buf_, &len_); }
    ~OutFile() {
        if (file_)
            fclose(file_);
        free(buf_);
    }
    OutFile(const OutFile &) = delete;
    OutFile &operator=(const OutFile &) = delete;
    FILE *get() { return file_; }
    Bytes bytes() {
        fflush(file_);
        return Bytes(buf_, buf_ + len_);
    }
    std::string text() {
        fflush(file_);
        return std::string(buf_, len_);
    }

private:
    char *buf_ = nullptr;
    size_t len_ = 0;
    FILE *file_ = nullptr;
};

// A stdio file that reads the given bytes.
class InFile {
public:
    explicit InFile(const Bytes &bytes) {
        file_ = tmpfile();
        if (!bytes.empty())
            fwrite(bytes.data(), 1, bytes.size(), file_);
        rewind(file_);
    }
    ~InFile() { fclose(file_); }
    InFile(const InFile &) = delete;
    InFile &operator=(const InFile &) = delete;
    FILE *get() { return file_; }

private:
    FILE *file_;
};

#endif
