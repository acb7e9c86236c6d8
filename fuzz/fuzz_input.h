// Reading a fuzzer's input as a stream of small fields: bytes, words and runs of bytes.
// Past the end every read gives zeros or an empty run, so a harness never reads outside
// the input.
#ifndef KRV_FUZZ_FUZZ_INPUT_H
#define KRV_FUZZ_FUZZ_INPUT_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

// A property the harness expects does not hold: a finding, reported like a crash. The line
// goes to the standard error descriptor itself, since a harness may have pointed the
// stderr stream at a sink.
[[noreturn]] inline void fuzz_fail(const char *what, const char *file, int line) {
    dprintf(2, "%s:%d: expected %s\n", file, line, what);
    abort();
}

#define FUZZ_CHECK(cond)                                                                      \
    do {                                                                                      \
        if (!(cond))                                                                          \
            fuzz_fail(#cond, __FILE__, __LINE__);                                             \
    } while (0)

struct FuzzInput {
    const uint8_t *data;
    size_t size;

    FuzzInput(const uint8_t *d, size_t n) : data(d), size(n) {}

    bool empty() const { return size == 0; }

    uint8_t byte() {
        if (size == 0)
            return 0;
        size--;
        return *data++;
    }

    uint16_t u16() {
        uint16_t lo = byte();
        return (uint16_t)(lo | byte() << 8);
    }

    uint32_t u32() {
        uint32_t lo = u16();
        return lo | (uint32_t)u16() << 16;
    }

    // Up to n bytes; the run points into the input.
    const uint8_t *take(size_t n, size_t *got) {
        if (n > size)
            n = size;
        const uint8_t *p = data;
        data += n;
        size -= n;
        *got = n;
        return p;
    }

    // A text of up to n bytes (it may hold zero bytes).
    std::string text(size_t n) {
        size_t got;
        const uint8_t *p = take(n, &got);
        return std::string((const char *)p, got);
    }

    // Everything that is left.
    std::string rest() { return text(size); }
};

#endif
