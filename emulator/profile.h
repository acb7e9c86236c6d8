// A flat profile of a krve run: the steps counted per fetch address by the engine's
// counting loop, and the report by the symbols of a linker map file.
#ifndef KRV_EMULATOR_PROFILE_H
#define KRV_EMULATOR_PROFILE_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

class KorvaneProfile {
public:
    uint32_t *counts; // steps per fetch address below `size`; pages are zeroed on first use
    uint32_t size;
    uint32_t outside; // steps whose fetch address was `size` or above

    // Counts for the addresses 0 to addresses - 1; raises a constant text when the
    // memory cannot be had.
    explicit KorvaneProfile(uint32_t addresses);
    ~KorvaneProfile();
    KorvaneProfile(const KorvaneProfile &) = delete;
    KorvaneProfile &operator=(const KorvaneProfile &) = delete;

    struct Symbol {
        uint32_t address;
        std::string name;
    };
    // The symbol lines of a map file ("0x00000005    next"); section lines are skipped.
    // Raises a constant text when the file cannot be read or a line is not a map line.
    static std::vector<Symbol> ReadMap(const char *filename);

    // One line per symbol: its steps (from its address up to the next symbol's), its
    // share of all steps and its name, the most steps first, then the total. Steps before
    // the first symbol count as "(no symbol)", fetches outside the memory as "(outside the
    // memory)". Without symbols every fetched address is a row of its own. False when the
    // file cannot be written.
    bool Write(const char *filename, const std::vector<Symbol> &symbols) const;

private:
    size_t bytes;
};

#endif
