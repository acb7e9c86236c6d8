// A reference model of the processor for the differential tests: each step written out
// as the instruction table reads, over a flat memory (image over RAM; outside it reads
// give 0 and writes are lost) with the UART's registers, and nothing made fast.
#ifndef KRV_TESTS_EMULATOR_REFERENCE_H
#define KRV_TESTS_EMULATOR_REFERENCE_H

#include <stdint.h>

#include <string>
#include <vector>

namespace krvtest {

struct Reference {
    uint32_t r[8] = {0};
    uint32_t t = 0;
    int z = 0, c = 0, cond = 1, sign = 0, size = 0, chain = 0;
    uint32_t count = 0;
    bool little = true;
    std::vector<uint8_t> mem; // image over RAM
    std::string out;          // what the program wrote to the UART
    int skip = 0;             // UART reads alternate with 0
    std::string in;           // the UART input text; afterwards no character comes
    size_t inat = 0;
    bool inopen = false;     // a text was given and its end not yet read

    Reference(const std::vector<uint8_t> &image, size_t ramsize) : mem(image) {
        if (mem.size() < ramsize)
            mem.resize(ramsize, 0);
        r[6] = (uint32_t)ramsize;
    }

    uint8_t byte(uint32_t a) const { return a < mem.size() ? mem[a] : 0; }
    void setbyte(uint32_t a, uint8_t v) {
        if (a < mem.size())
            mem[a] = v;
    }
    static bool uart(uint32_t a) { return a == 0xffffffc0 || a == 0xffffff84 || a == 0xda8000; }
    static bool spi(uint32_t a) { return a == 0xffffffc4 || a == 0xffffffc8 || a == 0xffffffcc; }
    static bool writeonly(uint32_t a) {
        return a == 0xffffff88 || a == 0xffffff8c || a == 0xffffff90 || a == 0xfffffffc;
    }

    uint32_t read(uint32_t a) {
        if (uart(a)) {
            if (skip) {
                skip = 0;
                return 0;
            }
            skip = 1;
            if (inopen && inat < in.size())
                return 0x300 + (uint8_t)in[inat++];
            if (inopen) {
                inopen = false;
                return 0x300;
            }
            return 0x100;
        }
        if (spi(a))
            return 0;
        int n = size == 0 ? 4 : size == 1 ? 2 : 1;
        uint32_t v = 0;
        for (int i = 0; i < n; i++) {
            uint32_t b = byte(a + (uint32_t)i);
            v |= little ? b << (8 * i) : b << (8 * (n - 1 - i));
        }
        return v;
    }

    void write(uint32_t a, uint32_t v) {
        if (uart(a)) {
            uint8_t ch = a == 0xda8000 ? (uint8_t)(v >> 16) : (uint8_t)v;
            out += ch ? std::string(1, (char)ch) : std::string("(nul)");
            return;
        }
        if (spi(a) || writeonly(a))
            return;
        int n = size == 0 ? 4 : size == 1 ? 2 : 1;
        for (int i = 0; i < n; i++)
            setbyte(a + (uint32_t)i, (uint8_t)(little ? v >> (8 * i) : v >> (8 * (n - 1 - i))));
    }

    // ld, ldinc, ldidx: the flags from the loaded value.
    void load(uint32_t a) {
        t = read(a);
        z = t == 0;
        c = t >> 31;
        size = 0;
    }

    bool test(unsigned n) const {
        unsigned set = n | (n & 2) << 2;
        unsigned mask = 1u << (z | c << 1);
        return (set & mask) != 0;
    }

    // One step; true when it was an executed cond NEX.
    bool step() {
        uint8_t b = byte(r[7]);
        r[7]++;
        count++;
        unsigned n = b & 7;
        uint32_t &rn = r[n];
        if (!cond) {
            if (b < 8)
                cond = test(n);
            else if (b == 0x87 || b == 0x8f || b == 0xa7 || b == 0x0f || b == 0x4f)
                cond = 1;
            return false;
        }
        if (b >= 0xc0) {
            uint32_t chunk = b & 0x3f;
            t = chain ? t << 6 | chunk : (chunk & 0x20 ? chunk | 0xffffffc0 : chunk);
            chain = 1;
            return false;
        }
        switch (b) {
        case 0x9f:
            size = 1;
            return false;
        case 0x97:
            size = 2;
            return false;
        case 0xb7:
            sign = 1;
            return false;
        case 0xbf:
            t = read(t);
            size = 0;
            return false;
        }
        chain = 0;
        uint32_t old = rn;
        switch (b & 0xf8) {
        case 0x00:
            cond = test(n);
            return n == 0;
        case 0x08:
            rn = t;
            t = old;
            break;
        case 0x10:
            t = byte(rn);
            rn++;
            z = t == 0;
            c = 0;
            size = 0;
            break;
        case 0x18:
            rn -= 4;
            write(rn, t);
            size = 0;
            break;
        case 0x20:
            load(rn);
            rn += 4;
            break;
        case 0x28: {
            unsigned s = t % 32;
            c = (old >> ((t - 1) % 32)) & 1;
            rn = sign ? (uint32_t)((int32_t)old >> s) : old >> s;
            z = rn == 0;
            sign = 0;
            break;
        }
        case 0x30:
            rn = old << (t % 32);
            z = rn == 0;
            c = 0;
            break;
        case 0x38: {
            unsigned s = t % 32;
            c = (old >> ((t - 1) % 32)) & 1;
            rn = s ? old >> s | old << (32 - s) : old;
            break;
        }
        case 0x40:
            write(rn, t);
            rn += 4;
            size = 0;
            break;
        case 0x48:
            rn = t;
            break;
        case 0x50:
            setbyte(rn, (uint8_t)t);
            rn++;
            size = 0;
            break;
        case 0x58:
            t -= 4;
            write(t, rn);
            size = 0;
            break;
        case 0x60:
            load(rn + t);
            break;
        case 0x68:
            load(rn);
            break;
        case 0x70:
            t = rn;
            break;
        case 0x78:
            write(rn, t);
            size = 0;
            break;
        case 0x80: {
            uint64_t sum = (uint64_t)old + t;
            rn = (uint32_t)sum;
            c = (int)(sum >> 32);
            z = rn == 0;
            if (n == 7)
                t = old;
            break;
        }
        case 0x88:
            rn = old - t;
            c = (old < t) ^ ((old >> 31 != t >> 31) && !sign);
            z = rn == 0;
            sign = 0;
            break;
        case 0x90: // mul: nothing
            break;
        case 0x98:
            rn = old & t;
            z = rn == 0;
            c = 0;
            break;
        case 0xa0: {
            uint64_t sum = (uint64_t)old + t;
            t = (uint32_t)sum;
            c = (int)(sum >> 32);
            z = t == 0;
            break;
        }
        case 0xa8:
            z = old == t;
            c = (old < t) ^ ((old >> 31 != t >> 31) && sign);
            sign = 0;
            break;
        case 0xb0:
            rn = old | t;
            z = rn == 0;
            c = 0;
            break;
        case 0xb8:
            rn = old ^ t;
            z = rn == 0;
            c = 0;
            break;
        }
        if (n == 7 && (b == 0x87 || b == 0x8f || b == 0xa7 || b == 0x0f || b == 0x4f))
            cond = 1;
        return false;
    }
};

} // namespace krvtest

#endif
