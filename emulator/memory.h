// The emulated machine's memory: the program image, 8 MiB of RAM and the memory-mapped
// peripheral registers. The engine reads and writes it through KorvaneProgram.
#ifndef KRV_EMULATOR_MEMORY_H
#define KRV_EMULATOR_MEMORY_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "emulator/debug.h"

// Byte order of one access; every non-zero value counts as little endian.
enum kvendian : int32_t {
    KV_BIG = 0,
    KV_LITTLE = 1
};

// Width of one access.
enum kvsize : int32_t {
    KV_WORD = 0,
    KV_HALFWORD = 1,
    KV_BYTE = 2
};

enum {
    KV_RAMSIZE = 0x800000 // the RAM of krve, 8 MiB
};

enum : uint32_t {
    KV_UART_DATA = 0xFFFFFFC0 // the UART's first data register
};

// When the program's UART output reaches standard output. It is always written out when
// the program polls the UART and finds no character waiting, when the buffer is full and
// on FlushUART; KV_FLUSH_LINES also writes it at every end of line.
enum kvflush : int32_t {
    KV_FLUSH_BUFFERED = 0,
    KV_FLUSH_LINES = 1
};

// The UART output waiting for standard output: one buffer per process, as standard output
// is. Written out by KorvaneMemory::FlushUART, and at the end of the process.
struct UartOut {
    char *text = nullptr;
    size_t length = 0, room = 0;
    kvflush policy = KV_FLUSH_BUFFERED;
    bool midline = false; // the last character written was not an end of line
    ~UartOut();
};

// A whole file in one heap buffer.
class BinaryBlob {
public:
    uint8_t *data;
    int64_t size;
    bool owned;

    BinaryBlob();
    virtual ~BinaryBlob();

    // Raise a constant text on failure.
    virtual void Load(const char *filename);
    virtual void Save(const char *filename);
};

// RAM, the peripheral registers and the UART input.
class KorvaneMemory {
public:
    int32_t uartskip;
    uint8_t *ram; // mapped from the system: its pages are zero until first written
    int32_t ramsize;
    const char *uartin;
    uint8_t uartchar;
    // What operator[] yields outside the RAM: cleared on every such use, so reads there
    // give 0 and writes there are lost.
    uint8_t sink;

    explicit KorvaneMemory(int32_t ramsize);
    virtual ~KorvaneMemory();

    virtual void SetUARTIn(const char *text);
    virtual uint8_t ReadB(uint32_t address);
    virtual uint32_t Read(uint32_t address, kvendian endian, kvsize width);
    virtual void Write(uint32_t address, int32_t value, kvendian endian, kvsize width);
    virtual uint8_t &operator[](int32_t address);
    virtual int32_t GetRAMSize();

    // The UART output is standard output's, one per process, and so is its buffer.
    // FlushUART writes out what the buffer holds; a signal that interrupts the write
    // leaves the rest in the buffer for the next flush. False when standard output failed.
    static bool FlushUART();
    static bool UARTPending();
    static void SetUARTFlush(kvflush policy);
    // Before a message of the program's own on `stream`: flushes the UART output and, if
    // it left a partial line on the terminal that `stream` also writes to, starts a line.
    static void StartMessageLine(FILE *stream);

    // A character's common road: stored in the buffer when it fits, is no nul (which the
    // UART shows as a text) and ends no line that the policy flushes. False otherwise, and
    // nothing is stored.
    static bool BufferUART(uint8_t c) {
        UartOut &u = uartout;
        if (c == 0 || u.length >= u.room || (c == '\n' && u.policy != KV_FLUSH_BUFFERED))
            return false;
        u.text[u.length++] = (char)c;
        u.midline = c != '\n';
        return true;
    }

protected:
    static UartOut uartout;

    // Replaces the RAM with fresh zeroed pages, at least `bytes` long (an image larger than
    // the RAM lies in it whole). False when the memory cannot be had.
    bool ClearRAM(size_t bytes);

    // Read and Write of the RAM side, reaching bytes through `at`.
    template <class At> uint32_t ReadVia(At at, uint32_t address, kvendian endian, kvsize width);
    template <class At>
    void WriteVia(At at, uint32_t address, int32_t value, kvendian endian, kvsize width);

private:
    uint32_t ReadUART();
    void WriteUART(uint8_t c);
    static void PutUART(const char *text, size_t n);

    size_t ramlength; // bytes mapped at `ram`, at least ramsize
};

// A word, halfword or byte at q in byte order `endian` (the host is little endian).
inline uint32_t kv_gather(const uint8_t *q, kvendian endian, kvsize width) {
    switch (width) {
    case KV_WORD: {
        uint32_t v;
        memcpy(&v, q, 4);
        return endian != KV_BIG ? v : __builtin_bswap32(v);
    }
    case KV_HALFWORD: {
        uint16_t v;
        memcpy(&v, q, 2);
        return endian != KV_BIG ? v : __builtin_bswap16(v);
    }
    case KV_BYTE:
        return q[0];
    default: // never passed by the engine
        return 0;
    }
}

inline void kv_scatter(uint8_t *q, uint32_t v, kvendian endian, kvsize width) {
    switch (width) {
    case KV_WORD: {
        uint32_t w = endian != KV_BIG ? v : __builtin_bswap32(v);
        memcpy(q, &w, 4);
        break;
    }
    case KV_HALFWORD: {
        uint16_t h = endian != KV_BIG ? (uint16_t)v : __builtin_bswap16((uint16_t)v);
        memcpy(q, &h, 2);
        break;
    }
    case KV_BYTE:
        q[0] = (uint8_t)v;
        break;
    default: // stores nothing
        break;
    }
}

// The image over the RAM: image bytes at 0 to size - 1, RAM above. The image is read
// into the front of the RAM (`view`, which the RAM grows to hold a larger image), so that a
// byte of either is one bounds check and an index and no second copy is kept; the class is
// final so that the engine's calls need no virtual dispatch.
class KorvaneProgram final : public BinaryBlob, public KorvaneMemory {
public:
    int32_t imagebase;
    uint8_t *view;     // image-over-RAM, `viewsize` bytes; the RAM's own buffer
    uint32_t viewsize; // at most 2^31: addresses with the top bit set are never inside
    // Below this address every access is plain memory, whatever its width: no register
    // lies there and the whole word is inside the view.
    uint32_t plain;
    // The UART's first data register is not covered by the image, so a store there is a
    // character for the UART.
    bool uartdirect;

    // Loads the image file (raising a constant text on failure) with a RAM of `ramsize`.
    explicit KorvaneProgram(const char *filename, int32_t ramsize = KV_RAMSIZE);
    // The same around image bytes held in memory, for tests and harnesses.
    KorvaneProgram(const uint8_t *bytes, size_t count, int32_t ramsize = KV_RAMSIZE);
    ~KorvaneProgram() override;

    void Load(const char *filename) override;

    // Plain memory below `plain` is reached directly while nothing is traced; the rest
    // (registers, the edges of the view, the level-4 reports) goes through the map.
    // Measured on the benchmark's word-copy loop (ld and st): 1.9x the out-of-line path.
    uint32_t Read(uint32_t address, kvendian endian, kvsize width) override {
        if (address < plain && !Debug.Shows(4))
            return kv_gather(view + address, endian, width);
        return ReadMap(address, endian, width);
    }
    // A character stored to the UART without a report goes straight into its buffer.
    // Measured on the benchmark's UART loop: 1.6x the speed, 34.6 -> 20.4 host instructions
    // a step (callgrind); the other loops unchanged.
    void Write(uint32_t address, int32_t value, kvendian endian, kvsize width) override {
        if (address < plain && !Debug.Shows(4))
            kv_scatter(view + address, (uint32_t)value, endian, width);
        else if (address != KV_UART_DATA || !uartdirect || Debug.Shows(3) ||
                 !BufferUART((uint8_t)value))
            WriteMap(address, value, endian, width);
    }

    uint8_t &operator[](int32_t address) override {
        uint32_t a = (uint32_t)address;
        if (a < viewsize)
            return view[a];
        sink = 0;
        return sink;
    }

private:
    uint32_t ReadMap(uint32_t address, kvendian endian, kvsize width);
    void WriteMap(uint32_t address, int32_t value, kvendian endian, kvsize width);
    void Adopt();
};

#endif
