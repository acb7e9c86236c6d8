// The bridge simulator's socket side: it listens on the loopback address, serves one
// debugger at a time with the bridge's command protocol and drives a BridgeCpu, which
// krvbridge-sim backs with the emulator's engine.
#ifndef KRV_TOOLS_BRIDGE_SERVER_H
#define KRV_TOOLS_BRIDGE_SERVER_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <atomic>

// The CPU behind the bridge, as the protocol sees it.
class BridgeCpu {
public:
    virtual ~BridgeCpu() {}
    // Executes one instruction; true when the program halted itself with it.
    virtual bool Step() = 0;
    // 0-7 r0-r7, 8 tmp, 9 the flags: z in bit 0, c in bit 1, cond in bit 2, sign in bit 3.
    virtual uint32_t ReadRegister(int n) = 0;
    // Memory words with the byte at the address in the least significant position, the
    // order in which an upload assembles them.
    virtual uint32_t ReadWord(uint32_t address) = 0;
    virtual void WriteWord(uint32_t address, uint32_t value) = 0;
};

class BridgeServer {
public:
    enum {
        SLICE_STEPS = 16384, // steps a run makes between two looks at the socket
        POLL_MS = 100        // longest wait before the stop flag is looked at again
    };

    explicit BridgeServer(BridgeCpu &cpu);
    ~BridgeServer();
    BridgeServer(const BridgeServer &) = delete;
    BridgeServer &operator=(const BridgeServer &) = delete;

    // Listens on 127.0.0.1 at port (0: the kernel chooses). False, errno set, on failure.
    bool Listen(int port);
    int Port() const { return port; }

    // Serves debuggers one after the other, and runs the CPU in slices while it is
    // running, until stop becomes true. Standard output is flushed after every pass, so
    // the program's UART output shows at once.
    void Serve(const std::atomic<bool> &stop);

    // Where "debugger connected" and "debugger gone" lines go; null for none.
    FILE *log;

private:
    void Accept();
    void Drop();
    bool Receive();
    bool HandleCommands();
    uint32_t Execute(const uint8_t *message);
    uint32_t RunEnd() const;
    void RunSlice();

    BridgeCpu &cpu;
    int listenfd;
    int port;
    int client;        // the debugger being served, -1 when none
    bool running;      // between OCD_RUN and its end (breakpoint, halt or OCD_STOP)
    bool atbreak;      // status bit 7: the last run ended at the breakpoint or a halt
    bool selfhalt;     // status bit 6: that end was the program halting itself
    bool hasbreak;     // no breakpoint until the first OCD_SETBREAK
    uint32_t breakpoint;
    uint8_t input[4096]; // received bytes not yet taken as commands
    size_t inputlen;
};

#endif
