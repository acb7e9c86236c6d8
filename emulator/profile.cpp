// The profile's counts and its report by symbol.
#include "emulator/profile.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "emulator/util.h"

KorvaneProfile::KorvaneProfile(uint32_t addresses)
    : counts(nullptr), size(addresses), outside(0), bytes((size_t)addresses * 4 + 4) {
    // Untouched pages cost nothing: a profile of a small program over 2 GiB of image
    // takes only the pages its fetches reach.
    void *m = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (m == MAP_FAILED)
        throw "Not enough memory for the profile";
    counts = (uint32_t *)m;
}

KorvaneProfile::~KorvaneProfile() {
    munmap(counts, bytes);
}

std::vector<KorvaneProfile::Symbol> KorvaneProfile::ReadMap(const char *filename) {
    // Only a regular file is read: opening a named pipe would wait for a writer, and a
    // directory would read as an empty map.
    struct stat st;
    if (stat(filename, &st) == 0 && !S_ISREG(st.st_mode))
        throw "Can't open map file";
    FILE *f = FOpenUTF8(filename, "r");
    if (!f)
        throw "Can't open map file";
    std::vector<Symbol> symbols;
    char line[4096];
    bool bad = false;
    while (!bad && fgets(line, sizeof line, f)) {
        char *end = nullptr;
        errno = 0;
        unsigned long address = strtoul(line, &end, 16);
        if (end == line || errno != 0 || address > 0xffffffffUL) {
            bad = true;
            break;
        }
        char *name = end + strspn(end, " \t");
        name[strcspn(name, "\r\n")] = 0;
        if (*name == 0 || strncmp(name, "Section:", 8) == 0)
            continue;
        symbols.push_back({(uint32_t)address, name});
    }
    bool unread = ferror(f) != 0;
    fclose(f);
    if (bad)
        throw "Bad line in map file";
    if (unread)
        throw "Can't open map file";
    return symbols;
}

namespace {

struct Row {
    uint64_t steps;
    uint32_t address;
    std::string name;
};

} // namespace

bool KorvaneProfile::Write(const char *filename, const std::vector<Symbol> &symbols) const {
    std::vector<Row> rows;
    if (symbols.empty()) {
        for (uint32_t a = 0; a < size; a++)
            if (counts[a]) {
                char name[16];
                snprintf(name, sizeof name, "0x%08x", a);
                rows.push_back({counts[a], a, name});
            }
    } else {
        // Each symbol owns the addresses from its own up to the next symbol's; of two at
        // the same address the later owns them. Row 0 takes what lies before the first.
        std::vector<Symbol> sorted = symbols;
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const Symbol &a, const Symbol &b) { return a.address < b.address; });
        rows.push_back({0, 0, "(no symbol)"});
        for (const Symbol &s : sorted)
            rows.push_back({0, s.address, s.name});
        size_t owner = 0;
        for (uint32_t a = 0; a < size; a++) {
            while (owner + 1 < rows.size() && rows[owner + 1].address <= a)
                owner++;
            rows[owner].steps += counts[a];
        }
        if (rows[0].steps == 0)
            rows.erase(rows.begin());
    }
    if (outside)
        rows.push_back({outside, size, "(outside the memory)"});
    uint64_t total = 0;
    for (const Row &r : rows)
        total += r.steps;
    std::stable_sort(rows.begin(), rows.end(),
                     [](const Row &a, const Row &b) { return a.steps > b.steps; });
    FILE *f = FOpenUTF8(filename, "w");
    if (!f)
        return false;
    fprintf(f, "%12s %7s  %s\n", "steps", "share", "symbol");
    for (const Row &r : rows)
        fprintf(f, "%12llu %6.2f%%  %s\n", (unsigned long long)r.steps,
                total ? 100.0 * (double)r.steps / (double)total : 0.0, r.name.c_str());
    fprintf(f, "%12llu %6.2f%%  %s\n", (unsigned long long)total, 100.0, "(total)");
    bool written = ferror(f) == 0;
    if (fclose(f) != 0)
        written = false;
    // A profile cut short (a full disk) is not left behind as if it were whole.
    struct stat st;
    if (!written && stat(filename, &st) == 0 && S_ISREG(st.st_mode))
        unlink(filename);
    return written;
}
