// The debugger's end of the TCP link to the JTAG bridge: the protocol's one table of
// commands, registers and status bits (the bridge simulator and the test bridges use it
// too), the connection record, one request-answer exchange on which every debugger action
// is built with small wrappers per command, the release exchange that closes each group of
// commands, and the upload of a program file into target memory.
#ifndef KRV_DEBUGGER_KRVOCD_CONNECTION_H
#define KRV_DEBUGGER_KRVOCD_CONNECTION_H

#include <netinet/in.h>
#include <stddef.h>
#include <stdint.h>

// Command codes; only the numbers travel on the wire.
enum {
    OCD_RUN = 2,        // run until the breakpoint or a stop
    OCD_STEP = 3,       // execute one instruction
    OCD_READREG = 5,    // answer register argbyte: 0-7 r0-r7, 8 tmp, 9 status word
    OCD_READWORD = 7,   // answer the memory word at param1
    OCD_WRITEWORD = 8,  // store param2 as the memory word at param1
    OCD_SETBREAK = 9,   // make param1 the breakpoint
    OCD_STOP = 10,      // stop the CPU
    OCD_RELEASE = 255   // end a group of commands; answers nonzero while the CPU is reachable
};

// What each command's message carries and what it answers.
struct ocd_command_def {
    int code;
    const char *name;  // a short name for logs and tests
    int paramcount;    // parameter bytes after the header: 0, 4 or 8
    int answercount;   // answer bytes, most significant first: 0, 1 or 4
};

inline constexpr ocd_command_def ocd_commands[] = {
    {OCD_RUN,       "run",     0, 0},
    {OCD_STEP,      "step",    0, 0},
    {OCD_READREG,   "reg",     0, 4},
    {OCD_READWORD,  "word",    4, 4},
    {OCD_WRITEWORD, "write",   8, 0},
    {OCD_SETBREAK,  "break",   4, 0},
    {OCD_STOP,      "stop",    0, 0},
    {OCD_RELEASE,   "release", 0, 1},
};

// The row of a command code, or null for a code the protocol does not have.
inline const ocd_command_def *ocd_command_find(int code) {
    for (const ocd_command_def &c : ocd_commands)
        if (c.code == code)
            return &c;
    return nullptr;
}

// Registers of OCD_READREG besides r0-r7.
enum {
    OCD_REG_PC = 7,     // r7
    OCD_REG_TMP = 8,    // the temporary register
    OCD_REG_STATUS = 9, // the status word
    OCD_REG_COUNT = 10
};

// Bits of the status word.
enum {
    OCD_STATUS_Z = 0x01,
    OCD_STATUS_C = 0x02,
    OCD_STATUS_COND = 0x04,
    OCD_STATUS_SIGN = 0x08,
    OCD_STATUS_HALT = 0x40,  // with bit 7: the run ended because the program halted itself
                             // (the simulator's; the hardware bridge never sets it)
    OCD_STATUS_BREAK = 0x80  // a running CPU has stopped at the breakpoint
};

enum {
    OCD_PORT = 47621,        // the bridge's port on the local machine, unless -p says otherwise
    OCD_TIMEOUT_MS = 3000,   // how long one answer or one send may take
    OCD_GREETING_MS = 50,    // how long a connect leaves bytes the bridge sends unasked to come
    OCD_HEADER_SIZE = 4,
    OCD_CMDBUF_SIZE = 12     // the longest command message
};

// Bytes of a message whose header announces paramcount parameter bytes: counts other than
// 4 and 8 send the header alone.
inline size_t ocd_message_length(int paramcount) {
    size_t header = OCD_HEADER_SIZE;
    return paramcount == 4 || paramcount == 8 ? header + (size_t)paramcount : header;
}

// Parameters travel most significant byte first.
inline uint32_t ocd_get_be32(const uint8_t *p) {
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

inline void ocd_put_be32(uint8_t *p, uint32_t v) {
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}

struct ocd_connection {
    uint8_t cmdbuf[OCD_CMDBUF_SIZE]; // outgoing message; answer bytes land in cmdbuf[0]
    int sock;                        // TCP socket descriptor, -1 when there is none
    int connected;                   // 1 while the link stands
    int cpuconnected;                // answer of the last release: nonzero, CPU reachable
    struct sockaddr_in addr;         // the bridge's IPv4 address
    int timeout_ms;                  // bound on each answer; past it the link counts as lost
    const char *lost;                // why the link was lost (fixed text), null while it stands
};

// A new record with an open, unconnected socket, or null.
ocd_connection *ocd_connection_new(void);

// Closes the socket and frees the record; null is ignored.
void ocd_connection_delete(ocd_connection *conn);

// Connects to host (dotted IPv4) and port. Null on success, else a fixed message text.
const char *ocd_connect(ocd_connection *conn, const char *host, int port);

// One exchange: sends the command and returns its answer, most significant byte first.
// Bytes the bridge sent before the command was asked, a failed send or receive, a closed
// peer or an answer that does not come within timeout_ms clear connected and say why in
// lost; the answer is then 0. Once the link is lost nothing more is sent.
uint32_t ocd_command(ocd_connection *conn, int code, int paramcount, int answercount,
                     int argbyte, uint32_t param1, uint32_t param2);

// Ends a group of commands; the answer goes to cpuconnected.
void ocd_release(ocd_connection *conn);

// The commands with the counts of the table.
uint32_t ocd_readreg(ocd_connection *conn, int n);
uint32_t ocd_readword(ocd_connection *conn, uint32_t address);
void ocd_writeword(ocd_connection *conn, uint32_t address, uint32_t value);
void ocd_setbreak(ocd_connection *conn, uint32_t address);
void ocd_step(ocd_connection *conn);
void ocd_run(ocd_connection *conn);
void ocd_stop(ocd_connection *conn);

// True while the link stands and the last release said the CPU is reachable.
bool ocd_linkup(const ocd_connection *conn);

// Writes the file's bytes into target memory from address on, as little-endian words.
// 1 when all of it was sent and the group answered; 0 when the file is not a regular file
// that can be read, would run past the end of the address space, or the link failed.
int ocd_uploadfile(ocd_connection *conn, const char *filename, uint32_t address);

#endif
