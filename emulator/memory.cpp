// The program image, the RAM and the peripheral registers with their reports.
#include "emulator/memory.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>

#include "emulator/debug.h"
#include "emulator/util.h"

namespace {

// The peripheral registers. Only KorvaneMemory::Read and Write know these addresses.
enum : uint32_t {
    REG_UART_THIRD = 0x00DA8000,
    REG_UART_SECOND = 0xFFFFFF84,
    REG_UART_DIVISOR = 0xFFFFFF88,
    REG_OVERLAY = 0xFFFFFF8C,
    REG_HEX = 0xFFFFFF90,
    REG_UART_FIRST = KV_UART_DATA,
    REG_SPI_CS = 0xFFFFFFC4,
    REG_SPI = 0xFFFFFFC8,
    REG_SPI_PUMP = 0xFFFFFFCC,
    REG_BREADCRUMB = 0xFFFFFFFC
};

const uint32_t VIEW_LIMIT = 0x80000000u;

// A value of `width` in byte order `endian` from the bytes that `at` yields for a, a+1, ...
template <class At> uint32_t gather(At at, uint32_t a, kvendian endian, kvsize width) {
    switch (width) {
    case KV_WORD: {
        uint32_t b0 = at(a), b1 = at(a + 1), b2 = at(a + 2), b3 = at(a + 3);
        if (endian != KV_BIG)
            return b0 | b1 << 8 | b2 << 16 | b3 << 24;
        return b0 << 24 | b1 << 16 | b2 << 8 | b3;
    }
    case KV_HALFWORD: {
        uint32_t b0 = at(a), b1 = at(a + 1);
        return endian != KV_BIG ? (b0 | b1 << 8) : (b0 << 8 | b1);
    }
    case KV_BYTE:
        return at(a);
    default: // never passed by the engine
        return 0;
    }
}

template <class At> void scatter(At at, uint32_t a, uint32_t v, kvendian endian, kvsize width) {
    switch (width) {
    case KV_WORD:
        if (endian != KV_BIG) {
            at(a) = (uint8_t)v;
            at(a + 1) = (uint8_t)(v >> 8);
            at(a + 2) = (uint8_t)(v >> 16);
            at(a + 3) = (uint8_t)(v >> 24);
        } else {
            at(a) = (uint8_t)(v >> 24);
            at(a + 1) = (uint8_t)(v >> 16);
            at(a + 2) = (uint8_t)(v >> 8);
            at(a + 3) = (uint8_t)v;
        }
        break;
    case KV_HALFWORD:
        if (endian != KV_BIG) {
            at(a) = (uint8_t)v;
            at(a + 1) = (uint8_t)(v >> 8);
        } else {
            at(a) = (uint8_t)(v >> 8);
            at(a + 1) = (uint8_t)v;
        }
        break;
    case KV_BYTE:
        at(a) = (uint8_t)v;
        break;
    default: // stores nothing
        break;
    }
}

const char *order_name(kvendian endian) {
    return endian != KV_BIG ? "(Little endian)" : "(Big endian)";
}

// Zeroed memory from the system: a page costs nothing until it is first touched, so the
// 8 MiB RAM costs a program that halts at once no page faults (clearing it at start-up
// took about 8 ms of faults, 7x the time of /bin/true).
uint8_t *map_zeroed(size_t bytes) {
    void *m = mmap(nullptr, bytes ? bytes : 1, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return m == MAP_FAILED ? nullptr : (uint8_t *)m;
}

// Opens a regular file for reading and finds its size; raises the loading texts.
FILE *open_sized(const char *filename, int64_t *size) {
    // Opening a named pipe waits for a writer, possibly for ever: refuse it before opening.
    struct stat named;
    if (stat(filename, &named) == 0 && S_ISFIFO(named.st_mode))
        throw "Binary blob reading failed";
    FILE *f = FOpenUTF8(filename, "rb");
    if (!f)
        throw "Can't open file";
    // Only a regular file can be sized by seeking; a directory or a pipe cannot be read so.
    struct stat st;
    if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode) || fseek(f, 0, SEEK_END) != 0) {
        fclose(f);
        throw "Binary blob reading failed";
    }
    long end = ftell(f);
    if (end < 0 || fseek(f, 0, SEEK_SET) != 0) {
        fclose(f);
        throw "Binary blob reading failed";
    }
    *size = end;
    if (Debug.Shows(4))
        Debug[4] << "Loading binary blob " << filename << " of size: " << *size << std::endl;
    return f;
}

// Reads the bytes `from` to `end` - 1 of the file into the same places of `to`.
bool read_range(int fd, uint8_t *to, size_t from, size_t end) {
    for (size_t at = from; at < end;) {
        ssize_t got = pread(fd, to + at, end - at, (off_t)at);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        at += (size_t)got;
    }
    return true;
}

// Reads the first `count` bytes of the file into `to`, which is zeroed: only the parts
// that hold data, so that the holes of a sparse file cost neither time nor memory. False
// also where the file system cannot tell the holes; then the whole is read.
bool read_data(int fd, uint8_t *to, size_t count) {
    for (size_t at = 0; at < count;) {
        off_t data = lseek(fd, (off_t)at, SEEK_DATA);
        if (data < 0)
            return errno == ENXIO; // no data after `at`: the rest is a hole
        if ((size_t)data >= count)
            return true;
        off_t hole = lseek(fd, data, SEEK_HOLE);
        at = hole < 0 || (size_t)hole > count ? count : (size_t)hole;
        if (!read_range(fd, to, (size_t)data, at))
            return false;
    }
    return true;
}

const size_t UART_BUFFER = 1 << 16;

} // namespace

UartOut KorvaneMemory::uartout;

UartOut::~UartOut() {
    KorvaneMemory::FlushUART();
    free(text);
}

BinaryBlob::BinaryBlob() : data(nullptr), size(0), owned(false) {}

BinaryBlob::~BinaryBlob() {
    if (owned && data)
        free(data);
}

void BinaryBlob::Load(const char *filename) {
    if (owned && data)
        free(data);
    data = nullptr;
    owned = false;
    size = 0;
    FILE *f = open_sized(filename, &size);
    size_t rounded = ((size_t)size + 3) & ~(size_t)3;
    data = (uint8_t *)malloc(rounded ? rounded : 4);
    if (!data) {
        fclose(f);
        throw "Binary blob reading failed";
    }
    owned = true;
    size_t got = fread(data, 1, (size_t)size, f);
    fclose(f);
    if (got != (size_t)size)
        throw "Binary blob reading failed";
}

void BinaryBlob::Save(const char *filename) {
    if (!data)
        throw "Binary blob: no data yet loaded!";
    FILE *f = FOpenUTF8(filename, "wb");
    if (!f)
        throw "Can't open file";
    if (Debug.Shows(4))
        Debug[4] << "Saving binary blog of size " << size << std::endl;
    size_t put = fwrite(data, 1, (size_t)size, f);
    fclose(f);
    if (put != (size_t)size)
        throw "Binary blob: write failed";
}

// The RAM starts zeroed.
KorvaneMemory::KorvaneMemory(int32_t bytes)
    : uartskip(0), ram(nullptr), ramsize(bytes > 0 ? bytes : 0), uartin(nullptr), uartchar(0),
      sink(0), ramlength((size_t)ramsize) {
    ram = map_zeroed(ramlength);
    if (!ram)
        throw std::bad_alloc();
}

KorvaneMemory::~KorvaneMemory() {
    munmap(ram, ramlength ? ramlength : 1);
}

bool KorvaneMemory::ClearRAM(size_t bytes) {
    if (bytes < (size_t)ramsize)
        bytes = (size_t)ramsize;
    uint8_t *fresh = map_zeroed(bytes);
    if (!fresh)
        return false;
    munmap(ram, ramlength ? ramlength : 1);
    ram = fresh;
    ramlength = bytes;
    return true;
}

void KorvaneMemory::SetUARTIn(const char *text) {
    uartin = text;
}

// Declared for the interface and called by nothing: the byte as a plain RAM read gives it.
uint8_t KorvaneMemory::ReadB(uint32_t address) {
    return (*this)[(int32_t)address];
}

uint8_t &KorvaneMemory::operator[](int32_t address) {
    uint32_t n = (uint32_t)address;
    if (n < (uint32_t)ramsize)
        return ram[n];
    sink = 0;
    return sink;
}

int32_t KorvaneMemory::GetRAMSize() {
    return ramsize;
}

// Reads alternate between a data or status value and 0. Standard input is asked without
// waiting: poll with no time-out, then one byte; end of input is no character.
uint32_t KorvaneMemory::ReadUART() {
    if (uartskip != 0) {
        uartskip--;
        return 0;
    }
    uartskip = 1;
    if (uartin) {
        uint8_t c = (uint8_t)*uartin++;
        if (c == 0) {
            uartin = nullptr;
            return 0x300;
        }
        return 0x300 + c;
    }
    struct pollfd p = {STDIN_FILENO, POLLIN, 0};
    if (poll(&p, 1, 0) == 1 && (p.revents & POLLIN) && read(STDIN_FILENO, &uartchar, 1) == 1)
        return 0x300 + uartchar;
    // A program that waits for input shows what it has written (a prompt) first.
    if (uartout.length)
        FlushUART();
    return 0x100;
}

// The buffer grows only when a flush was cut short by a signal, so that nothing the
// program wrote is lost while the run comes to its end.
void KorvaneMemory::PutUART(const char *text, size_t n) {
    UartOut &u = uartout;
    if (u.length + n > u.room) {
        if (u.length && u.room)
            FlushUART();
        size_t want = u.length + n > UART_BUFFER ? u.length + n : UART_BUFFER;
        if (want > u.room) {
            char *larger = (char *)realloc(u.text, want);
            if (!larger)
                throw std::bad_alloc();
            u.text = larger;
            u.room = want;
        }
    }
    memcpy(u.text + u.length, text, n);
    u.length += n;
    u.midline = text[n - 1] != '\n';
    if (!u.midline && u.policy == KV_FLUSH_LINES)
        FlushUART();
}

void KorvaneMemory::WriteUART(uint8_t c) {
    if (c != 0) {
        if (Debug.Shows(3))
            Debug[3] << std::endl << "Writing " << (char)c << " to UART" << std::endl;
        if (BufferUART(c))
            return;
        char ch = (char)c;
        PutUART(&ch, 1);
    } else {
        if (Debug.Shows(3))
            Debug[3] << std::endl << "Writing (nul) to UART" << std::endl;
        PutUART("(nul)", 5);
    }
}

bool KorvaneMemory::FlushUART() {
    UartOut &u = uartout;
    if (!u.length)
        return true;
    // What went through stdio before (the usage text) comes first.
    fflush(stdout);
    size_t done = 0;
    bool ok = true;
    while (done < u.length) {
        ssize_t n = write(STDOUT_FILENO, u.text + done, u.length - done);
        if (n > 0) {
            done += (size_t)n;
        } else if (n < 0 && errno == EINTR) {
            break; // a stop signal: the rest waits for the next flush
        } else if (n < 0 && errno == EAGAIN) {
            struct pollfd p = {STDOUT_FILENO, POLLOUT, 0};
            poll(&p, 1, -1);
        } else {
            done = u.length; // standard output is gone: what it could not take is lost
            ok = false;
        }
    }
    memmove(u.text, u.text + done, u.length - done);
    u.length -= done;
    return ok;
}

bool KorvaneMemory::UARTPending() {
    return uartout.length != 0;
}

void KorvaneMemory::SetUARTFlush(kvflush policy) {
    uartout.policy = policy;
}

void KorvaneMemory::StartMessageLine(FILE *stream) {
    FlushUART();
    fflush(stdout);
    if (!uartout.midline)
        return;
    struct stat out, msg;
    int fd = fileno(stream);
    if (isatty(STDOUT_FILENO) && isatty(fd) && fstat(STDOUT_FILENO, &out) == 0 &&
        fstat(fd, &msg) == 0 && out.st_rdev == msg.st_rdev) {
        fputc('\n', stream);
        uartout.midline = false;
    }
}

template <class At>
uint32_t KorvaneMemory::ReadVia(At at, uint32_t address, kvendian endian, kvsize width) {
    const char *what = nullptr;
    switch (address) {
    case REG_UART_FIRST:
    case REG_UART_SECOND:
    case REG_UART_THIRD:
        if (Debug.Shows(3))
            Debug[3] << std::endl << "Reading from UART" << std::endl;
        return ReadUART();
    case REG_SPI_CS:
        what = "Reading from SPI_CS";
        break;
    case REG_SPI:
        what = "Reading from SPI";
        break;
    case REG_SPI_PUMP:
        what = "Reading from SPI_PUMP";
        break;
    default:
        if (Debug.Shows(4))
            Debug[4] << std::endl << "Reading from RAM " << address << std::endl
                     << order_name(endian) << std::endl;
        return gather(at, address, endian, width);
    }
    if (Debug.Shows(3))
        Debug[3] << std::endl << what << std::endl;
    return 0;
}

template <class At>
void KorvaneMemory::WriteVia(At at, uint32_t address, int32_t value, kvendian endian,
                             kvsize width) {
    switch (address) {
    case REG_UART_FIRST:
    case REG_UART_SECOND:
        WriteUART((uint8_t)value);
        return;
    case REG_UART_THIRD:
        WriteUART((uint8_t)((uint32_t)value >> 16));
        return;
    case REG_UART_DIVISOR:
        if (Debug.Shows(3))
            Debug[3] << std::endl << "Setting UART divisor to " << value << std::endl;
        return;
    case REG_OVERLAY:
        if (Debug.Shows(3))
            Debug[3] << std::endl << "Writing to overlay register: " << value << std::endl;
        return;
    case REG_HEX:
        if (Debug.Shows(3))
            Debug[3] << std::endl << "Writing " << value << " to HEX display" << std::endl;
        return;
    case REG_SPI_CS:
        if (Debug.Shows(3))
            Debug[3] << std::endl
                     << "Setting spi_cs line " << ((value & 1) ? "low" : "high") << std::endl;
        return;
    case REG_SPI:
        if (Debug.Shows(3))
            Debug[3] << std::endl << "Writing " << value << " to SPI" << std::endl;
        return;
    case REG_SPI_PUMP:
        if (Debug.Shows(3))
            Debug[3] << std::endl << "Writing " << value << " to SPI_pump" << std::endl;
        return;
    case REG_BREADCRUMB:
        if (Debug.Shows(3))
            Debug[3] << std::endl << "Breadcrumb " << std::endl;
        return;
    default:
        if (Debug.Shows(4))
            Debug[4] << std::endl
                     << "Writing " << value << " to RAM " << address << std::endl
                     << order_name(endian) << std::endl;
        scatter(at, address, (uint32_t)value, endian, width);
        return;
    }
}

uint32_t KorvaneMemory::Read(uint32_t address, kvendian endian, kvsize width) {
    return ReadVia([this](uint32_t a) -> uint8_t & { return (*this)[(int32_t)a]; }, address,
                   endian, width);
}

void KorvaneMemory::Write(uint32_t address, int32_t value, kvendian endian, kvsize width) {
    WriteVia([this](uint32_t a) -> uint8_t & { return (*this)[(int32_t)a]; }, address, value,
             endian, width);
}

KorvaneProgram::KorvaneProgram(const char *filename, int32_t bytes)
    : BinaryBlob(), KorvaneMemory(bytes), imagebase(0), view(nullptr), viewsize(0), plain(0),
      uartdirect(false) {
    Load(filename);
}

KorvaneProgram::KorvaneProgram(const uint8_t *bytes, size_t count, int32_t ramsize_)
    : BinaryBlob(), KorvaneMemory(ramsize_), imagebase(0), view(nullptr), viewsize(0),
      plain(0), uartdirect(false) {
    size_t reach = count > VIEW_LIMIT ? VIEW_LIMIT : count;
    if (reach > (size_t)ramsize && !ClearRAM(reach))
        throw std::bad_alloc();
    size = (int64_t)count;
    if (reach)
        memcpy(ram, bytes, reach);
    Adopt();
}

// The image buffer is the RAM's, released with it.
KorvaneProgram::~KorvaneProgram() {}

// The image is read into the RAM, grown to hold it when it is larger; only the first
// 2 GiB can be addressed, so only they are read.
void KorvaneProgram::Load(const char *filename) {
    if (owned && data)
        free(data);
    data = nullptr;
    owned = false;
    view = nullptr;
    viewsize = 0;
    plain = 0;
    uartdirect = false;
    size = 0;
    FILE *f = open_sized(filename, &size);
    size_t reach = (uint64_t)size > VIEW_LIMIT ? VIEW_LIMIT : (size_t)size;
    if (!ClearRAM(reach)) {
        fclose(f);
        throw "Binary blob reading failed";
    }
    int fd = fileno(f);
    bool ok = read_data(fd, ram, reach) || read_range(fd, ram, 0, reach);
    fclose(f);
    if (!ok)
        throw "Binary blob reading failed";
    Adopt();
}

// The image lies over the front of the RAM, in the same buffer.
void KorvaneProgram::Adopt() {
    data = ram;
    owned = false;
    view = ram;
    uint64_t reach = (uint64_t)size > VIEW_LIMIT ? VIEW_LIMIT : (uint64_t)size;
    viewsize = reach > (uint64_t)ramsize ? (uint32_t)reach : (uint32_t)ramsize;
    uint32_t whole = viewsize >= 3 ? viewsize - 3 : 0;
    plain = whole < REG_UART_THIRD ? whole : REG_UART_THIRD;
    uartdirect = (uint64_t)(REG_UART_FIRST - (uint32_t)imagebase) + 3 >= (uint64_t)size;
}

uint32_t KorvaneProgram::ReadMap(uint32_t address, kvendian endian, kvsize width) {
    auto at = [this](uint32_t a) -> uint8_t & { return (*this)[(int32_t)a]; };
    uint32_t d = address - (uint32_t)imagebase;
    if ((uint64_t)d > ((uint64_t)size & ~(uint64_t)3))
        return ReadVia(at, address, endian, width);
    if (Debug.Shows(4))
        Debug[4] << (endian != KV_BIG ? "(Read internal memory little endian)"
                                      : "(Read internal memory Big endian)")
                 << std::endl;
    return gather(at, address, endian, width);
}

void KorvaneProgram::WriteMap(uint32_t address, int32_t value, kvendian endian, kvsize width) {
    auto at = [this](uint32_t a) -> uint8_t & { return (*this)[(int32_t)a]; };
    uint32_t d = address - (uint32_t)imagebase;
    if ((uint64_t)d + 3 >= (uint64_t)size) {
        WriteVia(at, address, value, endian, width);
        return;
    }
    if (Debug.Shows(4))
        Debug[4] << (endian != KV_BIG ? "(Write internal memory little endian)"
                                      : "(Write internal memory Big endian)")
                 << std::endl;
    scatter(at, address, (uint32_t)value, endian, width);
}
