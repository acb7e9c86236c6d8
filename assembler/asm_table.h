// A hash table from names to records, for the assembler's lookups on every line: the
// names of the file, and the keywords (instructions, pseudo-instructions, directives,
// macros). Open addressing with the full hash kept per slot; the keys are views of texts
// that outlive the table. On a one-million-line source it took the name lookups from a
// fifth of the run to a few per cent (std::unordered_map walks a node chain per lookup).
#ifndef KRV_ASSEMBLER_ASM_TABLE_H
#define KRV_ASSEMBLER_ASM_TABLE_H

#include <stddef.h>
#include <stdint.h>

#include <string_view>
#include <vector>

// FNV-1a: names are short, and this keeps them apart well enough for linear probing.
inline uint64_t asm_hash(const char *text, size_t length) {
    uint64_t h = 14695981039346656037ull;
    for (size_t i = 0; i < length; i++)
        h = (h ^ (unsigned char)text[i]) * 1099511628211ull;
    return h;
}

template <typename T>
class asm_table {
public:
    // The record of key, or none.
    T *find(std::string_view key) const {
        if (slots_.empty())
            return nullptr;
        uint64_t h = asm_hash(key.data(), key.size());
        for (size_t i = h & mask_;; i = (i + 1) & mask_) {
            const Slot &s = slots_[i];
            if (!s.value)
                return nullptr;
            if (s.hash == h && s.key == key)
                return s.value;
        }
    }

    // Adds key (not yet in the table) with its record.
    void insert(std::string_view key, T *value) {
        if ((used_ + 1) * 4 > slots_.size() * 3)
            grow();
        uint64_t h = asm_hash(key.data(), key.size());
        size_t i = h & mask_;
        while (slots_[i].value)
            i = (i + 1) & mask_;
        slots_[i] = {h, key, value};
        used_++;
    }

    // Room for n keys without growing.
    void reserve(size_t n) {
        while ((n + 1) * 4 > slots_.size() * 3)
            grow();
    }

    size_t size() const { return used_; }

private:
    struct Slot {
        uint64_t hash;
        std::string_view key;
        T *value;
    };

    void grow() {
        std::vector<Slot> old;
        old.swap(slots_);
        slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{0, {}, nullptr});
        mask_ = slots_.size() - 1;
        for (const Slot &s : old) {
            if (!s.value)
                continue;
            size_t i = s.hash & mask_;
            while (slots_[i].value)
                i = (i + 1) & mask_;
            slots_[i] = s;
        }
    }

    std::vector<Slot> slots_;
    size_t mask_ = 0;
    size_t used_ = 0;
};

#endif
