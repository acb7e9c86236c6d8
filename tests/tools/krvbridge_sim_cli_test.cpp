// The built krvbridge-sim on bad command lines and images: one line naming the fault (with
// the usage text for an option), exit status 1, and nothing listened on.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/support/support.h"

using krvtest::Result;
using krvtest::TempDir;

namespace {

const std::string sim = KRVBRIDGE_SIM_BIN;

TEST(KrvbridgeSim, BadCommandLines) {
    TempDir dir;
    std::string missing = dir.path() + "/missing.bin";
    std::string fifo = dir.path() + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string image = dir.file("one.bin", std::vector<uint8_t>{0});
    const struct {
        std::vector<std::string> args;
        std::string first_line;
        bool usage;
    } cases[] = {
        {{"-x"}, "krvbridge-sim: unknown option '-x'", true},
        {{"-p"}, "krvbridge-sim: -p needs a port number", true},
        {{"-p", "port"}, "krvbridge-sim: bad port 'port' (0 to 65535)", false},
        {{"-p", "65536"}, "krvbridge-sim: bad port '65536' (0 to 65535)", false},
        {{"-p", "12x"}, "krvbridge-sim: bad port '12x' (0 to 65535)", false},
        {{image, image}, "krvbridge-sim: one image at most", true},
        {{missing}, "krvbridge-sim: cannot load '" + missing + "': Can't open file", false},
        {{dir.path()},
         "krvbridge-sim: cannot load '" + dir.path() + "': Binary blob reading failed", false},
        {{fifo}, "krvbridge-sim: cannot load '" + fifo + "': Binary blob reading failed", false},
    };
    for (const auto &c : cases) {
        Result r = krvtest::run(sim, c.args);
        std::string line = r.err.substr(0, r.err.find('\n'));
        EXPECT_EQ(line, c.first_line) << c.args[0];
        EXPECT_EQ(r.err.find("usage: krvbridge-sim [-p PORT] [IMAGE]") != std::string::npos,
                  c.usage)
            << c.args[0];
        EXPECT_EQ(r.out, "") << c.args[0];
        EXPECT_EQ(r.status, 1) << c.args[0];
    }
}

} // namespace
