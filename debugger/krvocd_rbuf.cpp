// The read-ahead buffer and the register snapshot.
//
// Addresses form a ring of 2^32 bytes: the window's bounds and distances are computed
// modulo 2^32, so the window may lie across address 0 (scrolling up from 0 reaches
// 0xffffffff) and never overflows at the top. Only a refill below address 32 is held at
// 32, so that a window near the start of memory never begins below 0.
#include "debugger/krvocd_rbuf.h"

#include <stdlib.h>

#include "objlib/section.h"

ocd_rbuf *ocd_rbuf_new(ocd_connection *conn) {
    ocd_rbuf *rbuf = (ocd_rbuf *)calloc(1, sizeof(ocd_rbuf));
    if (!rbuf)
        return nullptr;
    rbuf->base = OCD_RBUF_EMPTY;
    rbuf->conn = conn;
    rbuf->symbols = nullptr;
    rbuf->mapfile = nullptr;
    rbuf->endian = 1;
    rbuf->uploadfile = nullptr;
    rbuf->filled = 0;
    rbuf->port = OCD_PORT;
    rbuf->help = 0;
    rbuf->mapfailure = nullptr;
    return rbuf;
}

void ocd_rbuf_delete(ocd_rbuf *rbuf) {
    if (!rbuf)
        return;
    section_delete(rbuf->symbols);
    free(rbuf);
}

void ocd_rbuf_clear(ocd_rbuf *rbuf) {
    if (!rbuf)
        return;
    rbuf->base = OCD_RBUF_EMPTY;
    rbuf->filled = 0;
}

static uint32_t ocd_rbuf_low(const ocd_rbuf *rbuf) {
    return (uint32_t)rbuf->base - 32;
}

static uint32_t ocd_rbuf_high(const ocd_rbuf *rbuf) {
    return (uint32_t)rbuf->base + 31;
}

uint8_t ocd_rbuf_byteof(int endian, uint32_t word, uint32_t address) {
    int i = (int)(address & 3);
    int shift = endian == 1 ? 8 * i : 24 - 8 * i;
    return (uint8_t)(word >> shift);
}

static bool link_stands(const ocd_rbuf *rbuf) {
    return rbuf->conn && rbuf->conn->connected;
}

// Loads the word at address (a multiple of 4) into its four slots in the chosen byte order;
// false when the bridge did not answer it.
static bool ocd_rbuf_fillword(ocd_rbuf *rbuf, uint32_t address) {
    uint32_t word = ocd_readword(rbuf->conn, address);
    for (uint32_t i = 0; i < 4; i++)
        rbuf->buf[(address + i) & (OCD_RBUF_SIZE - 1)] =
            ocd_rbuf_byteof(rbuf->endian, word, address + i);
    return link_stands(rbuf);
}

static bool ocd_rbuf_prev(ocd_rbuf *rbuf) {
    rbuf->base = (int32_t)((uint32_t)rbuf->base - 4);
    return ocd_rbuf_fillword(rbuf, (uint32_t)rbuf->base - 32);
}

static bool ocd_rbuf_next(ocd_rbuf *rbuf) {
    bool ok = ocd_rbuf_fillword(rbuf, (uint32_t)rbuf->base + 32);
    rbuf->base = (int32_t)((uint32_t)rbuf->base + 4);
    return ok;
}

// The window from base - 32 to base + 31, read in ascending order.
static bool ocd_rbuf_fillat(ocd_rbuf *rbuf, uint32_t base) {
    bool ok = true;
    for (uint32_t a = base - 32; ok && a != base + 32; a += 4)
        ok = ocd_rbuf_fillword(rbuf, a);
    rbuf->base = (int32_t)base;
    rbuf->filled = 1;
    return ok;
}

static bool ocd_rbuf_fill(ocd_rbuf *rbuf, uint32_t address) {
    address &= ~3u;
    if (address < 32)
        address = 32;
    return ocd_rbuf_fillat(rbuf, address);
}

// A miss ends with a release; the bytes count only when every read was answered and the
// release says the CPU is reachable.
static bool ocd_rbuf_finish(ocd_rbuf *rbuf, bool ok) {
    ocd_release(rbuf->conn);
    if (ok && ocd_linkup(rbuf->conn))
        return true;
    ocd_rbuf_clear(rbuf);
    return false;
}

bool ocd_rbuf_fetch(ocd_rbuf *rbuf, int32_t address, uint8_t *byte) {
    uint32_t a = (uint32_t)address;
    uint32_t low = ocd_rbuf_low(rbuf);
    uint32_t high = ocd_rbuf_high(rbuf);
    *byte = 0;
    if (rbuf->filled && a - low < OCD_RBUF_SIZE) {
        *byte = rbuf->buf[a & (OCD_RBUF_SIZE - 1)];
        return true;
    }

    uint32_t below = low - a;
    uint32_t above = a - high;
    bool ok = true;
    if (!rbuf->filled) {
        ok = ocd_rbuf_fill(rbuf, a);
    } else if (below < 32) {
        for (int32_t d = (int32_t)below; ok && d > 0; d -= 4)
            ok = ocd_rbuf_prev(rbuf);
    } else if (above < 32) {
        for (int32_t d = (int32_t)above; ok && d > 0; d -= 4)
            ok = ocd_rbuf_next(rbuf);
    } else {
        ok = ocd_rbuf_fill(rbuf, a);
    }
    if (!ocd_rbuf_finish(rbuf, ok))
        return false;
    *byte = rbuf->buf[a & (OCD_RBUF_SIZE - 1)];
    return true;
}

uint8_t ocd_rbuf_get(ocd_rbuf *rbuf, int32_t address) {
    uint8_t byte;
    ocd_rbuf_fetch(rbuf, address, &byte);
    return byte;
}

bool ocd_rbuf_load(ocd_rbuf *rbuf, uint32_t address, uint32_t *words) {
    address &= ~3u;
    if (!ocd_rbuf_finish(rbuf, ocd_rbuf_fillat(rbuf, address + 32)))
        return false;
    for (uint32_t i = 0; i < OCD_RBUF_WORDS; i++) {
        uint32_t a = address + 4 * i;
        uint32_t word = 0;
        for (uint32_t k = 0; k < 4; k++) {
            // The inverse of the split: the byte of a + k goes back to its place in the word.
            int shift = rbuf->endian == 1 ? 8 * (int)k : 24 - 8 * (int)k;
            word |= (uint32_t)rbuf->buf[(a + k) & (OCD_RBUF_SIZE - 1)] << shift;
        }
        words[i] = word;
    }
    return true;
}

void get_regfile(ocd_connection *conn, ocd_regfile *regfile) {
    uint16_t known = 0;
    uint32_t value[OCD_REG_COUNT];
    // r0-r7, then the status word, then tmp.
    static const int order[OCD_REG_COUNT] = {0, 1, 2, 3, 4, 5, 6, 7, OCD_REG_STATUS,
                                             OCD_REG_TMP};
    for (int n : order) {
        value[n] = ocd_readreg(conn, n);
        if (conn && conn->connected)
            known |= (uint16_t)(1u << n);
    }
    ocd_release(conn);
    // Answers of a group whose release says the CPU is out of reach mean nothing.
    if (conn && conn->connected && !conn->cpuconnected)
        known = 0;
    for (int n = 0; n < 8; n++)
        if (known & (1u << n))
            regfile->r[n] = value[n];
    if (known & (1u << OCD_REG_TMP))
        regfile->tmp = value[OCD_REG_TMP];
    if (known & (1u << OCD_REG_STATUS)) {
        uint32_t status = value[OCD_REG_STATUS];
        regfile->z = (status & OCD_STATUS_Z) != 0;
        regfile->c = (status & OCD_STATUS_C) != 0;
        regfile->cond = (status & OCD_STATUS_COND) != 0;
        regfile->sign = (status & OCD_STATUS_SIGN) != 0;
    }
    regfile->known = known;
}
