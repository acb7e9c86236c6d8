// The emulated machine's memory: the program image, 8 MiB of RAM and the memory-mapped
// peripheral registers. The engine reads and writes it through KorvaneProgram.
#ifndef KRV_EMULATOR_MEMORY_H
#define KRV_EMULATOR_MEMORY_H

#include <stddef.h>
#include <stdint.h>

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
    uint8_t *ram;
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

protected:
    // Read and Write of the RAM side, reaching bytes through `at`.
    template <class At> uint32_t ReadVia(At at, uint32_t address, kvendian endian, kvsize width);
    template <class At>
    void WriteVia(At at, uint32_t address, int32_t value, kvendian endian, kvsize width);

private:
    uint32_t ReadUART();
    void WriteUART(uint8_t c);
};

// The image over the RAM: image bytes at 0 to size - 1, RAM above. The image is adopted
// into one flat buffer with the RAM (`view`), so that a byte of either is one bounds check
// and an index; the class is final so that the engine's calls need no virtual dispatch.
class KorvaneProgram final : public BinaryBlob, public KorvaneMemory {
public:
    int32_t imagebase;
    uint8_t *view;     // image-over-RAM, `viewsize` bytes; not owned
    uint32_t viewsize; // at most 2^31: addresses with the top bit set are never inside

    // Loads the image file (raising a constant text on failure) with a RAM of `ramsize`.
    explicit KorvaneProgram(const char *filename, int32_t ramsize = KV_RAMSIZE);
    // The same around image bytes held in memory, for tests and harnesses.
    KorvaneProgram(const uint8_t *bytes, size_t count, int32_t ramsize = KV_RAMSIZE);
    ~KorvaneProgram() override;

    void Load(const char *filename) override;
    uint32_t Read(uint32_t address, kvendian endian, kvsize width) override;
    void Write(uint32_t address, int32_t value, kvendian endian, kvsize width) override;

    uint8_t &operator[](int32_t address) override {
        uint32_t a = (uint32_t)address;
        if (a < viewsize)
            return view[a];
        sink = 0;
        return sink;
    }

private:
    void Adopt();
};

#endif
