// The debugger's end of the TCP link to the JTAG bridge: the connection record, one
// request-answer exchange on which every debugger action is built, the release exchange
// that closes each group of commands, and the upload of a program file into target memory.
#ifndef KRV_DEBUGGER_KRVOCD_CONNECTION_H
#define KRV_DEBUGGER_KRVOCD_CONNECTION_H

#include <netinet/in.h>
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

enum {
    OCD_PORT = 47621,        // the bridge's fixed port on the local machine
    OCD_TIMEOUT_MS = 3000,   // how long one answer byte or one send may take
    OCD_CMDBUF_SIZE = 12     // the longest command message
};

// Bits of the status word (register 9).
enum {
    OCD_STATUS_Z = 0x01,
    OCD_STATUS_C = 0x02,
    OCD_STATUS_COND = 0x04,
    OCD_STATUS_SIGN = 0x08,
    OCD_STATUS_HALT = 0x40,  // the simulator only: the run ended by the program halting itself
    OCD_STATUS_BREAK = 0x80  // a running CPU has stopped at the breakpoint
};

struct ocd_connection {
    uint8_t cmdbuf[OCD_CMDBUF_SIZE]; // outgoing message; answer bytes land in cmdbuf[0]
    int sock;                        // TCP socket descriptor, -1 when there is none
    int connected;                   // 1 while the link stands
    int cpuconnected;                // answer of the last release: nonzero, CPU reachable
    struct sockaddr_in addr;         // the bridge's IPv4 address
    int timeout_ms;                  // bound on each wait; past it the link counts as lost
};

// A new record with an open, unconnected socket, or null.
ocd_connection *ocd_connection_new(void);

// Closes the socket and frees the record; null is ignored.
void ocd_connection_delete(ocd_connection *conn);

// Connects to host (dotted IPv4) and port. Null on success, else a fixed message text.
const char *ocd_connect(ocd_connection *conn, const char *host, int port);

// One exchange: sends the command and returns its answer, most significant byte first.
// A failed send or receive, a closed peer or an answer that does not come within
// timeout_ms clears connected; the answer is then 0.
uint32_t ocd_command(ocd_connection *conn, int code, int paramcount, int answercount,
                     int argbyte, uint32_t param1, uint32_t param2);

// Ends a group of commands; the answer goes to cpuconnected.
void ocd_release(ocd_connection *conn);

// Writes the file's bytes into target memory from address on, as little-endian words.
// 1 when the file was opened and sent, 0 when it cannot be opened or read.
int ocd_uploadfile(ocd_connection *conn, const char *filename, uint32_t address);

#endif
