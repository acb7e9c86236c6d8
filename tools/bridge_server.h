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

    enum SliceEnd { SLICE_DONE, SLICE_AT_STOP, SLICE_HALTED };
    // Up to `count` steps (at least one): SLICE_HALTED when the program halted itself,
    // SLICE_AT_STOP when, after at least one step, the PC reached *stopat (stopat null:
    // no such stop), else SLICE_DONE. The default makes single steps.
    virtual SliceEnd Run(uint32_t count, const uint32_t *stopat);
    // Before a message of the simulator's own on `stream`: the CPU's UART output, if it
    // shares the terminal, must not leave the message in the middle of its line.
    virtual void StartMessageLine(FILE *stream) { (void)stream; }
};

// Nothing here waits on a debugger: its socket is non-blocking, answers it has not read
// yet wait in a bounded backlog, and every wait is a poll of at most POLL_MS, after which
// the stop flag is looked at again.
class BridgeServer {
public:
    enum {
        SLICE_STEPS = 1 << 17, // steps a run makes between two looks at the socket
        POLL_MS = 100,         // longest wait before the stop flag is looked at again
        TAKEOVER_MS = 2000,    // the default of takeover_ms
        BACKLOG_BYTES = 65536  // unsent answers held for a debugger before it is dropped
    };

    explicit BridgeServer(BridgeCpu &cpu);
    ~BridgeServer();
    BridgeServer(const BridgeServer &) = delete;
    BridgeServer &operator=(const BridgeServer &) = delete;

    // Listens on 127.0.0.1 at port (0: the kernel chooses). False, errno set, on failure.
    bool Listen(int port);
    int Port() const { return port; }

    // Serves debuggers, and runs the CPU in slices while it is running, until stop
    // becomes true. What the program prints is the CPU's to write out.
    void Serve(const std::atomic<bool> &stop);

    // A debugger that connects while another is served waits until the served one has
    // completed no command for this long (at once if that is already so), then takes its
    // place; of several waiting debuggers the newest is kept. A half-sent command does
    // not count, so neither an idle debugger nor a stuck one holds the bridge.
    int takeover_ms;

    // Where the lines on debuggers coming and going go; null for none.
    FILE *log;

private:
    void Arrive();
    void TakeOver();
    void Drop(const char *why);
    bool Receive();
    const char *HandleCommands();
    bool Flush();
    bool MakeRoom(size_t count);
    uint32_t Execute(const uint8_t *message);
    uint32_t RunEnd() const;
    void RunSlice();
    void Say(const char *text);

    BridgeCpu &cpu;
    int listenfd;
    int port;
    int client;           // the debugger being served, -1 when none
    int waiting;          // a debugger waiting to take over, -1 when none
    long long quietsince; // when the served debugger last completed a command, in ms
    bool running;         // between OCD_RUN and its end (breakpoint, halt or OCD_STOP)
    bool atbreak;         // status bit 7: the last run ended at the breakpoint or a halt
    bool selfhalt;        // status bit 6: that end was the program halting itself
    bool hasbreak;        // no breakpoint until the first OCD_SETBREAK
    uint32_t breakpoint;
    uint8_t input[4096]; // received bytes not yet taken as commands
    size_t inputlen;
    uint8_t output[BACKLOG_BYTES]; // answers; those from outputsent on are not yet sent
    size_t outputlen;
    size_t outputsent;
};

#endif
