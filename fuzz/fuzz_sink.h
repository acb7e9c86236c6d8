// A stdio stream that keeps nothing and counts the bytes written to it, for harnesses that
// check how long an output is without holding it (an image may be gigabytes of fill).
#ifndef KRV_FUZZ_FUZZ_SINK_H
#define KRV_FUZZ_FUZZ_SINK_H

#include <stdint.h>
#include <stdio.h>
#include <sys/types.h>

#include "fuzz/fuzz_input.h"

inline ssize_t fuzz_count_write(void *cookie, const char *, size_t n) {
    *(uint64_t *)cookie += n;
    return (ssize_t)n;
}

// A new sink whose byte count is *count, starting at 0.
inline FILE *counting_sink(uint64_t *count) {
    cookie_io_functions_t io = {nullptr, fuzz_count_write, nullptr, nullptr};
    *count = 0;
    FILE *f = fopencookie(count, "w", io);
    FUZZ_CHECK(f != nullptr);
    return f;
}

#endif
