// The program image, the RAM and the peripheral registers with their reports.
#include "emulator/memory.h"

#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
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
    REG_UART_FIRST = 0xFFFFFFC0,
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

} // namespace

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
    size = end;
    if (Debug.Shows(4))
        Debug[4] << "Loading binary blob " << filename << " of size: " << size << std::endl;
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
    : uartskip(0), ram(new uint8_t[bytes > 0 ? bytes : 0]()), ramsize(bytes > 0 ? bytes : 0),
      uartin(nullptr), uartchar(0), sink(0) {}

KorvaneMemory::~KorvaneMemory() {
    delete[] ram;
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
    return 0x100;
}

void KorvaneMemory::WriteUART(uint8_t c) {
    if (c != 0) {
        if (Debug.Shows(3))
            Debug[3] << std::endl << "Writing " << (char)c << " to UART" << std::endl;
        putchar(c);
    } else {
        if (Debug.Shows(3))
            Debug[3] << std::endl << "Writing (nul) to UART" << std::endl;
        fputs("(nul)", stdout);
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
    : BinaryBlob(), KorvaneMemory(bytes), imagebase(0), view(nullptr), viewsize(0) {
    Load(filename);
}

KorvaneProgram::KorvaneProgram(const uint8_t *bytes, size_t count, int32_t ramsize_)
    : BinaryBlob(), KorvaneMemory(ramsize_), imagebase(0), view(nullptr), viewsize(0) {
    size_t rounded = (count + 3) & ~(size_t)3;
    data = (uint8_t *)malloc(rounded ? rounded : 4);
    if (!data)
        throw std::bad_alloc();
    owned = true;
    size = (int64_t)count;
    if (count)
        memcpy(data, bytes, count);
    Adopt();
}

// The RAM is released first (by the KorvaneMemory part), then the image buffer if owned.
KorvaneProgram::~KorvaneProgram() {}

void KorvaneProgram::Load(const char *filename) {
    view = nullptr;
    viewsize = 0;
    BinaryBlob::Load(filename);
    Adopt();
}

// Lays the image over the RAM in one buffer. The RAM bytes under the image can never be
// reached, so a smaller image moves into the front of the RAM (which then holds `data`);
// an image at least as large as the RAM hides all of it and is the view itself.
void KorvaneProgram::Adopt() {
    if (size < (int64_t)ramsize) {
        if (size > 0)
            memcpy(ram, data, (size_t)size);
        if (owned)
            free(data);
        data = ram;
        owned = false;
        view = ram;
        viewsize = (uint32_t)ramsize;
    } else {
        view = data;
        viewsize = size > (int64_t)VIEW_LIMIT ? VIEW_LIMIT : (uint32_t)size;
    }
}

uint32_t KorvaneProgram::Read(uint32_t address, kvendian endian, kvsize width) {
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

void KorvaneProgram::Write(uint32_t address, int32_t value, kvendian endian, kvsize width) {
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
