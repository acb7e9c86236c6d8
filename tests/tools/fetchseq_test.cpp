// fetchseq's output, exactly.
#include <gtest/gtest.h>

#include "tests/support/support.h"

namespace {

// Builds the text the tool's output must begin with: the whole old sequencer table and the heading
// of the new one. The test compares this part byte for byte, then samples the rest by total size,
// by selected lines in order and by the last line.
std::string expected() {
    std::string s = "old sequencer:\nddfseq shres hires lores\n";
    const char *rows[] = {"0 1 3 7", "1 0 1 3", "2 1 2 5", "3 0 0 1",
                          "4 1 3 6", "5 0 1 2", "6 1 2 4", "7 0 0 0"};
    for (const char *r : rows) {
        char line[64];
        int a, b, c, d;
        sscanf(r, "%d %d %d %d", &a, &b, &c, &d);
        // The padding puts each digit under the first letter of its heading: "0 1 3 7" becomes
        // digits at columns 0, 7, 13 and 19.
        snprintf(line, sizeof line, "%d      %d     %d     %d\n", a, b, c, d);
        s += line;
    }
    return s + "\nnew sequencer:\n";
}

TEST(Fetchseq, Output) {
    krvtest::Result r = krvtest::run(FETCHSEQ_BIN, {});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.size(), 1296u);
    // With position 0, rfind can match only at the very start, so this is a prefix test.
    EXPECT_EQ(r.out.rfind(expected(), 0), 0u);
    const char *lines[] = {
        "  mode 1 = 2-fetch sequence (SHRES FMode = 0)\n",
        "  mode 2 = 4-fetch sequence (HRES FMode = 0, SHRES FMode = 1)\n",
        "  mode 3 = 8-fetch sequence (LRES FMode = 0, HRES FMode = 1, SHRES, FMode = 3)\n",
        "  mode 4 = 8-fetch sequence followed by 8 free cycles (LRES FMode = 1, HRES FMode = 3)\n",
        "  mode 5 = 8-fetch sequence followed by 24 free cycles (LRES FMode = 3)\n",
        "ddfseq 01 02 03 04 05\n",
        "00     01 03 07 07 07\n",
        "07     00 00 00 00 00\n",
        "08     01 03 07 15 15\n",
        "16     01 03 07 07 23\n",
        "31     00 00 00 08 24\n",
    };
    size_t at = 0;
    for (const char *l : lines) {
        // Searching on from the previous match makes the order count; after a miss the position
        // stays put, so later lines are still checked.
        size_t found = r.out.find(l, at);
        EXPECT_NE(found, std::string::npos) << l;
        at = found == std::string::npos ? at : found;
    }
    // 22 is the length of this row with its newline, so nothing may follow it.
    EXPECT_EQ(r.out.substr(r.out.size() - 22), "31     00 00 00 08 24\n");
}

} // namespace
