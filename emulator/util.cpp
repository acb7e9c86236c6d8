// The utility module: file names, directories, strings and UTF-8 text.
#include "emulator/util.h"

#include <errno.h>
#include <libgen.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "emulator/debug.h"

namespace {

// The process random generator is seeded once, before main runs.
const bool random_seeded = (srand((unsigned)time(nullptr)), true);

// The first snprintf has no buffer and only measures; the second prints into a block of that
// length plus the nul. The format must take a string, a character and a string, in that order.
// Null when malloc fails.
char *format_alloc(const char *format, const char *a, char sep, const char *b) {
    int n = snprintf(nullptr, 0, format, a, sep, b);
    char *out = (char *)malloc((size_t)n + 1);
    if (out)
        snprintf(out, (size_t)n + 1, format, a, sep, b);
    return out;
}

bool starts_with(const char *text, const char *prefix) {
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

// Steps over one separator at most, since the callers put their own '/' in front of the rest:
// "~/a" and "~a" both leave "a".
const char *skip_separator(const char *rest) {
    return (*rest == '/' || *rest == '\\') ? rest + 1 : rest;
}

// The parent of `path` by dirname, in a malloc'd text.
char *parent_of(const char *path) {
    // dirname may alter its argument and may return a pointer into it, so it works on a copy and
    // its result is duplicated before that copy is freed.
    char *copy = strdup(path);
    char *parent = strdup(dirname(copy));
    free(copy);
    return parent;
}

// The size of a regular file by seeking, or -1. Anything else (a directory, a pipe) has no
// size that seeking finds.
long file_size(FILE *f) {
    struct stat st;
    if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode) || fseek(f, 0, SEEK_END) != 0)
        return -1;
    long n = ftell(f);
    // Back to the first byte, because CompareFiles reads from the same stream next.
    fseek(f, 0, SEEK_SET);
    return n;
}

} // namespace

FILE *FOpenUTF8(const char *name, const char *mode) {
    return fopen(name, mode);
}

const char *get_homedir() {
    (void)random_seeded;
    return getenv("HOME");
}

char *substitute_homedir(const char *path) {
    if (!path)
        return nullptr;
    const char *rest;
    // Tested before "$HOME", which is a prefix of it: in the other order "$HOME_PICTURES/a" would
    // lose only five characters and leave "_PICTURES/a".
    if (starts_with(path, "$HOME_PICTURES"))
        rest = path + 14;
    else if (starts_with(path, "~"))
        rest = path + 1;
    else if (starts_with(path, "$HOME"))
        rest = path + 5;
    else
        return strdup(path);
    rest = skip_separator(rest);
    const char *home = get_homedir();
    // Without a home the rest stands alone as a relative path: "~/a" gives "a".
    if (!home || !*home)
        return strdup(rest);
    return format_alloc("%s%c%s", home, '/', rest);
}

char *substitute_xdgconfighome(const char *path) {
    if (!path)
        return nullptr;
    const char *rest;
    // Here "~" stands for the configuration directory, not for the home as in substitute_homedir.
    if (starts_with(path, "~"))
        rest = path + 1;
    else if (starts_with(path, "$XDG_CONFIG_HOME"))
        rest = path + 16;
    else
        return strdup(path);
    rest = skip_separator(rest);
    const char *config = getenv("XDG_CONFIG_HOME");
    // An empty variable counts as unset. With HOME=/home/u, "~/app" then becomes
    // "/home/u/.config/app".
    if (config && *config)
        return format_alloc("%s%c%s", config, '/', rest);
    const char *home = get_homedir();
    if (home && *home) {
        int n = snprintf(nullptr, 0, "%s%c.config%c%s", home, '/', '/', rest);
        char *out = (char *)malloc((size_t)n + 1);
        if (out)
            snprintf(out, (size_t)n + 1, "%s%c.config%c%s", home, '/', '/', rest);
        return out;
    }
    return strdup(rest);
}

int MatchBaseName(const char *prefix, const char *path) {
    // basename may alter its argument, and `base` may point into the copy, so the copy is freed
    // only after the comparison.
    char *copy = strdup(path);
    const char *base = copy ? basename(copy) : nullptr;
    if (!base) {
        free(copy);
        return -1;
    }
    if (Debug.Shows(4))
        Debug[4] << "  Comparing " << prefix << " against " << base << std::endl;
    // Only the prefix's length is compared, ignoring case: 0 means that the base name begins with
    // it, as "img" does for "/a/IMG_01.png". The -1 of a failed copy therefore reads as no match.
    int result = strncasecmp(prefix, base, strlen(prefix));
    free(copy);
    if (Debug.Shows(4))
        Debug[4] << "  result of comparison: " << result << std::endl;
    return result;
}

bool CreateDirIfNeeded(const char *path) {
    struct stat st;
    if (stat(path, &st) == 0)
        return true;
    // Only a missing path is created; after any other error, mkdir is not tried.
    if (errno != ENOENT)
        return false;
    char *parent = parent_of(path);
    // Missing ancestors are made from the top down: for "a/b/c" the recursion makes "a", then
    // "a/b". Its result can be ignored, because a parent that could not be made also fails the
    // mkdir below.
    if (strcmp(parent, ".") != 0)
        CreateDirIfNeeded(parent);
    free(parent);
    return mkdir(path, 0755) == 0;
}

bool CheckFileExists(const char *path) {
    struct stat st;
    return stat(path, &st) == 0;
}

char *BuildAbsoluteFilename(const char *name) {
    char cwd[1024];
    if (!getcwd(cwd, 1023))
        throw "Can't get curent working directory";
    return format_alloc("%s%c%s", cwd, '/', name);
}

char *BuildFilename(const char *base, const char *suffix, const char *extension) {
    if (!suffix)
        suffix = "";
    char *copy = strdup(base);
    size_t cut = strlen(copy);
    // Looks backwards for the last dot and stops at a separator, so a dot in a directory name is
    // not taken for an extension. "d.x/pic" is kept whole, while "d.x/pic.jpg" with suffix "_s"
    // and extension "png" gives "d.x/pic_s.png".
    for (size_t i = cut; i > 0; i--) {
        char ch = copy[i - 1];
        if (ch == '.') {
            cut = i - 1;
            break;
        }
        if (ch == '/' || ch == '\\')
            break;
    }
    copy[cut] = 0;
    std::string out = std::string(copy) + suffix;
    if (extension && *extension)
        out = out + "." + extension;
    free(copy);
    return strdup(out.c_str());
}

char *SerialiseFilename(const char *name, int number, int largest) {
    // The number is padded to the digits of `largest`: 120 gives width 3, so "pic.jpg" with number
    // 7 becomes "pic_007.jpg". A `largest` of 0 gives width 0, which selects the format without
    // padding.
    int width = 0;
    for (int v = largest; v != 0; v /= 10)
        width++;
    std::string stem = name, ext;
    size_t len = stem.size();
    // Ends before index 0, so a dot that opens the name is not taken for the start of an
    // extension.
    for (size_t i = len; i > 1; i--) {
        if (stem[i - 1] == '.') {
            ext = stem.substr(i);
            stem.resize(i - 1);
            break;
        }
    }
    int n = width ? snprintf(nullptr, 0, "%s_%0*d.%s", stem.c_str(), width, number, ext.c_str())
                  : snprintf(nullptr, 0, "%s_%d.%s", stem.c_str(), number, ext.c_str());
    char *out = (char *)malloc((size_t)n + 1);
    if (!out)
        return nullptr;
    if (width)
        snprintf(out, (size_t)n + 1, "%s_%0*d.%s", stem.c_str(), width, number, ext.c_str());
    else
        snprintf(out, (size_t)n + 1, "%s_%d.%s", stem.c_str(), number, ext.c_str());
    return out;
}

// An empty text passes as numeric.
int TestNumeric(const char *text) {
    for (; *text; text++)
        if (*text < '0' || *text > '9')
            return 0;
    return 1;
}

int TestHostName(const char *text, char **host, int *port) {
    if (!*text)
        return 0;
    // Takes the first colon followed by nothing but digits, so colons inside the host are passed
    // over: "::1:80" gives host "::1" and port 80. The caller frees the host; when 0 is returned,
    // neither output has been written.
    for (const char *colon = strchr(text, ':'); colon; colon = strchr(colon + 1, ':')) {
        if (!TestNumeric(colon + 1))
            continue;
        *port = (int)strtol(colon + 1, nullptr, 10);
        *host = strndup(text, (size_t)(colon - text));
        return 1;
    }
    return 0;
}

char *SafeStrdup(const char *text) {
    return strdup(text ? text : "");
}

char *SafeStrcat(const char *first, const char *second) {
    // One null text yields a copy of the other; two yield an empty text.
    if (!first || !second)
        return SafeStrdup(first ? first : second);
    size_t n = strlen(first) + strlen(second);
    char *out = (char *)malloc(n + 1);
    if (out)
        snprintf(out, n + 1, "%s%s", first, second);
    return out;
}

int StrcasecmpIgnoreSpaces(const char *a, const char *b) {
    for (;;) {
        // The comparison ends with the shorter text, so "ab" and "abcd" count as equal.
        if (!*a || !*b)
            return 0;
        while (*a == ' ')
            a++;
        while (*b == ' ')
            b++;
        // Both texts ended in blanks: equal, and nothing past their ends is read.
        if (!*a && !*b)
            return 0;
        // Clearing bit 0x20 folds 'a' (0x61) onto 'A' (0x41), but also '{' onto '['. A nul reached
        // after blanks stays 0 and differs from whatever the other text still holds, so the loop
        // returns before reading past it.
        signed char ca = (signed char)(*a++ & ~0x20);
        signed char cb = (signed char)(*b++ & ~0x20);
        if (ca != cb)
            return ca > cb ? 1 : -1;
    }
}

std::string ShellQuote(std::string text) {
    std::string out = "'";
    for (char ch : text) {
        // Nothing can be escaped inside single quotes, so the quoting is closed, an escaped quote
        // added and the quoting reopened: it's becomes 'it'\''s'.
        if (ch == '\'')
            out += "'\\''";
        else
            out += ch;
    }
    return out + "'";
}

std::string ShellQuote(const char *text) {
    return ShellQuote(std::string(text));
}

// Yields 0 to n - 1 for a positive n; n must not be 0.
int RandomSeeded(int n) {
    return rand() % n;
}

// `count` is in characters, not bytes: well-formed text needs room for four bytes each plus the
// nul. A shorter source ends the copy at its own nul, without padding.
void utf8ncpy(char *destination, const char *source, int count) {
    for (int i = 0; i < count; i++) {
        int pending = 0;
        for (;;) {
            unsigned char byte = (unsigned char)*source++;
            *destination++ = (char)byte;
            if (byte == 0)
                return;
            if (byte < 0x80)
                break;
            // The lead byte tells how many continuation bytes follow, and the last of them closes
            // the character: for 0xC3 0xA9 `pending` becomes 1, then 0.
            if ((byte & 0xe0) == 0xc0)
                pending = 1;
            else if ((byte & 0xf0) == 0xe0)
                pending = 2;
            else if ((byte & 0xf8) == 0xf0)
                pending = 3;
            else if (--pending == 0)
                break;
        }
    }
    *destination = 0;
}

std::string TruncateUTF8(std::string text, int n) {
    if ((long)text.size() < n)
        return text;
    // Below 3 there is no room for the dots; such a text is left as it is.
    if (n < 3)
        return text;
    // A malformed sequence can hold a "character" open for many bytes; the copy never
    // outgrows the text itself, so the buffer is at least that long.
    std::vector<char> buffer(std::max(4 * (size_t)n, text.size()) + 1);
    // Three of the n places go to the dots: n = 8 keeps at most 5 characters, n = 3 none.
    utf8ncpy(buffer.data(), text.c_str(), n - 3);
    return std::string(buffer.data()) + "...";
}

bool CompareFiles(const char *a, const char *b) {
    FILE *fa = fopen(a, "rb");
    FILE *fb = fopen(b, "rb");
    bool same = false;
    if (fa && fb) {
        long na = file_size(fa), nb = file_size(fb);
        // Differing sizes settle the answer without reading. Two empty files skip the loop and
        // count as the same.
        if (na >= 0 && (int32_t)na == (int32_t)nb && na == nb) {
            // Block by block, so that files of any size compare without a buffer their size.
            static const size_t BLOCK = 65536;
            std::vector<char> da(BLOCK), db(BLOCK);
            long left = na;
            same = true;
            while (same && left > 0) {
                size_t n = left < (long)BLOCK ? (size_t)left : BLOCK;
                // A short read counts as a difference. Files of 70000 bytes take two rounds, of
                // 65536 and 4464 bytes.
                same = fread(da.data(), 1, n, fa) == n && fread(db.data(), 1, n, fb) == n &&
                       memcmp(da.data(), db.data(), n) == 0;
                left -= (long)n;
            }
        }
    }
    if (fa)
        fclose(fa);
    if (fb)
        fclose(fb);
    return same;
}

int CheckSettingsDir(const char *name) {
    const char *home = get_homedir();
    if (!home)
        return 0;
    char *path = format_alloc("%s%c%s", home, '/', name);
    if (Debug.Shows(4))
        Debug[4] << "Settings directory: " << path << std::endl;
    struct stat st;
    if (stat(path, &st) != 0 && errno == ENOENT) {
        char *parent = parent_of(path);
        if (strcmp(parent, ".") != 0)
            CreateDirIfNeeded(parent);
        free(parent);
        mkdir(path, 0755);
    }
    free(path);
    // The result says only that HOME is set; whether the directory could be made is not reported.
    return 1;
}
