// The diagnostic streams: levels, the level stack, the log file and the number base.
#include <gtest/gtest.h>

#include "emulator/debug.h"
#include "tests/support/support.h"

using krvtest::TempDir;
using krvtest::read_file;

namespace {

// Which of the levels 1 to 4 a stream at `level` shows.
std::string shown(int level) {
    DebugStream d{DebugLevel(level)};
    std::string s;
    // Compares the address of the stream that d[n] returns with the null sink, so nothing is
    // printed. Level 2 gives "12--".
    for (int n = 1; n <= 4; n++)
        s += &d[n] == static_cast<std::ostream *>(&d.nullstream) ? '-' : char('0' + n);
    return s;
}

TEST(DebugStream, LevelsGateMessages) {
    // Levels below 1 show nothing, and those above 4 show all four.
    EXPECT_EQ(shown(0), "----");
    EXPECT_EQ(shown(-1), "----");
    EXPECT_EQ(shown(2), "12--");
    EXPECT_EQ(shown(4), "1234");
    EXPECT_EQ(shown(9), "1234");
    DebugStream d{DebugLevel(2)};
    EXPECT_EQ(&d[2], static_cast<std::ostream *>(&d.errstream)) << "shown on standard error";
    EXPECT_TRUE(d.Shows(2));
    EXPECT_FALSE(d.Shows(3));
    d[3] << "dropped " << 42 << std::endl; // the sink takes anything
    EXPECT_TRUE(d[3].good());
}

TEST(DebugStream, LevelStack) {
    DebugStream d{DebugLevel(1)};
    // SetLevel returns the level it replaces and leaves the stack alone, so the pop that follows
    // finds it empty.
    EXPECT_EQ(d.SetLevel(DebugLevel(2)), 1);
    d.PopLevel();
    EXPECT_EQ(d.level, 2) << "popping an empty stack changes nothing";
    // Each push saves the level in force, here 2 and then 3, so the two pops bring back 3 and then
    // 2.
    d.PushLevel(DebugLevel(3));
    d.PushLevel(DebugLevel(4));
    EXPECT_EQ(d.level, 4);
    d.PopLevel();
    EXPECT_EQ(d.level, 3);
    d.PopLevel();
    EXPECT_EQ(d.level, 2);
    EXPECT_TRUE(d.levelstack.empty());
}

TEST(DebugStream, LogFile) {
    TempDir dir;
    DebugStream d{DebugLevel(4)};
    // The directory does not exist, so the open fails and messages fall back to standard error.
    d.SetLogFile(dir.path() + "/missing/dir/log");
    EXPECT_EQ(&d[1], static_cast<std::ostream *>(&d.errstream)) << "back to standard error";

    // Starts with text in it, to show that opening a log discards what was there.
    std::string first = dir.file("first.log", "old contents");
    d.SetLogFile(first);
    d[4] << "one " << 1 << std::endl;
    // std::hex stays set on the one log stream that all shown levels share, so the 255 written
    // through d[3] comes out as ff too.
    d[1] << std::hex << 255 << std::endl;
    d[3] << 255 << " still hex" << std::endl;
    d[5] << "not shown" << std::endl;
    std::string second = dir.path() + "/second.log";
    // Switching files closes the first log, so the later d[2] message must appear only in the
    // second.
    d.SetLogFile(second);
    d[2] << "two" << std::endl;
    EXPECT_EQ(read_file(first), "one 1\nff\nff still hex\n") << "truncated, then closed";
    d.logstream.flush();
    EXPECT_EQ(read_file(second), "two\n");
}

} // namespace
