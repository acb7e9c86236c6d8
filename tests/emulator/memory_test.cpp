// The memory map: byte orders in every width, image over RAM, the registers and their
// messages, the UART, image loading, and addresses outside every region.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/emulator/capture.h"

using krvtest::DebugCapture;
using krvtest::TempDir;

namespace {

// Checks the simulated address space by building small programs in memory, reading and writing
// them by address, byte order and width, and comparing the values with the text sent to the debug
// streams. The helper here makes such a program from literal bytes, so a test knows what lies at
// address 0 upwards. UART output is buffered and shares the process's standard output, so tests
// flush it before they look at it. UART input comes from a text set on the program or else from
// descriptor 0, which a scoped object swaps for a pipe. Loading and saving go through temporary
// files, and failures arrive as thrown C strings.
KorvaneProgram image(std::vector<uint8_t> bytes) {
    return KorvaneProgram(bytes.data(), bytes.size());
}

TEST(Memory, ByteOrdersInEveryWidth) {
    KorvaneProgram p = image({0x11, 0x22, 0x33, 0x44});
    // The last row pair covers values outside the enums: an unknown byte order reads as little
    // endian, and an unknown width reads as 0 whatever the bytes are.
    const struct { uint32_t addr; kvendian e; kvsize w; uint32_t value; } reads[] = {
        {0, KV_LITTLE, KV_WORD, 0x44332211},     {0, KV_BIG, KV_WORD, 0x11223344},
        {2, KV_LITTLE, KV_HALFWORD, 0x4433},     {2, KV_BIG, KV_HALFWORD, 0x3344},
        {1, KV_LITTLE, KV_BYTE, 0x22},           {1, KV_BIG, KV_BYTE, 0x22},
        {0, kvendian(7), KV_WORD, 0x44332211},   {0, KV_LITTLE, kvsize(3), 0},
    };
    for (const auto &r : reads)
        EXPECT_EQ(p.Read(r.addr, r.e, r.w), r.value) << r.addr << " " << r.e << " " << r.w;

    // Address 0x1000 lies past the one-byte image, so these writes land in zeroed RAM.
    const uint32_t a = 0x1000;
    // A narrow write stores the low bits of 0x1234abcd: a big endian halfword gives ab, cd. The
    // trailing 0x00 in the narrow rows proves that the next byte stays untouched, and the unknown
    // width stores nothing.
    const struct { kvendian e; kvsize w; std::vector<uint8_t> bytes; uint32_t back; } writes[] = {
        {KV_LITTLE, KV_HALFWORD, {0xcd, 0xab, 0x00}, 0xabcd},
        {KV_BIG, KV_HALFWORD, {0xab, 0xcd, 0x00}, 0xabcd},
        {KV_LITTLE, KV_BYTE, {0xcd, 0x00}, 0xcd},
        {KV_BIG, KV_BYTE, {0xcd, 0x00}, 0xcd},
        {KV_LITTLE, KV_WORD, {0xcd, 0xab, 0x34, 0x12}, 0x1234abcd},
        {KV_BIG, KV_WORD, {0x12, 0x34, 0xab, 0xcd}, 0x1234abcd},
        {KV_LITTLE, kvsize(3), {0x00, 0x00}, 0},
    };
    for (const auto &w : writes) {
        // A fresh program for each row, otherwise bytes left by an earlier row would spoil the
        // checks for zero.
        KorvaneProgram q = image({0});
        q.Write(a, 0x1234abcd, w.e, w.w);
        for (size_t i = 0; i < w.bytes.size(); i++)
            EXPECT_EQ(q[(int32_t)(a + i)], w.bytes[i]) << w.e << " " << w.w << " byte " << i;
        EXPECT_EQ(q.Read(a, w.e, w.w), w.back) << w.e << " " << w.w;
    }
}

TEST(Memory, ImageOverRam) {
    KorvaneProgram p = image({1, 2, 3, 4, 5, 6});
    EXPECT_EQ(p.size, 6);
    EXPECT_EQ(p.GetRAMSize(), 0x800000);
    // Little endian puts the lowest byte first: 0d, 0c, 0b, 0a at addresses 0 to 3. The next two
    // checks see the change both through the index operator and in the image's own buffer.
    p.Write(0, 0x0a0b0c0d, KV_LITTLE, KV_WORD);
    EXPECT_EQ(p[0], 0x0d) << "a program can change its own image";
    EXPECT_EQ(p.data[3], 0x0a);
    // A word at size - 2 is two image bytes and two RAM bytes.
    p.Write(6, 0x7788, KV_LITTLE, KV_HALFWORD);
    // Addresses 4 and 5 hold 05 and 06 from the image, 6 and 7 hold 88 and 77 from RAM, which
    // makes 0x77880605.
    EXPECT_EQ(p.Read(4, KV_LITTLE, KV_WORD), 0x77880605u);
    EXPECT_EQ(p[0x7fffff], 0) << "RAM starts zeroed";
}

TEST(Memory, OutsideEveryRegionReadsZeroAndIgnoresWrites) {
    KorvaneProgram p = image({9, 9, 9, 9});
    // The first address is the one just past the 8 MiB of RAM. The last four take register writes
    // elsewhere in these tests, yet they read as 0.
    const uint32_t outside[] = {0x800000, 0x12345678, 0x80000000, 0xfffffff0,
                                0xFFFFFF88, 0xFFFFFF8C, 0xFFFFFF90, 0xFFFFFFFC};
    for (uint32_t a : outside) {
        p.Write(a, 0x5a5a5a5a, KV_LITTLE, KV_WORD);
        EXPECT_EQ(p.Read(a, KV_LITTLE, KV_WORD), 0u) << std::hex << a;
        // The index operator returns something assignable even outside every region, and the
        // stored value must not show up in the next lookup.
        p[(int32_t)a] = 0x77;
        EXPECT_EQ(p[(int32_t)a], 0) << std::hex << a;
    }
    // A word straddling the end of RAM keeps the bytes inside and drops the rest.
    p.Write(0x7ffffe, 0x11223344, KV_LITTLE, KV_WORD);
    EXPECT_EQ(p[0x7ffffe], 0x44);
    EXPECT_EQ(p[0x7fffff], 0x33);
    EXPECT_EQ(p.Read(0x7ffffe, KV_LITTLE, KV_WORD), 0x3344u);
    // A word wrapping past 0xffffffff reaches address 0 and 1 of the image.
    EXPECT_EQ(p.Read(0xfffffffe, KV_LITTLE, KV_WORD), 0x09090000u);
}

TEST(Memory, ImageMessages) {
    // Nine bytes, so that the size is no multiple of four: rounded down to a word it is 8, which
    // separates the read limit from the write limit.
    KorvaneProgram p = image({1, 2, 3, 4, 5, 6, 7, 8, 9});
    DebugCapture cap(4);
    p.Read(0, KV_LITTLE, KV_WORD);
    p.Read(8, KV_BIG, KV_BYTE);  // at the image size rounded down: still the image path
    p.Read(9, KV_LITTLE, KV_BYTE);
    // The word covers bytes 5 to 8, the last of the image, so it still takes the image path.
    // Starting at 6 it would need byte 9.
    p.Write(5, 1, KV_BIG, KV_WORD);
    p.Write(6, 1, KV_LITTLE, KV_WORD); // the whole word is not inside: the memory path
    // The message appears even though a write of unknown width stores nothing, and it names
    // neither the width nor the order beyond little endian.
    p.Write(0x2000, -1, KV_LITTLE, kvsize(3));
    EXPECT_EQ(cap.text(),
              "(Read internal memory little endian)\n"
              "(Read internal memory Big endian)\n"
              "\nReading from RAM 9\n(Little endian)\n"
              "(Write internal memory Big endian)\n"
              "\nWriting 1 to RAM 6\n(Little endian)\n"
              "\nWriting -1 to RAM 8192\n(Little endian)\n");
    // With size 0 the rounded limit is 0 too, so a read at address 0 still reports the image path.
    KorvaneProgram empty = image({});
    DebugCapture cap2(4);
    empty.Read(0, KV_LITTLE, KV_WORD);
    EXPECT_EQ(cap2.text(), "(Read internal memory little endian)\n");
}

TEST(Memory, LargeImageHidesTheThirdUartAddress) {
    // The image is larger than the 8 MiB of RAM and reaches 16 bytes past 0xDA8000, so that
    // address belongs to the image.
    std::vector<uint8_t> big(0xDA8010, 0);
    big[0xDA8000] = 0x5e;
    KorvaneProgram p(big.data(), big.size());
    EXPECT_EQ(p.Read(0xDA8000, KV_LITTLE, KV_BYTE), 0x5eu);
    // The same write sends an A to the UART when the image is small. Here its bytes 00, 00, 41, 00
    // are stored, which puts 0x41 at offset 2.
    p.Write(0xDA8000, 0x410000, KV_LITTLE, KV_WORD);
    EXPECT_EQ(p[0xDA8002], 0x41);
    EXPECT_EQ(p[0xDA800F], 0);
}

std::string uart_writes(KorvaneProgram &p, std::initializer_list<std::pair<uint32_t, int>> w) {
    // Text already buffered in stdout must leave before the capture starts, or it would be counted
    // as UART output.
    fflush(stdout);
    testing::internal::CaptureStdout();
    for (auto &x : w)
        p.Write(x.first, x.second, KV_LITTLE, KV_WORD);
    // The UART keeps its own buffer, so it has to be emptied while the capture is still active.
    KorvaneMemory::FlushUART();
    return testing::internal::GetCapturedStdout();
}

TEST(Memory, RegisterWrites) {
    KorvaneProgram p = image({0});
    DebugCapture cap(3);
    // The first two UART addresses send the low byte, so 0x4100 sends a zero, shown as (nul), and
    // 0x142 sends B. The third sends bits 16 to 23, so 0x410000 sends A. For the chip select only
    // bit 0 counts: 1 and 3 pull the line low, 0 and 2 high.
    std::string out = uart_writes(p, {{0xFFFFFFC0, 0x41}, {0xFFFFFFC0, 0x4100},
                                      {0xFFFFFF84, 0x142}, {0x00DA8000, 0x410000},
                                      {0xFFFFFF88, 27}, {0xFFFFFF8C, -2}, {0xFFFFFF90, 5},
                                      {0xFFFFFFC4, 1}, {0xFFFFFFC4, 3}, {0xFFFFFFC4, 0},
                                      {0xFFFFFFC4, 2}, {0xFFFFFFC8, 7}, {0xFFFFFFCC, 8},
                                      {0xFFFFFFFC, 9}});
    EXPECT_EQ(out, "A(nul)BA");
    EXPECT_EQ(cap.text(), "\nWriting A to UART\n"
                          "\nWriting (nul) to UART\n"
                          "\nWriting B to UART\n"
                          "\nWriting A to UART\n"
                          "\nSetting UART divisor to 27\n"
                          "\nWriting to overlay register: -2\n"
                          "\nWriting 5 to HEX display\n"
                          "\nSetting spi_cs line low\n"
                          "\nSetting spi_cs line low\n"
                          "\nSetting spi_cs line high\n"
                          "\nSetting spi_cs line high\n"
                          "\nWriting 7 to SPI\n"
                          "\nWriting 8 to SPI_pump\n"
                          "\nBreadcrumb \n");
    // The register writes stored nothing: the registers read back as their fixed values.
    EXPECT_EQ(p.Read(0xFFFFFFC4, KV_LITTLE, KV_WORD), 0u);
    EXPECT_EQ(p.Read(0xFFFFFFC8, KV_LITTLE, KV_WORD), 0u);
    EXPECT_EQ(p.Read(0xFFFFFFCC, KV_LITTLE, KV_BYTE), 0u);
    EXPECT_EQ(p[(int32_t)0xFFFFFFC0], 0);
}

TEST(Memory, RegisterValuesInHexAfterTheSwitch) {
    KorvaneProgram p = image({0});
    DebugCapture cap(3);
    // The number base stays set on the stream, so the -1 that would otherwise print in decimal
    // comes out as ffffffff.
    Debug[1] << std::hex;
    p.Write(0xFFFFFF90, -1, KV_LITTLE, KV_WORD);
    p.Read(0xFFFFFFC8, KV_LITTLE, KV_WORD);
    EXPECT_EQ(cap.text(), "\nWriting ffffffff to HEX display\n\nReading from SPI\n");
}

// Standard input for the UART: fd 0 replaced for the life of the object.
class StdinFrom {
public:
    // The whole text goes into the pipe before anything reads it, so it must fit the pipe's
    // capacity or the write would block. Closing the write end makes the reader meet end of file
    // after the text, at once for an empty one.
    explicit StdinFrom(const std::string &text) {
        saved = dup(0);
        int fds[2];
        if (pipe(fds) != 0)
            abort();
        if (write(fds[1], text.data(), text.size()) != (ssize_t)text.size())
            abort();
        close(fds[1]);
        dup2(fds[0], 0);
        close(fds[0]);
    }
    // Puts the original descriptor 0 back. The tests declare this object before the program, so
    // the program is destroyed first.
    ~StdinFrom() {
        dup2(saved, 0);
        close(saved);
    }

private:
    int saved;
};

// Collects n consecutive word reads from one UART address. Each read advances the input state, so
// the order of the results matters.
std::vector<uint32_t> uart_reads(KorvaneProgram &p, int n, uint32_t addr = 0xFFFFFFC0) {
    std::vector<uint32_t> v;
    for (int i = 0; i < n; i++)
        v.push_back(p.Read(addr, KV_LITTLE, KV_WORD));
    return v;
}

TEST(Memory, UartInput) {
    {
        StdinFrom none("");
        KorvaneProgram p = image({0});
        const char text[] = "hi";
        p.SetUARTIn(text);
        // A received character comes as 0x300 plus its code, so h (0x68) gives 0x368, and a 0
        // follows each result. The text's terminator is delivered too, as 0x300; after it the
        // reads turn to standard input, which is empty and gives 0x100.
        EXPECT_EQ(uart_reads(p, 10),
                  (std::vector<uint32_t>{0x368, 0, 0x369, 0, 0x300, 0, 0x100, 0, 0x100, 0}));
        EXPECT_EQ(p.uartin, nullptr);
    }
    {
        // The three addresses share one state; a text byte is unsigned.
        StdinFrom none("");
        KorvaneProgram p = image({0});
        const char text[] = "\xe9";
        p.SetUARTIn(text);
        // The byte 0xe9 must not be sign extended, which would set the bits above it. The byte
        // width does not cut the result down either.
        EXPECT_EQ(p.Read(0xFFFFFF84, KV_LITTLE, KV_BYTE), 0x3e9u) << "the whole result";
        // This read gets the 0 that follows a result and the next one the terminator, although
        // each uses a different address.
        EXPECT_EQ(p.Read(0x00DA8000, KV_LITTLE, KV_WORD), 0u);
        EXPECT_EQ(p.Read(0xFFFFFFC0, KV_LITTLE, KV_WORD), 0x300u);
    }
    {
        // Without a text, characters waiting on standard input are read without blocking.
        StdinFrom input("ok");
        KorvaneProgram p = image({0});
        // Unlike a set text, standard input delivers no terminator: after o and k comes 0x100
        // straight away.
        EXPECT_EQ(uart_reads(p, 8),
                  (std::vector<uint32_t>{0x36f, 0, 0x36b, 0, 0x100, 0, 0x100, 0}));
    }
    {
        StdinFrom none("");
        KorvaneProgram p = image({0});
        DebugCapture cap(3);
        EXPECT_EQ(uart_reads(p, 4), (std::vector<uint32_t>{0x100, 0, 0x100, 0}));
        // The message comes for each read, including those that return the 0 in between.
        EXPECT_EQ(cap.text(), "\nReading from UART\n\nReading from UART\n"
                              "\nReading from UART\n\nReading from UART\n");
    }
}

TEST(Memory, Loading) {
    TempDir dir;
    std::string five = dir.file("five.bin", std::vector<uint8_t>{1, 2, 3, 4, 5});
    {
        DebugCapture cap(4);
        KorvaneProgram p(five.c_str());
        EXPECT_EQ(cap.text(), "Loading binary blob " + five + " of size: 5\n");
        EXPECT_EQ(p.size, 5);
        EXPECT_EQ(p.Read(4, KV_LITTLE, KV_BYTE), 5u);
        EXPECT_EQ(p[5], 0) << "the rest of the rounded buffer is RAM";
    }
    std::string empty = dir.file("empty.bin", std::vector<uint8_t>{});
    // An empty file is accepted and leaves address 0 reading as zero.
    KorvaneProgram e(empty.c_str());
    EXPECT_EQ(e.size, 0);
    EXPECT_EQ(e[0], 0);

    std::string fifo = dir.path() + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // No writer ever opens it: refused without waiting for one.
    const struct { std::string name; const char *error; } bad[] = {
        {dir.path() + "/missing.bin", "Can't open file"},
        {dir.path(), "Binary blob reading failed"},
        {fifo, "Binary blob reading failed"},
    };
    for (const auto &b : bad) {
        // Stays null if the constructor throws nothing, which the assertion below reports with the
        // file's name.
        const char *raised = nullptr;
        try {
            KorvaneProgram p(b.name.c_str());
        } catch (const char *text) {
            raised = text;
        }
        ASSERT_NE(raised, nullptr) << b.name;
        EXPECT_STREQ(raised, b.error) << b.name;
    }
}

TEST(Memory, SaveWritesTheImage) {
    TempDir dir;
    KorvaneProgram p = image({7, 8, 9});
    std::string out = dir.path() + "/saved.bin";
    p.Save(out.c_str());
    // Three bytes and no more: neither padding nor RAM is saved. None of them is zero, so the C
    // string literal holds them whole.
    EXPECT_EQ(krvtest::read_file(out), std::string("\x07\x08\x09"));
    BinaryBlob blank;
    const char *raised = nullptr;
    try {
        blank.Save(out.c_str());
    } catch (const char *text) {
        raised = text;
    }
    EXPECT_STREQ(raised, "Binary blob: no data yet loaded!");
}

// A message of a program's own (the simulator's) starts on a line of its own when the UART
// output left a partial line on the same terminal; on another stream nothing is added.
TEST(Memory, MessagesStartOnALineOfTheirOwn) {
    // A pseudo-terminal stands in for the user's screen: the test writes to the slave side and
    // reads from the master what would be shown.
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    // Earlier buffered text must go to the old standard output, not into the terminal under test.
    fflush(stdout);
    int saved = dup(STDOUT_FILENO);
    dup2(slave, STDOUT_FILENO);
    // The stream gets a duplicate descriptor, so closing it later leaves the slave open while the
    // master is read.
    FILE *term = fdopen(dup(slave), "w");
    FILE *other = tmpfile();
    KorvaneProgram p = image({0});
    auto uart = [&](const char *text) {
        for (; *text; text++)
            p.Write(0xFFFFFFC0, *text, KV_LITTLE, KV_WORD);
    };
    uart("abc");
    // The buffered abc must reach the terminal before the message, and since it ended no line, a
    // newline is added between them. After def and its own newline nothing is added.
    KorvaneMemory::StartMessageLine(term);
    fputs("msg\n", term);
    fflush(term);
    uart("def\n");
    KorvaneMemory::StartMessageLine(term);
    fputs("msg\n", term);
    fflush(term);
    uart("gh");
    KorvaneMemory::StartMessageLine(other);
    EXPECT_EQ(ftell(other), 0) << "another stream gets no line of its own";
    // Must come before standard output is restored, or gh would go there instead of to the
    // terminal.
    KorvaneMemory::FlushUART();
    dup2(saved, STDOUT_FILENO);
    close(saved);
    fclose(term);
    fclose(other);
    std::string seen;
    char buf[256];
    pollfd wait = {master, POLLIN, 0};
    // The slave is still open, so no end of file comes; the loop ends once 200 ms pass without
    // output.
    while (poll(&wait, 1, 200) == 1) {
        ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0)
            break;
        seen.append(buf, (size_t)n);
    }
    close(slave);
    close(master);
    // The terminal turns each newline into a carriage return and newline. The one after abc is the
    // added one, and gh stays without any.
    EXPECT_EQ(seen, "abc\r\nmsg\r\ndef\r\nmsg\r\ngh");
}

} // namespace
