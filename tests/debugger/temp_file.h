// A file with given contents in the temporary directory, removed with the object.
#ifndef KRV_TESTS_DEBUGGER_TEMP_FILE_H
#define KRV_TESTS_DEBUGGER_TEMP_FILE_H

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

// Creates and fills the file on construction, so it can be read by path at once, and unlinks it on
// destruction.
class TempFile {
  public:
    explicit TempFile(const std::string &contents) {
        const char *dir = getenv("TMPDIR");
        // An unset and an empty TMPDIR both fall back to /tmp.
        path_ = std::string(dir && *dir ? dir : "/tmp") + "/krvocd-test-XXXXXX";
        // mkstemp overwrites the X characters in place, so it needs the string's own writable
        // buffer.
        int fd = mkstemp(&path_[0]);
        if (fd >= 0) {
            if (write(fd, contents.data(), contents.size()) != (ssize_t)contents.size())
                path_.clear();
            close(fd);
        }
    }
    ~TempFile() {
        if (!path_.empty())
            unlink(path_.c_str());
    }
    // A copy would unlink the same path a second time.
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;
    const char *path() const { return path_.c_str(); }

  private:
    std::string path_;
};

#endif
