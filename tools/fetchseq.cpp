// fetchseq: prints the fetch-sequence tables of the display controller's data-fetch
// sequencer, for the old sequencer and for the new one.
#include <stdio.h>

int main() {
    puts("old sequencer:");
    puts("ddfseq shres hires lores");
    for (int i = 0; i < 8; i++) {
        // Complementing the counter makes each bit test below read 1 where i has 0, so a sequence
        // starts at its highest number.
        int c = ~i;
        int shres = c & 1;
        int hires = 2 * (c & 1) + ((c >> 1) & 1);
        // The low three bits are inverted and mirrored, bit 0 weighing most: i = 1 gives 3, i = 2
        // gives 5, i = 4 gives 6.
        int lores = 4 * (c & 1) + 2 * ((c >> 1) & 1) + ((c >> 2) & 1);
        printf("%01d      %01d     %01d     %01d\n", i, shres, hires, lores);
    }
    puts("");
    puts("new sequencer:");
    puts("  mode 1 = 2-fetch sequence (SHRES FMode = 0)");
    puts("  mode 2 = 4-fetch sequence (HRES FMode = 0, SHRES FMode = 1)");
    puts("  mode 3 = 8-fetch sequence (LRES FMode = 0, HRES FMode = 1, SHRES, FMode = 3)");
    puts("  mode 4 = 8-fetch sequence followed by 8 free cycles (LRES FMode = 1, HRES FMode = 3)");
    puts("  mode 5 = 8-fetch sequence followed by 24 free cycles (LRES FMode = 3)");
    puts("ddfseq 01 02 03 04 05");
    for (int i = 0; i < 32; i++) {
        int c = ~i;
        int mode1 = c & 1;
        int mode2 = 2 * (c & 1) + ((c >> 1) & 1);
        int mode3 = 4 * (c & 1) + 2 * ((c >> 1) & 1) + ((c >> 2) & 1);
        // Bit 3 comes from i, not c, so it counts upwards: 0-7 are the fetches and 8-15 the free
        // cycles. For i = 8, mode3 is 7 and mode4 15.
        int mode4 = mode3 + 8 * ((i >> 3) & 1);
        int mode5 = mode4 + 16 * ((i >> 4) & 1);
        printf("%02d     %02d %02d %02d %02d %02d\n", i, mode1, mode2, mode3, mode4, mode5);
    }
    return 0;
}
