// Writes hello.bin: a Korvane program that prints a greeting over the UART and halts.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <vector>

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s OUTPUT\n", argv[0]);
        return 1;
    }
    const char greeting[] = "Hello from Korvane!";
    const uint8_t text = 12; // address of the greeting, after the 12 code bytes
    std::vector<uint8_t> image = {
        0xff, 0xc0,            //  0  li -1, li 0    temp = 0xffffffc0, the UART
        0x49,                  //  2  mr r1
        (uint8_t)(0xc0 | text), // 3  li text
        0x4a,                  //  4  mr r2          r2 walks the greeting
        0x12,                  //  5  ldbinc r2      loop: temp = next byte, Z when it is 0
        0x02,                  //  6  cond EQ        at the terminating 0 ...
        0x00,                  //  7  cond NEX       ... halt
        0x07,                  //  8  cond EX        (ends the skip otherwise)
        0x79,                  //  9  st r1          print it
        0xf9,                  // 10  li -7          back to 5: 11 + 1 - 7
        0x87,                  // 11  add r7
    };
    image.insert(image.end(), greeting, greeting + strlen(greeting) + 1);
    FILE *f = fopen(argv[1], "wb");
    if (!f || fwrite(image.data(), 1, image.size(), f) != image.size() || fclose(f) != 0) {
        perror(argv[1]);
        return 1;
    }
    return 0;
}
