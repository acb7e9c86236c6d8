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

// Loads the word at address (a multiple of 4) into its four slots in the chosen byte order.
static void ocd_rbuf_fillword(ocd_rbuf *rbuf, uint32_t address) {
    uint32_t word = ocd_command(rbuf->conn, OCD_READWORD, 4, 4, 0, address, 0);
    for (int i = 0; i < 4; i++) {
        int shift = rbuf->endian == 1 ? 8 * i : 24 - 8 * i;
        rbuf->buf[(address + i) & (OCD_RBUF_SIZE - 1)] = (uint8_t)(word >> shift);
    }
}

static void ocd_rbuf_prev(ocd_rbuf *rbuf) {
    rbuf->base = (int32_t)((uint32_t)rbuf->base - 4);
    ocd_rbuf_fillword(rbuf, (uint32_t)rbuf->base - 32);
}

static void ocd_rbuf_next(ocd_rbuf *rbuf) {
    ocd_rbuf_fillword(rbuf, (uint32_t)rbuf->base + 32);
    rbuf->base = (int32_t)((uint32_t)rbuf->base + 4);
}

static void ocd_rbuf_fill(ocd_rbuf *rbuf, uint32_t address) {
    address &= ~3u;
    if (address < 32)
        address = 32;
    for (uint32_t a = address - 32; a != address + 32; a += 4)
        ocd_rbuf_fillword(rbuf, a);
    rbuf->base = (int32_t)address;
    rbuf->filled = 1;
}

uint8_t ocd_rbuf_get(ocd_rbuf *rbuf, int32_t address) {
    uint32_t a = (uint32_t)address;
    uint32_t low = ocd_rbuf_low(rbuf);
    uint32_t high = ocd_rbuf_high(rbuf);
    if (rbuf->filled && a - low < OCD_RBUF_SIZE)
        return rbuf->buf[a & (OCD_RBUF_SIZE - 1)];

    uint32_t below = low - a;
    uint32_t above = a - high;
    if (!rbuf->filled) {
        ocd_rbuf_fill(rbuf, a);
    } else if (below < 32) {
        for (int32_t d = (int32_t)below; d > 0; d -= 4)
            ocd_rbuf_prev(rbuf);
    } else if (above < 32) {
        for (int32_t d = (int32_t)above; d > 0; d -= 4)
            ocd_rbuf_next(rbuf);
    } else {
        ocd_rbuf_fill(rbuf, a);
    }
    ocd_release(rbuf->conn);
    return rbuf->buf[a & (OCD_RBUF_SIZE - 1)];
}

void get_regfile(ocd_connection *conn, ocd_regfile *regfile) {
    for (int n = 0; n < 8; n++)
        regfile->r[n] = ocd_command(conn, OCD_READREG, 0, 4, n, 0, 0);
    uint32_t status = ocd_command(conn, OCD_READREG, 0, 4, 9, 0, 0);
    regfile->tmp = ocd_command(conn, OCD_READREG, 0, 4, 8, 0, 0);
    ocd_release(conn);
    regfile->z = (status & OCD_STATUS_Z) != 0;
    regfile->c = (status & OCD_STATUS_C) != 0;
    regfile->cond = (status & OCD_STATUS_COND) != 0;
    regfile->sign = (status & OCD_STATUS_SIGN) != 0;
}
