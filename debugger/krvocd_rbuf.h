// The read-ahead buffer: a 64-byte window of target memory that serves the disassembly
// pane byte by byte and moves word by word, and the record that also carries the rest of
// the debugger's run state (register snapshot, byte order, map symbols, file names).
#ifndef KRV_DEBUGGER_KRVOCD_RBUF_H
#define KRV_DEBUGGER_KRVOCD_RBUF_H

#include <stdint.h>

#include "debugger/krvocd_connection.h"

struct section;

enum {
    OCD_RBUF_SIZE = 64,   // bytes in the window
    OCD_RBUF_WORDS = 16,  // words in the window
    OCD_RBUF_EMPTY = -64  // base of an empty window
};

// Bits of ocd_regfile.known: register n (0-7 r0-r7, 8 tmp, 9 the flags) was read.
enum {
    OCD_KNOWN_ALL = (1 << OCD_REG_COUNT) - 1
};

// The debugger's copy of the CPU registers.
struct ocd_regfile {
    int32_t prevpc;  // address marked as the previous PC; never set by get_regfile
    uint32_t r[8];   // r0 to r7; r7 is the PC
    uint32_t tmp;    // the tmp register
    uint8_t c, z, cond, sign; // flags, 0 or 1
    uint16_t known;  // bit n: register n holds what the bridge answered (OCD_REG_* numbers)
};

struct ocd_rbuf {
    int32_t base;              // middle of the window: it holds base - 32 to base + 31
    ocd_connection *conn;      // link used for the reads; not owned
    ocd_regfile regfile;       // register snapshot
    uint8_t buf[OCD_RBUF_SIZE];// the byte of address a at index a & 63
    section *symbols;          // the map file's symbols, or null; owned
    const char *mapfile;       // map file name from the command line, or null; not owned
    int endian;                // 1 little endian, 0 big endian
    const char *uploadfile;    // default upload file from the command line, or null; not owned
    int filled;                // 0 while the window holds no byte read from the target
    int port;                  // the bridge's port from -p, OCD_PORT by default
    int help;                  // 1 when -h or --help asked for the usage text
    const char *mapfailure;    // why the map file named was not read (fixed text), or null
};

// A new record with an empty window and little-endian byte order, or null.
ocd_rbuf *ocd_rbuf_new(ocd_connection *conn);

// Deletes the map symbols and frees the record; null is ignored.
void ocd_rbuf_delete(ocd_rbuf *rbuf);

// Empties the window; null is ignored.
void ocd_rbuf_clear(ocd_rbuf *rbuf);

// The byte at address, from the window; a miss moves or refills it and ends with a release.
// 0 when the bridge did not answer it (see ocd_rbuf_fetch).
uint8_t ocd_rbuf_get(ocd_rbuf *rbuf, int32_t address);

// As ocd_rbuf_get, into *byte; false when the link failed or the release said the CPU is
// out of reach. The window is then emptied, so that no byte of a failed read is served.
bool ocd_rbuf_fetch(ocd_rbuf *rbuf, int32_t address, uint8_t *byte);

// Reads the 16 words from address (a multiple of 4) on afresh, into words and into the
// window, which then holds exactly those 64 bytes: 16 word reads and one release. False as
// for ocd_rbuf_fetch.
bool ocd_rbuf_load(ocd_rbuf *rbuf, uint32_t address, uint32_t *words);

// The byte of address within the word the bridge answered for it, in the byte order.
uint8_t ocd_rbuf_byteof(int endian, uint32_t word, uint32_t address);

// Reads registers 0-7, the status word and tmp into the snapshot, then releases. A register
// whose read failed keeps its old value and loses its known bit; all are unknown when the
// release says the CPU is out of reach.
void get_regfile(ocd_connection *conn, ocd_regfile *regfile);

#endif
