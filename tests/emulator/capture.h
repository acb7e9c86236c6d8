// Test helpers for the emulator: the diagnostic stream captured into a file at a given
// report level, and a machine (program and processor) built from image bytes.
#ifndef KRV_TESTS_EMULATOR_CAPTURE_H
#define KRV_TESTS_EMULATOR_CAPTURE_H

#include <stdio.h>

#include <string>
#include <vector>

#include "emulator/debug.h"
#include "emulator/engine.h"
#include "emulator/memory.h"
#include "tests/support/support.h"

namespace krvtest {

// Sends Debug to a log file at `level` for the life of the object.
class DebugCapture {
public:
    explicit DebugCapture(int level) : old(Debug.SetLevel(DebugLevel(level))) {
        path = dir.path() + "/debug.log";
        Debug.SetLogFile(path);
        Debug.logstream.flags(std::ios_base::dec | std::ios_base::skipws);
    }
    ~DebugCapture() {
        Debug.logstream.open(nullptr, std::ios_base::openmode(0));
        Debug.SetLevel(old);
    }
    std::string text() {
        Debug.logstream.flush();
        return read_file(path);
    }

private:
    DebugLevel old;
    TempDir dir;
    std::string path;
};

struct Machine {
    KorvaneProgram program;
    KorvaneEmu emu;

    explicit Machine(const std::vector<uint8_t> &image)
        : program(image.data(), image.size()) {}
    explicit Machine(const Image &image) : Machine(image.get()) {}

    // Runs with a budget of `steps` (the default -1 means no budget but a halt).
    void run(int steps = -1) {
        emu.steps = steps;
        emu.Run(program);
    }
};

} // namespace krvtest

#endif
