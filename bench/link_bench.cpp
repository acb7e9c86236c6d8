// Link benchmark: one section of 1 MiB of literal bytes with 100,000 references (ldpcrel
// branches that grow over several passes, ldabs constants and addresses, standard words,
// alignment entries). Prints the passes, the cost of a pass per chain entry, and the time
// to write the executable next to a plain copy of the same number of bytes. Then binding
// by name: links of many files whose references name local and global labels, at two
// sizes ten times apart, so that the cost per reference shows whether binding is linear.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "objlib/link.h"
#include "objlib/objfile.h"
#include "objlib/section.h"

namespace {

const int kBytes = 1 << 20;
const int kRefs = 100000;
const int kLabels = 10000;

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// A fixed pseudo-random sequence, so every run builds the same section.
uint32_t next_random(uint32_t *state) {
    *state = *state * 1664525u + 1013904223u;
    return *state >> 8;
}

struct Built {
    section *s;
    int entries;
};

// Appends an entry without a lookup: the benchmark binds targets itself, since name
// lookups are linear walks and would swamp the figures being measured.
symbol *append(section *s, const char *name, int32_t cursor, uint32_t flags, symbol *target) {
    symbol *e = symbol_new(name, cursor, flags);
    e->target = target;
    section_addsymbol(s, e);
    return e;
}

Built build_section() {
    section *s = section_new(nullptr, "bench");
    symbol *small = append(s, "small", 17, SYMBOL_CONSTANT | SYMBOL_LOCAL, nullptr);
    symbol *large = append(s, "large", 0x12345678, SYMBOL_CONSTANT | SYMBOL_GLOBAL, nullptr);
    std::vector<symbol *> labels;
    uint32_t state = 1;
    int entries = 2;
    std::vector<uint8_t> run(64);
    // Labels are declared as the code reaches them; references to labels not yet declared
    // park the label's number in their offset and are bound at the end.
    for (int r = 0; r < kRefs; r++) {
        // Literal bytes up to this reference, 1 MiB in all.
        int32_t cursor = (int32_t)((int64_t)kBytes * r / kRefs);
        int32_t n = cursor - s->cursor;
        for (int32_t k = 0; k < n; k++)
            run[k] = (uint8_t)(0x70 + k);
        section_write(s, run.data(), n);
        if ((int)labels.size() < kLabels && r % (kRefs / kLabels) == 0) {
            std::string name = "L" + std::to_string(labels.size());
            labels.push_back(append(s, name.c_str(), s->cursor, SYMBOL_GLOBAL, nullptr));
            entries++;
        }
        uint32_t pick = next_random(&state) % 100;
        // Branches mostly go a few labels back or ahead (growing as the code between
        // grows); a quarter go anywhere in the section.
        int here = (int)labels.size() - 1;
        int target = here + (int)(next_random(&state) % 7) - 3;
        if (pick % 4 == 0)
            target = (int)(next_random(&state) % kLabels);
        target = target < 0 ? 0 : target >= kLabels ? kLabels - 1 : target;
        if (pick < 45) {
            append(s, "branch", s->cursor, SYMBOL_LDPCREL, nullptr)->offset = target;
        } else if (pick < 65) {
            append(s, "address", s->cursor, SYMBOL_LDABS, nullptr)->offset = target;
        } else if (pick < 75) {
            append(s, "constant", s->cursor, SYMBOL_LDABS, pick % 2 ? small : large);
        } else if (pick < 90) {
            append(s, "word", s->cursor, SYMBOL_STDREF, nullptr)->offset = target;
        } else {
            section_align(s, 1 << (pick % 4));
        }
        entries++;
    }
    section_write(s, run.data(), kBytes - s->cursor);
    // Labels ahead of the code exist only now: bind the references to them (the label's
    // index was parked in the offset).
    for (symbol *e = s->firstsymbol; e; e = e->next) {
        if ((e->flags & SYMBOL_ANYREF) && !(e->flags & SYMBOL_ALIGN) && !e->target) {
            e->target = labels[(size_t)e->offset];
            e->offset = 0;
        }
    }
    return {s, entries};
}

// files object files of 10 sections each; every section defines labels labels (a tenth of
// them global) and as many references, to labels of its own section, of its own file and
// global labels of other files.
struct Names {
    std::vector<objectfile_head> files;
    std::vector<std::string> names;
    section *first = nullptr;
    int references = 0;
};

void build_names(Names *n, int files, int labels) {
    n->files.resize((size_t)files);
    n->names.resize((size_t)files);
    section *last = nullptr;
    uint32_t state = 7;
    for (int f = 0; f < files; f++) {
        n->names[(size_t)f] = "file" + std::to_string(f) + ".o";
        n->files[(size_t)f].name = n->names[(size_t)f].c_str();
        for (int k = 0; k < 10; k++) {
            section *s = section_new(&n->files[(size_t)f], "text");
            for (int i = 0; i < labels; i++) {
                std::string name = "f" + std::to_string(f) + "s" + std::to_string(k) + "l" +
                                   std::to_string(i);
                if (i % 10 == 0)
                    name = "g" + std::to_string(f) + "_" + std::to_string(k * labels + i);
                section_declaresymbol(s, name.c_str(), i % 10 == 0 ? SYMBOL_GLOBAL : 0);
                section_emitbyte(s, 0x70);
                uint32_t pick = next_random(&state);
                int other = (int)(pick % (uint32_t)labels);
                std::string ref;
                if (pick % 3 == 0)
                    ref = "f" + std::to_string(f) + "s" + std::to_string(k) + "l" +
                          std::to_string(other | 1);
                else if (pick % 3 == 1)
                    ref = "f" + std::to_string(f) + "s" + std::to_string((k + 1) % 10) + "l" +
                          std::to_string(other | 1);
                else
                    ref = "g" + std::to_string((int)(pick % (uint32_t)files)) + "_" +
                          std::to_string((int)(pick % 10) * labels + other / 10 * 10);
                section_declarereference(s, ref.c_str(), SYMBOL_STDREF, 0);
                n->references++;
            }
            if (last)
                last->next = s;
            else
                n->first = s;
            last = s;
        }
    }
}

} // namespace

// Best of rounds of fn, in seconds.
template <typename F> double best_of(int rounds, F fn) {
    double best = 1e9;
    for (int i = 0; i < rounds; i++) {
        Clock::time_point t = Clock::now();
        fn();
        double d = seconds_since(t);
        best = d < best ? d : best;
    }
    return best;
}

int main() {
    double best_pass = 1e9;
    int passes = 0;
    int entries = 0;
    section *placed = nullptr;
    for (int round = 0; round < 5; round++) {
        Built b = build_section();
        Clock::time_point t = Clock::now();
        passes = link_place(b.s, 0, nullptr);
        double per = seconds_since(t) / passes / b.entries * 1e9;
        best_pass = per < best_pass ? per : best_pass;
        entries = b.entries;
        section_delete(placed);
        placed = b.s;
    }
    // The two halves of a pass at the fixed point, and a bare walk of the chain for scale.
    double sizing = best_of(10, [&] { section_sizereferences(placed); });
    double assigning = best_of(10, [&] { section_assignaddresses(placed, 0); });
    uint32_t sum = 0;
    double walk = best_of(10, [&] {
        for (const symbol *e = placed->firstsymbol; e; e = e->next)
            sum += e->size;
    });

    char name[] = "/tmp/krv-link-bench-XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) {
        perror("mkstemp");
        return 1;
    }
    close(fd);
    uint32_t size = (uint32_t)placed->cursor + placed->refsize;
    std::vector<uint8_t> copy(size, (uint8_t)sum);
    FILE *f = fopen(name, "wb");
    double exe = best_of(10, [&] {
        rewind(f);
        section_outputexe(placed, f, 1);
        fflush(f);
    });
    double plain = best_of(10, [&] {
        rewind(f);
        fwrite(copy.data(), 1, copy.size(), f);
        fflush(f);
    });
    // The same bytes without references: literal runs alone.
    section *literal = section_new(nullptr, "literal");
    section_write(literal, copy.data(), (int32_t)copy.size());
    double runs = best_of(10, [&] {
        rewind(f);
        section_outputexe(literal, f, 1);
        fflush(f);
    });
    section_delete(literal);
    fclose(f);
    unlink(name);
    section_delete(placed);

    double per_reference[2];
    int references[2];
    for (int round = 0; round < 2; round++) {
        Names n;
        build_names(&n, round == 0 ? 10 : 100, 1000);
        references[round] = n.references;
        per_reference[round] =
            best_of(3, [&] { link_resolve(n.first); }) / n.references * 1e9;
        objfile_free(n.first);
    }

    printf("link: %d entries (%d references), %d passes, %.1f ns per entry per pass "
           "(sizing %.1f, assignment %.1f; a bare walk of the chain %.1f)\n",
           entries, kRefs, passes, best_pass, sizing / entries * 1e9,
           assigning / entries * 1e9, walk / entries * 1e9);
    printf("link: executable of %u bytes written in %.2f ms (%.0f MB/s); "
           "one write of as many bytes %.2f ms (%.0f MB/s); as literal bytes alone %.2f ms "
           "(%.0f MB/s)\n",
           size, exe * 1e3, size / exe / 1e6, plain * 1e3, size / plain / 1e6, runs * 1e3,
           size / runs / 1e6);
    printf("link: binding by name %.1f ns per reference for %d references, %.1f for %d "
           "(ratio %.2f; 1.00 is linear)\n",
           per_reference[0], references[0], per_reference[1], references[1],
           per_reference[1] / per_reference[0]);
    return 0;
}
