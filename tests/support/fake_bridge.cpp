// The fake bridge's model, wire helpers and serving thread.
#include "tests/support/fake_bridge.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "debugger/krvocd_connection.h"

// Plays the debugger's peer: a thread accepts one connection at a time, reads its commands, runs
// them on the model and sends the answers with the wire settings applied. Recording and executing
// a command happen together under mutex_, while sending happens outside it, so a slow answer does
// not block the test's accessors. The mode and the stop and drop flags are atomics that the thread
// looks at between short waits.
uint32_t BridgeModel::Execute(const BridgeCommand &cmd) {
    switch (cmd.code) {
    case 2: // run: stop at the breakpoint at once, or run on until stopped
        if (runs_on)
            return 0;
        regs[7] = breakpoint;
        // The bits are only added here; a step or a stop clears them, so bit 6 from an earlier
        // halting run lasts until then.
        regs[9] |= halts ? 0xc0 : 0x80;
        return 0;
    case 3: // step
        regs[7] += 1;
        regs[9] &= ~0xc0u;
        return 0;
    case 5: // read register
        // The bound keeps a register number of 10 or more from reading past the array; it answers
        // 0.
        return cmd.arg < 10 ? regs[cmd.arg] : 0;
    case 7: { // read word
        // Words are stored under the exact address written, so a word written at 0x100 does not
        // show in a read at 0x101.
        auto it = memory.find(cmd.param1);
        if (it != memory.end())
            return it->second;
        if (!address_pattern)
            return 0;
        uint32_t a = cmd.param1;
        // For address 0x1fe the bytes are fe, ff, 00 and 01, giving 0x0100fffe.
        return (a & 0xff) | ((a + 1) & 0xff) << 8 | ((a + 2) & 0xff) << 16 | ((a + 3) & 0xff) << 24;
    }
    case 8: // write word
        memory[cmd.param1] = cmd.param2;
        return 0;
    case 9: // set breakpoint
        breakpoint = cmd.param1;
        return 0;
    case 10: // stop
        regs[9] &= ~0xc0u;
        return 0;
    case 255: // release
        return release_answer;
    default:
        return 0;
    }
}

// recv may return less than was asked for, so this loops until n bytes are in. A signal only
// repeats the call; an end of stream fails even when part of the data has arrived.
static bool read_exact(int fd, uint8_t *p, size_t n) {
    while (n > 0) {
        ssize_t got = recv(fd, p, n, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        p += got;
        n -= (size_t)got;
    }
    return true;
}

bool bridge_read_command(int fd, BridgeCommand *cmd, std::vector<uint8_t> *raw) {
    uint8_t m[12] = {};
    if (!read_exact(fd, m, 4))
        return false;
    // The parameter count in the second byte decides how much follows the four-byte header, so the
    // header has to be read first.
    size_t length = ocd_message_length(m[1]);
    if (length > 4 && !read_exact(fd, m + 4, length - 4))
        return false;
    if (raw)
        raw->insert(raw->end(), m, m + length);
    cmd->code = m[0];
    cmd->paramcount = m[1];
    cmd->answercount = m[2];
    cmd->arg = m[3];
    // Parameters that were not sent read as 0, and nothing is left over from an earlier command.
    cmd->param1 = length >= 8 ? ocd_get_be32(m + 4) : 0;
    cmd->param2 = length >= 12 ? ocd_get_be32(m + 8) : 0;
    return true;
}

bool bridge_write_answer(int fd, uint32_t value, int count) {
    uint8_t out[4];
    // Two bytes of 0x1234 use shifts of 8 and 0 and go out as 0x12, 0x34.
    for (int i = 0; i < count && i < 4; i++)
        out[i] = (uint8_t)(value >> (8 * (count - 1 - i)));
    if (count <= 0)
        return true;
    // MSG_NOSIGNAL makes a send to a closed peer return an error; otherwise SIGPIPE would end the
    // test process.
    return send(fd, out, (size_t)count, MSG_NOSIGNAL) == count;
}

int bridge_listen(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    int one = 1;
    // Lets a fixed port be bound again while old connections on it are still in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons((uint16_t)port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, (sockaddr *)&addr, sizeof addr) < 0 || listen(fd, SOMAXCONN) < 0) {
        close(fd);
        return -1;
    }
    return fd;
}

FakeBridge::FakeBridge(Mode mode) : mode_(mode) {
    listen_fd_ = bridge_listen(0);
    if (listen_fd_ >= 0) {
        sockaddr_in addr = {};
        socklen_t len = sizeof addr;
        getsockname(listen_fd_, (sockaddr *)&addr, &len);
        port_ = ntohs(addr.sin_port);
    }
    // The thread starts last, when the socket and port are set, so port() needs no lock. If
    // listening failed, Loop returns at once and the destructor can still join.
    thread_ = std::thread([this] { Loop(); });
}

FakeBridge::~FakeBridge() {
    stop_ = true;
    // The join comes before the close so that the thread cannot poll or accept on a closed
    // descriptor.
    thread_.join();
    if (listen_fd_ >= 0)
        close(listen_fd_);
}

// Waits up to 20 ms for fd to become readable, so the thread notices stop_ promptly.
static int wait_readable(int fd) {
    pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, 20);
}

void FakeBridge::Loop() {
    while (!stop_ && listen_fd_ >= 0) {
        if (wait_readable(listen_fd_) <= 0)
            continue;
        int fd = accept(listen_fd_, nullptr, nullptr);
        if (fd < 0)
            continue;
        connections_++;
        // A drop applies to the connection being served; one asked for between connections is
        // forgotten here.
        drop_ = false;
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::vector<uint8_t> greeting;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            greeting = wire_.greeting;
        }
        if (!greeting.empty())
            send(fd, greeting.data(), greeting.size(), MSG_NOSIGNAL);
        if (mode_ != Mode::Close)
            Serve(fd);
        // Read after serving, so a change made during the connection still decides how it ends.
        bool reset;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            reset = wire_.reset;
        }
        if (reset) {
            // Lingering with a timeout of zero makes close send a reset in place of the normal end
            // of stream.
            linger l = {1, 0};
            setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        }
        close(fd);
    }
}

// Sends one answer as the wire faults say; false when the link is to be closed.
bool FakeBridge::Answer(int fd, uint32_t value, int count) {
    std::vector<uint8_t> out;
    for (int i = 0; i < count && i < 4; i++)
        out.push_back((uint8_t)(value >> (8 * (count - 1 - i))));
    int delay;
    bool cut = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        out.insert(out.end(), (size_t)wire_.extra, 0);
        delay = wire_.byte_delay_ms;
        // The budget runs across answers. With cut_after 6 and four-byte answers, the first goes
        // out whole and leaves 2; the second is cut to two bytes and closes the link. The budget
        // then stays at 0, so later connections close at their first answer.
        if (wire_.cut_after >= 0 && (size_t)wire_.cut_after < out.size()) {
            out.resize((size_t)wire_.cut_after);
            cut = true;
        }
        if (wire_.cut_after >= 0)
            wire_.cut_after -= (int)out.size();
    }
    if (delay == 0)
        return send(fd, out.data(), out.size(), MSG_NOSIGNAL) == (ssize_t)out.size() && !cut;
    for (uint8_t b : out) {
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        if (send(fd, &b, 1, MSG_NOSIGNAL) != 1)
            return false;
    }
    return !cut;
}

void FakeBridge::Serve(int fd) {
    while (!stop_ && !drop_) {
        int ready = wait_readable(fd);
        if (ready < 0)
            return;
        if (ready == 0)
            continue;
        BridgeCommand cmd;
        std::vector<uint8_t> raw;
        if (!bridge_read_command(fd, &cmd, &raw))
            return;
        uint32_t answer;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Checked once a command has been read: with close_after 2, two commands are served
            // and the third closes the link without being recorded or executed.
            if (wire_.close_after == 0)
                return;
            if (wire_.close_after > 0)
                wire_.close_after--;
            bytes_.insert(bytes_.end(), raw.begin(), raw.end());
            // Recorded before the answer goes out, so a client that has its answer can rely on
            // finding the command in commands().
            commands_.push_back(cmd);
            answer = model_.Execute(cmd);
        }
        if (mode_ == Mode::Close)
            return;
        // A silent bridge still records and executes the command; just the answer is withheld.
        if (mode_ == Mode::Silent)
            continue;
        if (cmd.answercount > 0 && !Answer(fd, answer, cmd.answercount))
            return;
    }
}

// Returns a copy made under the lock, so the caller can go through it while the thread adds more.
std::vector<BridgeCommand> FakeBridge::commands() {
    std::lock_guard<std::mutex> lock(mutex_);
    return commands_;
}

std::vector<uint8_t> FakeBridge::bytes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return bytes_;
}

int FakeBridge::count(uint8_t code) {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (const BridgeCommand &c : commands_)
        n += c.code == code;
    return n;
}

// Forgets the recorded traffic only; the model, the wire settings and the connection count stay as
// they are.
void FakeBridge::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    commands_.clear();
    bytes_.clear();
}
