// The diagnostic streams and the two global instances.
#include "emulator/debug.h"

#include <errno.h>
#include <unistd.h>

#include "emulator/util.h"

// Routes diagnostic messages by level: indexing a DebugStream yields the sink, the log file's
// stream or standard error, and the caller writes to what it gets. The log side passes characters
// to stdio; the standard error side collects them in its own array and writes them out on a flush,
// when the array is full, or at destruction. The two global instances share no level, saved levels
// or log file.
NullStream::NullStream() : std::streambuf(), std::ostream(this) {}

int NullStream::overflow(int c) {
    return c;
}

hack_outbuf::hack_outbuf() : file(nullptr) {}

hack_outbuf::~hack_outbuf() {
    if (file)
        fclose(file);
    file = nullptr;
}

void hack_outbuf::open(const char *name, std::ios_base::openmode mode) {
    // The old file is closed first in any case; mode 0 stops there, so the destructors can pass a
    // null name.
    if (file)
        fclose(file);
    file = nullptr;
    if (mode)
        file = FOpenUTF8(name, "wb");
}

int hack_outbuf::sync() {
    if (!file)
        return 0;
    return fflush(file);
}

std::streamsize hack_outbuf::xsputn(const char *s, std::streamsize n) {
    if (!file)
        return 0;
    return (std::streamsize)fwrite(s, 1, (size_t)n, file);
}

int hack_outbuf::overflow(int c) {
    if (!file || c == EOF)
        return EOF;
    return fputc(c, file) == c ? c : EOF;
}

hack_ostream::hack_ostream() : std::ostream(nullptr), hack_outbuf() {
    // The ostream base is built before the buffer base, so it starts with null; setting the buffer
    // here also clears the bad state null caused.
    rdbuf(static_cast<hack_outbuf *>(this));
}

hack_ostream::~hack_ostream() {
    hack_outbuf::open(nullptr, std::ios_base::openmode(0));
}

line_outbuf::line_outbuf(int descriptor) : fd(descriptor) {
    setp(buffer, buffer + sizeof buffer);
}

line_outbuf::~line_outbuf() {
    drain();
}

// Writes out what the put area holds; a failing descriptor loses the text.
bool line_outbuf::drain() {
    const char *p = pbase();
    size_t left = (size_t)(pptr() - pbase());
    bool ok = true;
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        // A write may take only part: after 100 of 300 bytes the loop goes on with the other 200.
        p += n;
        left -= (size_t)n;
    }
    setp(buffer, buffer + sizeof buffer);
    return ok;
}

int line_outbuf::sync() {
    return drain() ? 0 : -1;
}

int line_outbuf::overflow(int c) {
    // Draining empties the put area even on failure, so c has room: the 4097th unflushed character
    // lands at the buffer's start.
    bool ok = drain();
    if (c != EOF) {
        *pptr() = (char)c;
        pbump(1);
    }
    return ok ? (c == EOF ? 0 : c) : EOF;
}

line_ostream::line_ostream(int descriptor) : std::ostream(nullptr), line_outbuf(descriptor) {
    rdbuf(static_cast<line_outbuf *>(this));
}

DebugStream::DebugStream(DebugLevel initial) : level(initial), errstream(STDERR_FILENO) {}

DebugStream::~DebugStream() {
    logstream.open(nullptr, std::ios_base::openmode(0));
}

void DebugStream::SetLogFile(std::string name) {
    logstream.open(name.c_str(), std::ios_base::out);
}

DebugLevel DebugStream::SetLevel(DebugLevel newlevel) {
    DebugLevel old = level;
    level = newlevel;
    return old;
}

void DebugStream::PushLevel(DebugLevel newlevel) {
    levelstack.push_back(level);
    level = newlevel;
}

void DebugStream::PopLevel() {
    if (levelstack.empty())
        return;
    level = levelstack.back();
    levelstack.pop_back();
}

std::ostream &DebugStream::operator[](int n) {
    if ((int)level < n)
        return nullstream;
    // An open log replaces standard error; without one, messages fall through to errstream.
    if (logstream.file)
        return logstream;
    return errstream;
}

DebugStream debug(DebugLevel(1));
DebugStream Debug(DebugLevel(1));
