// A stand-in for the JTAG bridge: a small CPU model that answers every bridge command,
// the wire helpers that read a command and write its answer, and FakeBridge, which
// serves the model on a kernel-chosen loopback port from a thread of the test and
// records what it receives.
#ifndef KRV_TESTS_SUPPORT_FAKE_BRIDGE_H
#define KRV_TESTS_SUPPORT_FAKE_BRIDGE_H

#include <stdint.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

struct BridgeCommand {
    uint8_t code;
    uint8_t paramcount;
    uint8_t answercount;
    uint8_t arg;
    uint32_t param1;
    uint32_t param2;
};

// Registers 0-7 are r0-r7, 8 tmp, 9 the status word. A step advances the PC by one; a
// run jumps to the breakpoint and sets status bit 7 at once (with bit 6 when halts is set,
// as the simulator marks a program that halted itself), or runs on when runs_on is set.
struct BridgeModel {
    uint32_t regs[10] = {};
    std::map<uint32_t, uint32_t> memory;
    uint32_t breakpoint = 0;
    uint8_t release_answer = 1;
    bool halts = false;
    bool runs_on = false;
    // When set, a word never written answers the low bytes of its four addresses,
    // least significant first, so every byte shows where it was read from.
    bool address_pattern = false;

    uint32_t Execute(const BridgeCommand &cmd);
};

// Reads one command message; false when the peer closed or the read failed. The raw
// bytes are appended to raw when it is given.
bool bridge_read_command(int fd, BridgeCommand *cmd, std::vector<uint8_t> *raw = nullptr);

// Writes count bytes of value, most significant first.
bool bridge_write_answer(int fd, uint32_t value, int count);

// A listening socket on 127.0.0.1 (port 0: chosen by the kernel); -1 on failure.
int bridge_listen(int port);

// How the answers go out: the faults a hostile or broken bridge shows on the wire. Each
// applies to the connection being served and to every later one until it is changed.
struct BridgeWire {
    std::vector<uint8_t> greeting; // sent unasked as soon as a connection is accepted
    int extra = 0;                 // bytes of zeros after every answer
    int cut_after = -1;            // answer bytes sent before the link is closed (-1: never)
    int close_after = -1;          // commands served before the link is closed (-1: never)
    int byte_delay_ms = 0;         // a pause before each answer byte
    bool reset = false;            // close with a reset instead of an orderly end
};

class FakeBridge {
  public:
    enum class Mode {
        Serve,  // answer every command from the model
        Close,  // close each connection as soon as it is accepted
        Silent  // read commands but never answer
    };

    explicit FakeBridge(Mode mode = Mode::Serve);
    ~FakeBridge();
    FakeBridge(const FakeBridge &) = delete;
    FakeBridge &operator=(const FakeBridge &) = delete;

    int port() const { return port_; }

    // Access to the model under the bridge's lock.
    template <typename F> void with_model(F f) {
        std::lock_guard<std::mutex> lock(mutex_);
        f(model_);
    }
    void set_mode(Mode mode) { mode_ = mode; }
    void set_wire(const BridgeWire &wire) {
        std::lock_guard<std::mutex> lock(mutex_);
        wire_ = wire;
    }
    // Closes the connection being served (the debugger sees the peer go away).
    void drop_connection() { drop_ = true; }

    std::vector<BridgeCommand> commands();
    std::vector<uint8_t> bytes();
    int count(uint8_t code);
    void clear();
    int connections() const { return connections_; }

  private:
    void Loop();
    void Serve(int fd);
    bool Answer(int fd, uint32_t value, int count);

    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<Mode> mode_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> drop_{false};
    std::atomic<int> connections_{0};
    std::mutex mutex_;
    BridgeModel model_;
    BridgeWire wire_;
    std::vector<BridgeCommand> commands_;
    std::vector<uint8_t> bytes_;
    std::thread thread_;
};

#endif
