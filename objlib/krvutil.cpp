// Support routines shared by the object library and the tools built on it.
#include "objlib/krvutil.h"

#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/krvdefs.h"

// Process-wide state links these routines: setters store the debug level, the file and line that
// error reports name, and the callbacks that fatal_report uses, while strtok_escaped keeps its
// scan position between calls. Everything is a plain static without locking, so one thread at a
// time may use the reports or the tokenizer. The byte writers and readers keep no state beyond the
// stream they are given.
static int debuglevel = 0;
static const char *error_file = nullptr;
static int error_line = 0;
static void (*error_hook)(void) = nullptr;
static void (*error_leave)(int) = nullptr;

static const char delims[] = " \t:\n\r,";
// Points into the text last handed to strtok_escaped, which must stay alive and in place until its
// scan is over.
static char *token_position = nullptr;

void setdebuglevel(int level) {
    debuglevel = level;
}

int getdebuglevel(void) {
    return debuglevel;
}

void debug(int level, const char *format, ...) {
    // Level 0 passes at the default setting; higher levels need setdebuglevel first.
    if (level > debuglevel)
        return;
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
}

void hexdump(int level, const void *data, int32_t length) {
    if (level > debuglevel)
        return;
    static const char digits[] = "0123456789ABCDEF";
    const uint8_t *bytes = (const uint8_t *)data;
    // Bytes print in groups of four, sixteen to a row. The newline after the loop ends a partial
    // row, so 16 bytes give one row and then an empty line.
    for (int32_t i = 0; i < length; i++) {
        putchar(digits[bytes[i] >> 4]);
        putchar(digits[bytes[i] & 15]);
        if (i % 4 == 3)
            putchar(' ');
        if (i % 16 == 15)
            putchar('\n');
    }
    putchar('\n');
}

void error_setfile(const char *name) {
    // Only the pointer is kept: the name must outlive every report that may use it, or be replaced
    // or cleared with null.
    error_file = name;
}

void error_setline(int line) {
    error_line = line;
}

void error_sethook(void (*hook)(void)) {
    error_hook = hook;
}

void error_setexit(void (*leave)(int status)) {
    error_leave = leave;
}

// The one place a fatal report is made: the hook, the line, then the end of the process
// (or of whatever the exit replacement unwinds to).
[[noreturn]] static void fatal_report(const char *format, ...) {
    if (error_hook)
        error_hook();
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
    // The exit replacement may longjmp away, and stderr may have been pointed at a buffered
    // stream, so the line is pushed out first.
    fflush(stderr);
    if (error_leave)
        error_leave(1);
    // Reached without a replacement, or when one returns; it keeps the promise that callers such
    // as write_lstr rely on, that a fatal report does not come back.
    exit(1);
}

// A missing file name shows as the formatter shows a missing text.
static const char *error_filename(void) {
    return error_file ? error_file : "(null)";
}

void linkerror(const char *message) {
    fatal_report("Error in %s - %s\n", error_filename(), message ? message : "(null)");
}

void asmerror(const char *message) {
    fatal_report("Error in %s, line %d - %s\n", error_filename(), error_line,
                 message ? message : "(null)");
}

void write_int_le(uint32_t value, FILE *file) {
    // Shifts fix the byte order whatever the host's own is: 0x12345678 goes out as 78 56 34 12.
    uint8_t b[4] = {(uint8_t)value, (uint8_t)(value >> 8), (uint8_t)(value >> 16),
                    (uint8_t)(value >> 24)};
    fwrite(b, 1, 4, file);
}

void write_int_be(uint32_t value, FILE *file) {
    uint8_t b[4] = {(uint8_t)(value >> 24), (uint8_t)(value >> 16), (uint8_t)(value >> 8),
                    (uint8_t)value};
    fwrite(b, 1, 4, file);
}

void write_int(uint32_t value, FILE *file, int littleendian) {
    if (littleendian)
        write_int_le(value, file);
    else
        write_int_be(value, file);
}

void write_short_le(uint32_t value, FILE *file) {
    // Only the low 16 bits are stored: 0x12345 goes out as 45 23.
    uint8_t b[2] = {(uint8_t)value, (uint8_t)(value >> 8)};
    fwrite(b, 1, 2, file);
}

void write_short_be(uint32_t value, FILE *file) {
    uint8_t b[2] = {(uint8_t)(value >> 8), (uint8_t)value};
    fwrite(b, 1, 2, file);
}

void write_short(uint32_t value, FILE *file, int littleendian) {
    if (littleendian)
        write_short_le(value, file);
    else
        write_short_be(value, file);
}

// A length byte holds at most 255; a longer text could not be read back, so it is refused.
void write_lstr(const char *text, FILE *file) {
    if (!text)
        text = "";
    size_t length = strlen(text);
    // Checked before anything is written, so a refused text leaves no partial record in the file.
    if (length > 255) {
        static char message[80];
        snprintf(message, sizeof message, "Text of %zu bytes is too long to store", length);
        linkerror(message);
    }
    // The terminator is not stored: "abc" becomes 03 61 62 63, and a null or empty text a single
    // 00.
    fputc((int)length, file);
    fwrite(text, 1, length, file);
}

// Reads n bytes; those the file lacks are 0.
static void read_bytes(FILE *file, uint8_t *b, size_t n) {
    // A caller cannot tell missing bytes from stored zeros by the value alone; it has to ask the
    // stream.
    size_t got = fread(b, 1, n, file);
    memset(b + got, 0, n - got);
}

uint32_t read_int_le(FILE *file) {
    uint8_t b[4];
    read_bytes(file, b, 4);
    // The casts matter: a byte promotes to signed int, and shifting 0x80 or more left by 24 would
    // reach its sign bit.
    return b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24;
}

uint32_t read_int_be(FILE *file) {
    uint8_t b[4];
    read_bytes(file, b, 4);
    return (uint32_t)b[0] << 24 | (uint32_t)b[1] << 16 | (uint32_t)b[2] << 8 | b[3];
}

uint32_t read_int(FILE *file, int littleendian) {
    return littleendian ? read_int_le(file) : read_int_be(file);
}

uint32_t read_short_le(FILE *file) {
    uint8_t b[2];
    read_bytes(file, b, 2);
    return b[0] | (uint32_t)b[1] << 8;
}

// The buffer must have room for 256 bytes, the longest text and its terminator. The result counts
// the bytes really read, which is less than the length byte says when the file ends early, and 0
// at end of file.
int read_lstr(FILE *file, char *buffer) {
    int length = fgetc(file);
    if (length == EOF)
        length = 0;
    size_t got = fread(buffer, 1, (size_t)length, file);
    buffer[got] = '\0';
    return (int)got;
}

// Wraps like the 32-bit register it models instead of overflowing.
int32_t tooctal(const char *text, int *count) {
    uint32_t value = 0;
    int digits = 0;
    // Stops at the first character that is not an octal digit: "178" gives 15 with a count of 2,
    // and a text without digits gives 0 with a count of 0.
    while (text[digits] >= '0' && text[digits] <= '7') {
        value = value * 8 + (uint32_t)(text[digits] - '0');
        digits++;
    }
    if (count)
        *count = digits;
    return (int32_t)value;
}

// Reads from position i and writes at o <= i over the length measured once at the start,
// so bytes behind an escape that yields a zero byte are still processed.
void parseescapes(char *text) {
    size_t length = strlen(text);
    size_t o = 0;
    size_t i = 0;
    while (i < length) {
        char c = text[i];
        // A backslash that is the last character has nothing to escape and is copied as it is.
        if (c != '\\' || i + 1 >= length) {
            text[o++] = c;
            i++;
            continue;
        }
        char replacement;
        size_t used = 2;
        switch (text[i + 1]) {
        case 't': replacement = '\t'; break;
        case 'r': replacement = '\r'; break;
        case 'n': replacement = '\n'; break;
        case '\\': replacement = '\\'; break;
        case '?': replacement = '?'; break;
        case '"': replacement = '"'; break;
        case '%': replacement = '%'; break;
        case '0': {
            int digits;
            // The scan starts at the 0 itself and takes every octal digit that follows, not just
            // three. For \012 tooctal returns 10 with 3 digits, so 4 characters are consumed;
            // \0777 is 511 and keeps its low byte, 0xff.
            replacement = (char)(tooctal(text + i + 1, &digits) & 0xff);
            used = 1 + (size_t)digits;
            break;
        }
        default:
            // Not an escape: the backslash stays and its character is scanned next.
            text[o++] = c;
            i++;
            continue;
        }
        text[o++] = replacement;
        i += used;
    }
    text[o] = '\0';
}

char *strtok_escaped(char *text) {
    if (text)
        token_position = text;
    char *p = token_position;
    if (!p)
        return nullptr;
    // strchr also finds the terminator in delims, so *p has to be tested first or the scan would
    // run past the text.
    while (*p && strchr(delims, *p))
        p++;
    if (!*p) {
        // Parking on the terminator makes further calls with null return null again.
        token_position = p;
        return nullptr;
    }
    // Delimiters lose their meaning inside quotes: ld "a, b",c gives the tokens ld, then a, b as
    // one, then c. An empty pair of quotes gives an empty token, not a null.
    bool quoted = *p == '"';
    if (quoted)
        p++;
    char *start = p;
    char previous = '\0';
    bool escaping = false;
    for (; *p; p++) {
        char c = *p;
        if (c == '"' && !escaping) {
            *p = '\0';
            token_position = p + 1;
            return start;
        }
        // A backslash right after another does not escape, so \" stays inside the token while the
        // quote in \\" ends it. The backslashes themselves remain for parseescapes to resolve.
        escaping = c == '\\' && previous != '\\';
        if (!quoted && strchr(delims, c)) {
            *p = '\0';
            token_position = p + 1;
            return start;
        }
        previous = c;
    }
    // The text ended first, also for a quote that was never closed; the rest is the last token.
    token_position = p;
    return start;
}

FILE *open_regular(const char *path, const char **why) {
    static char text[320];
    // O_NONBLOCK keeps the open from waiting on a FIFO without a writer, which the type check then
    // refuses.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        snprintf(text, sizeof text, "Can't open the file (%s)", strerror(errno));
        *why = text;
        return nullptr;
    }
    struct stat st;
    // The open descriptor is examined, not the path, so the file checked is the file that will be
    // read.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        *why = "Not a regular file";
        return nullptr;
    }
    // On success the stream owns the descriptor and fclose releases both; on failure it is still
    // ours to close.
    FILE *file = fdopen(fd, "rb");
    if (!file) {
        close(fd);
        *why = "Out of memory";
        return nullptr;
    }
    *why = nullptr;
    return file;
}

const char *getopt_failure(char **argv, int opt) {
    static char option[64];
    static char text[96];
    // Depends on getopt's globals, so call it right after the failing getopt_long. A long option
    // is named from the argument itself, cut at its "=", since optopt holds no letter for an
    // unknown one.
    const char *arg = argv[optind - 1];
    if (strncmp(arg, "--", 2) == 0)
        snprintf(option, sizeof option, "%.*s", (int)strcspn(arg, "="), arg);
    else
        snprintf(option, sizeof option, "-%c", optopt);
    if (opt == ':')
        snprintf(text, sizeof text, "%s needs a value", option);
    else
        snprintf(text, sizeof text, "unknown option '%s'", option);
    return text;
}

int parse_address(const char *text, uint32_t *address) {
    char *end = nullptr;
    errno = 0;
    unsigned long long value = strtoull(text, &end, 0);
    // strtoull accepts a minus sign and negates, so "-18446744073709551615" would pass as 1
    // without the explicit test. end == text catches a text without a number, and *address is left
    // untouched on refusal.
    if (errno != 0 || end == text || *end != '\0' || text[0] == '-' || value > 0xffffffffull)
        return 0;
    *address = (uint32_t)value;
    return 1;
}

// The directory part of path (up to its last slash, "." without one) into dir.
static void directory_of(const char *path, char *dir, size_t size) {
    // The root keeps its slash: "/a.bin" gives "/", while "out/a.bin" gives "out".
    const char *slash = strrchr(path, '/');
    if (!slash)
        snprintf(dir, size, ".");
    else
        snprintf(dir, size, "%.*s", slash == path ? 1 : (int)(slash - path), path);
}

int same_file(const char *a, const char *b) {
    if (strcmp(a, b) == 0)
        return 1;
    struct stat sa, sb;
    int ea = stat(a, &sa) == 0, eb = stat(b, &sb) == 0;
    // Device and inode also match hard and symbolic links to one file. If just one of the two
    // exists, they differ.
    if (ea || eb)
        return ea && eb && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    // Neither is there yet: one name in one directory.
    const char *na = strrchr(a, '/'), *nb = strrchr(b, '/');
    if (strcmp(na ? na + 1 : a, nb ? nb + 1 : b) != 0)
        return 0;
    char da[4096], db[4096];
    directory_of(a, da, sizeof da);
    directory_of(b, db, sizeof db);
    // Comparing the directories by identity makes "a.bin" and "./a.bin" equal before either is
    // created; a directory that cannot be examined counts as different.
    return stat(da, &sa) == 0 && stat(db, &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

int count_constantchunks(int32_t value) {
    return li_bytes_for(value);
}
