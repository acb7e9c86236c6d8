// The emulator's level-gated diagnostic streams: the global `Debug` hands out standard
// error (or a log file) for messages at or below the report level and a sink otherwise.
#ifndef KRV_EMULATOR_DEBUG_H
#define KRV_EMULATOR_DEBUG_H

#include <stdint.h>
#include <stdio.h>

#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

// A report level: 0 is silent, 4 the most verbose; values above 4 act as 4, below 0 as 0.
enum DebugLevel : int32_t {
    DEBUG_SILENT = 0,
    DEBUG_VERBOSE = 4
};

// A stream that accepts everything and keeps nothing.
class NullStream : public std::streambuf, public std::ostream {
public:
    NullStream();

protected:
    int overflow(int c) override;
};

// A stream buffer that hands every character straight to a stdio file; stdio buffers.
class hack_outbuf : public std::streambuf {
public:
    FILE *file;

    hack_outbuf();
    ~hack_outbuf() override;

    // Closes the current file; opens `name` for writing when `mode` is non-zero.
    virtual void open(const char *name, std::ios_base::openmode mode);

protected:
    int sync() override;
    std::streamsize xsputn(const char *s, std::streamsize n) override;
    int overflow(int c) override;
};

// An output stream writing through its own hack_outbuf.
class hack_ostream : public std::ostream, public hack_outbuf {
public:
    hack_ostream();
    ~hack_ostream() override;
};

// Standard error for the diagnostic stream. It holds a message until the message's end of
// line flushes it and then writes it with one call, so a trace line costs one write.
class line_outbuf : public std::streambuf {
public:
    explicit line_outbuf(int fd);
    ~line_outbuf() override;

protected:
    int sync() override;
    int overflow(int c) override;

private:
    bool drain();

    int fd;
    char buffer[4096];
};

class line_ostream : public std::ostream, public line_outbuf {
public:
    explicit line_ostream(int fd);
};

class DebugStream {
public:
    DebugLevel level;
    std::vector<DebugLevel> levelstack;
    NullStream nullstream;
    hack_ostream logstream;
    line_ostream errstream; // standard error, written a whole line at a time

    explicit DebugStream(DebugLevel initial);
    virtual ~DebugStream();

    virtual void SetLogFile(std::string name);
    virtual DebugLevel SetLevel(DebugLevel newlevel);
    virtual void PushLevel(DebugLevel newlevel);
    virtual void PopLevel();
    // The stream for a message of level `n`: shown when n <= level, else the sink.
    virtual std::ostream &operator[](int n);

    // Whether a message of level `n` is shown; callers test it so that a suppressed
    // message is not formatted at all.
    bool Shows(int n) const { return n <= (int)level; }
};

extern DebugStream debug;
extern DebugStream Debug;

#endif
