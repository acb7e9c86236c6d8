// The execution engine: one instruction byte per step, the skipping rule, the modifiers,
// the step budget and the level-4 trace.
#include "emulator/engine.h"

#include <ostream>

#include "emulator/debug.h"

#define KRV_ALWAYS_INLINE inline __attribute__((always_inline))

namespace {

// Everything a step works on. A run keeps it in a local of the loop's own function, so
// that the compiler can hold it in host registers; it is loaded from and stored back into
// the KorvaneEmu around a run or a single step.
struct Core {
    // r0 to r6, left in place in the KorvaneEmu (r[7] is stale while the state is in a
    // Core). Kept in memory, the seven leave the host registers to the values every step
    // uses. Measured against the yardstick: clang's checksum loop 0.67x -> 0.95x, its
    // arithmetic loop 0.57x -> 1.19x; g++'s checksum loop 1.41x -> 1.74x, the others
    // within the noise (the word copy 1.42x -> 1.30x).
    uint32_t *r;
    uint32_t pc;   // r7, apart so that it stays in a host register
    uint32_t temp;
    uint32_t zval; // zflag is 1 exactly when zval is 0: a result is kept, not tested
    int c, cond;
    // The sign and size modifiers and the byte order, in place in the KorvaneEmu for the
    // same reason: clang's checksum loop 0.99x -> 1.23x, its arithmetic loop 1.01x ->
    // 1.21x, its word copy 0.87x -> 1.03x; g++'s checksum loop 1.45x -> 1.79x, the others
    // within the noise.
    KorvaneEmu::RunLocals *m;
    int chain;
    uint32_t count;
    uint32_t steps;
    uint8_t *view;     // the program's image-over-RAM view, which no instruction changes
    uint32_t viewsize;
};

// The byte at address a as the program's operator[] yields it, with the flat view held in
// the Core so that the common case is one comparison and an index.
KRV_ALWAYS_INLINE uint8_t &byte_at(Core &k, KorvaneProgram &p, uint32_t a) {
    return a < k.viewsize ? k.view[a] : p[(int32_t)a];
}

KRV_ALWAYS_INLINE uint32_t &reg(Core &k, unsigned n) {
    return n == 7 ? k.pc : k.r[n];
}

KRV_ALWAYS_INLINE uint32_t reg(const Core &k, unsigned n) {
    return n == 7 ? k.pc : k.r[n];
}

// What the trace tail needs from before the instruction acted.
struct Before {
    unsigned b;
    int cond, chain, sign;
};

// The four-bit test set of condition n: its bit 1 copied into bit 3.
KRV_ALWAYS_INLINE unsigned test_set(unsigned n) {
    return n | (n & 2) << 2;
}

// The state mask: one bit for each combination of zflag and cflag.
KRV_ALWAYS_INLINE unsigned state_mask(int z, int c) {
    return 1u << (z | c << 1);
}

KRV_ALWAYS_INLINE int cond_test(unsigned n, int z, int c) {
    return (test_set(n) & state_mask(z, c)) != 0;
}

KRV_ALWAYS_INLINE int zflag_of(const Core &k) {
    return k.zval == 0;
}

KRV_ALWAYS_INLINE void set_z_from(Core &k, uint32_t v) {
    k.zval = v;
}

KRV_ALWAYS_INLINE void set_zc_from_load(Core &k, uint32_t v) {
    k.zval = v;
    k.c = (int)(v >> 31);
}

// One instruction class with operand N, executed; r7 is already past the byte. The class
// and the operand are constants, so each byte compiles to its own short piece of code and
// the registers can live in host registers. True for a halting cond NEX.
template <unsigned Class, unsigned N>
KRV_ALWAYS_INLINE bool operand_form(Core &k, KorvaneProgram &p) {
    uint32_t &rn = reg(k, N);
    const uint32_t t = k.temp;
    k.chain = 0; // every operand form ends an li chain
    switch (Class) {
    case 0x00: // cond: NEX also ends the run with this step
        k.cond = cond_test(N, zflag_of(k), k.c);
        if (N == 0) {
            k.steps = 1;
            return true;
        }
        break;
    case 0x08: // exg
        k.temp = rn;
        rn = t;
        break;
    case 0x10: { // ldbinc
        uint32_t v = byte_at(k, p, rn);
        rn += 1;
        k.temp = v;
        k.zval = v;
        k.c = 0;
        k.m->size = KV_WORD;
        break;
    }
    case 0x18: // stdec
        rn -= 4;
        p.Write(rn, (int32_t)t, k.m->endian, k.m->size);
        k.m->size = KV_WORD;
        break;
    case 0x20: { // ldinc
        uint32_t v = p.Read(rn, k.m->endian, k.m->size);
        rn += 4;
        k.temp = v;
        set_zc_from_load(k, v);
        k.m->size = KV_WORD;
        break;
    }
    case 0x28: { // shr
        uint32_t s = t & 31;
        k.c = (int)((rn >> ((t - 1) & 31)) & 1);
        rn = k.m->sign ? (uint32_t)((int32_t)rn >> s) : rn >> s;
        set_z_from(k, rn);
        k.m->sign = 0;
        break;
    }
    case 0x30: // shl
        rn <<= t & 31;
        set_z_from(k, rn);
        k.c = 0;
        break;
    case 0x38: { // ror
        uint32_t s = t & 31;
        k.c = (int)((rn >> ((t - 1) & 31)) & 1);
        rn = s ? (rn >> s) | (rn << (32 - s)) : rn;
        break;
    }
    case 0x40: // stinc
        p.Write(rn, (int32_t)t, k.m->endian, k.m->size);
        rn += 4;
        k.m->size = KV_WORD;
        break;
    case 0x48: // mr
        rn = t;
        break;
    case 0x50: // stbinc
        byte_at(k, p, rn) = (uint8_t)t;
        rn += 1;
        k.m->size = KV_WORD;
        break;
    case 0x58: // stmpdec
        k.temp = t - 4;
        p.Write(t - 4, (int32_t)rn, k.m->endian, k.m->size);
        k.m->size = KV_WORD;
        break;
    case 0x60: { // ldidx
        uint32_t v = p.Read(rn + t, k.m->endian, k.m->size);
        k.temp = v;
        set_zc_from_load(k, v);
        k.m->size = KV_WORD;
        break;
    }
    case 0x68: { // ld
        uint32_t v = p.Read(rn, k.m->endian, k.m->size);
        k.temp = v;
        set_zc_from_load(k, v);
        k.m->size = KV_WORD;
        break;
    }
    case 0x70: // mt
        k.temp = rn;
        break;
    case 0x78: // st
        p.Write(rn, (int32_t)t, k.m->endian, k.m->size);
        k.m->size = KV_WORD;
        break;
    case 0x80: { // add; add r7 leaves the return address in temp
        uint32_t sum = rn + t;
        k.c = sum < t;
        set_z_from(k, sum);
        if (N == 7)
            k.temp = rn;
        rn = sum;
        break;
    }
    case 0x88: { // sub
        uint32_t d = rn - t;
        k.c = (rn < t) ^ ((int)((rn ^ t) >> 31) & !k.m->sign);
        rn = d;
        set_z_from(k, d);
        k.m->sign = 0;
        break;
    }
    case 0x90: // mul: no effect in the emulator
        break;
    case 0x98: // and
        rn &= t;
        set_z_from(k, rn);
        k.c = 0;
        break;
    case 0xa0: { // addt
        uint32_t sum = rn + t;
        k.c = sum < t;
        set_z_from(k, sum);
        k.temp = sum;
        break;
    }
    case 0xa8: // cmp (0xaf, listed as sig, is cmp r7 here)
        k.zval = rn ^ t;
        k.c = (rn < t) ^ ((int)((rn ^ t) >> 31) & k.m->sign);
        k.m->sign = 0;
        break;
    case 0xb0: // or
        rn |= t;
        set_z_from(k, rn);
        k.c = 0;
        break;
    case 0xb8: // xor
        rn ^= t;
        set_z_from(k, rn);
        k.c = 0;
        break;
    }
    return false;
}

// Byte B, executed, in decoding order: the li range, the four fixed forms, then the class
// with its operand. The choice is made at compile time, so that only operand-form bytes
// instantiate operand_form.
template <unsigned B> KRV_ALWAYS_INLINE bool execute_byte(Core &k, KorvaneProgram &p) {
    if constexpr (B >= 0xc0) { // li
        const uint32_t chunk = B & 0x3f;
        k.temp = k.chain ? (k.temp << 6) | chunk : (chunk ^ 0x20u) - 0x20u;
        k.chain = 1;
    } else if constexpr (B == 0x9f) { // hlf
        k.m->size = KV_HALFWORD;
    } else if constexpr (B == 0x97) { // byt
        k.m->size = KV_BYTE;
    } else if constexpr (B == 0xb7) { // sgn
        k.m->sign = 1;
    } else if constexpr (B == 0xbf) { // ldt
        k.temp = p.Read(k.temp, k.m->endian, k.m->size);
        k.m->size = KV_WORD;
    } else {
        return operand_form<B & 0xf8, B & 7>(k, p);
    }
    return false;
}

// Executes byte b (condflag 1, r7 past the byte). One dispatch on the whole byte.
KRV_ALWAYS_INLINE bool execute(Core &k, KorvaneProgram &p, unsigned b) {
#define KRV_BYTE(x) case x: return execute_byte<x>(k, p);
#define KRV_BYTES4(x) KRV_BYTE(x) KRV_BYTE(x + 1) KRV_BYTE(x + 2) KRV_BYTE(x + 3)
#define KRV_BYTES16(x) KRV_BYTES4(x) KRV_BYTES4(x + 4) KRV_BYTES4(x + 8) KRV_BYTES4(x + 12)
#define KRV_BYTES64(x) KRV_BYTES16(x) KRV_BYTES16(x + 16) KRV_BYTES16(x + 32) KRV_BYTES16(x + 48)
    switch (b & 0xff) {
        KRV_BYTES64(0x00)
        KRV_BYTES64(0x40)
        KRV_BYTES64(0x80)
        KRV_BYTES64(0xc0)
    }
#undef KRV_BYTES64
#undef KRV_BYTES16
#undef KRV_BYTES4
#undef KRV_BYTE
    return false;
}

// The five r7 forms that end a skip: add, sub, addt, exg and mr of r7.
constexpr bool ends_skip(unsigned b) {
    return b == 0x87 || b == 0x8f || b == 0xa7 || b == 0x0f || b == 0x4f;
}

// A byte fetched while condflag is 0: only cond and the five r7 forms act.
KRV_ALWAYS_INLINE void skip(Core &k, unsigned b) {
    if (b < 0x08)
        k.cond = cond_test(b & 7, zflag_of(k), k.c);
    else if (ends_skip(b))
        k.cond = 1;
}

// A trace line is built here and handed to the stream in one piece.
struct Text {
    char buf[384];
    size_t n = 0;

    void str(const char *s) {
        while (*s)
            buf[n++] = *s++;
    }
    void hex(uint32_t v) {
        char tmp[8];
        int i = 0;
        do {
            tmp[i++] = "0123456789abcdef"[v & 15];
            v >>= 4;
        } while (v);
        while (i)
            buf[n++] = tmp[--i];
    }
    void dec(uint32_t v) {
        char tmp[10];
        int i = 0;
        do {
            tmp[i++] = (char)('0' + v % 10);
            v /= 10;
        } while (v);
        while (i)
            buf[n++] = tmp[--i];
    }
    void digit(unsigned d) { buf[n++] = (char)('0' + d); }
};

const char *const class_names[24] = {
    "cond",  "exg", "ldbinc", "stdec", "ldinc", "shr",  "shl", "ror",
    "stinc", "mr",  "stbinc", "stmpdec", "ldidx", "ld", "mt",  "st",
    "add",   "sub", "mul",    "and",   "addt",  "cmp",  "or",  "xor",
};

__attribute__((noinline)) void trace_head(const Core &k, unsigned b) {
    Text t;
    t.dec(k.count);
    t.str(", r7: ");
    t.hex(k.pc);
    t.str(" op: ");
    t.hex(b & 0xf8);
    if ((b & 0xf8) == 0x10) {
        t.str(" operand ");
        t.digit(b & 7);
        t.str(": ");
        t.hex(reg(k, b & 7));
    }
    Debug[4].write(t.buf, (std::streamsize)t.n);
}

void cond_text(Text &t, unsigned b, const Core &k) {
    t.str("cond ");
    t.hex(test_set(b & 7));
    t.str(", ");
    t.hex(state_mask(zflag_of(k), k.c));
}

// The instruction text of the step: the executed instruction, or its skipped form.
void insn_text(Text &t, const Before &w, const Core &k) {
    unsigned b = w.b;
    if (!w.cond) {
        t.str("(");
        if (b < 0x08)
            cond_text(t, b, k);
        t.str(")");
        return;
    }
    if (b >= 0xc0) {
        t.str(w.chain ? "li (cont) " : "li ");
        t.hex(b & 0x3f);
        return;
    }
    switch (b) {
    case 0x9f:
        t.str("hlf ");
        return;
    case 0x97:
        t.str("byt ");
        return;
    case 0xb7:
        t.str("sgn ");
        return;
    case 0xbf:
        t.str("ldt ");
        return;
    }
    unsigned cls = b >> 3;
    if (cls == 0x00) {
        cond_text(t, b, k);
        return;
    }
    if (cls == (0x90 >> 3))
        return;
    if (cls == (0x28 >> 3))
        t.str(w.sign ? "shr(a)" : "shr(l)");
    else
        t.str(class_names[cls]);
    t.str(" ");
    t.digit(b & 7);
}

__attribute__((noinline)) void trace_tail(const Core &k, const Before &w) {
    Text t;
    t.str("\tOp: ");
    t.hex(w.b < 0x08 ? test_set(w.b) : w.b);
    t.str(", ");
    insn_text(t, w, k);
    t.str("\n\t\tTemp: ");
    t.hex(k.temp);
    t.str(", ");
    for (unsigned i = 0; i < 7; i++) {
        t.str("r");
        t.digit(i);
        t.str(": ");
        t.hex(k.r[i]);
        t.str(", ");
    }
    t.str("Z: ");
    t.digit((unsigned)zflag_of(k));
    t.str(", C: ");
    t.digit((unsigned)k.c);
    t.str(", Cond: ");
    t.digit((unsigned)k.cond);
    t.str("\n");
    std::ostream &os = Debug[4];
    os.write(t.buf, (std::streamsize)t.n);
    os.flush();
}

// One step: fetch, head, advance r7, execute or skip, count, tail. True when the byte was
// an executed cond NEX.
template <bool Trace> KRV_ALWAYS_INLINE bool step(Core &k, KorvaneProgram &p) {
    const uint32_t pc = k.pc;
    const unsigned b = byte_at(k, p, pc);
    Before w;
    if (Trace) {
        w = {b, k.cond, k.chain, k.m->sign};
        trace_head(k, b);
    }
    k.pc = pc + 1;
    bool halted = false;
    if (k.cond)
        halted = execute(k, p, b);
    else
        skip(k, b);
    k.count++;
    if (Trace)
        trace_tail(k, w);
    return halted;
}

// The state of the KorvaneEmu in a Core. The budget is taken once here: nothing but an
// executed cond NEX changes it during a run, and that lowers the Core's copy to 1.
KRV_ALWAYS_INLINE Core load(KorvaneEmu &e, KorvaneEmu::RunLocals &run,
                            const KorvaneProgram &p) {
    Core k;
    k.r = e.regs;
    k.m = &run;
    run.endian = (kvendian)e.endian;
    k.pc = e.regs[7];
    k.temp = e.temp;
    k.zval = e.zflag ? 0 : 1;
    k.c = e.cflag;
    k.cond = e.condflag;
    k.chain = run.chain;
    k.count = run.count;
    k.steps = (uint32_t)e.steps;
    k.view = p.view;
    k.viewsize = p.viewsize;
    return k;
}

KRV_ALWAYS_INLINE void store(const Core &k, KorvaneEmu &e, KorvaneEmu::RunLocals &run) {
    e.regs[7] = k.pc;
    e.temp = k.temp;
    e.zflag = zflag_of(k);
    e.cflag = k.c;
    e.condflag = k.cond;
    run.chain = k.chain;
    run.count = k.count;
}

// What a threaded loop carries besides the machine.
struct Extras {
    uint32_t *counts;   // the profile's steps per fetch address below the view's size
    uint32_t *outside;  // the profile's steps fetched outside the view
    uint32_t stopat;    // a slice ends before executing this address
};

// The untraced loop: `n` steps at most (n >= 1), in direct threading. Each byte value has
// its own handler, which ends in its own copy of the fetch and the jump to the next
// handler, and the condition state is the table the jump goes through (one for executing,
// one for skipping), so a step makes one indirect jump and tests no flag of its own.
// Measured against the yardstick of bench/ (a one-byte switch interpreter of the checksum
// loop), medians of interleaved runs: the 256-case switch this replaces ran the checksum
// loop at 1.33x it and the arithmetic loop at 1.21x, this runs them at 1.67x and 1.79x.
// Profile counts each step at its fetch address; Stop ends a slice at `x.stopat`. Unlike
// the switch, whose speed swung by a third with its placement, this form does not depend
// on where the build puts it: builds with 16- and 64-byte function alignment measure
// within a few percent of each other, which is the noise (make bench-align); pinning the
// function to a cache line of its own measured as noise too, and was left out.
#define KRV_ROW(E, H) E(H, 0) E(H, 1) E(H, 2) E(H, 3) E(H, 4) E(H, 5) E(H, 6) E(H, 7) \
                      E(H, 8) E(H, 9) E(H, a) E(H, b) E(H, c) E(H, d) E(H, e) E(H, f)
#define KRV_ALL(E) KRV_ROW(E, 0) KRV_ROW(E, 1) KRV_ROW(E, 2) KRV_ROW(E, 3) KRV_ROW(E, 4) \
                   KRV_ROW(E, 5) KRV_ROW(E, 6) KRV_ROW(E, 7) KRV_ROW(E, 8) KRV_ROW(E, 9) \
                   KRV_ROW(E, a) KRV_ROW(E, b) KRV_ROW(E, c) KRV_ROW(E, d) KRV_ROW(E, e) \
                   KRV_ROW(E, f)

template <bool Profile, bool Stop>
__attribute__((noinline)) kvstop threaded_steps(Core &state, KorvaneProgram &p, uint32_t n,
                                                const Extras &x) {
#define KRV_RUN_ENTRY(H, L) &&run_##H##L,
#define KRV_SKIP_ENTRY(H, L) \
    (0x##H##L < 8 ? &&skip_cond : ends_skip(0x##H##L) ? &&skip_r7 : &&skip_none),
    static void *const run_table[256] = {KRV_ALL(KRV_RUN_ENTRY)};
    static void *const skip_table[256] = {KRV_ALL(KRV_SKIP_ENTRY)};
#undef KRV_RUN_ENTRY
#undef KRV_SKIP_ENTRY
    Core k = state;
    uint8_t *const view = k.view;
    const uint32_t viewsize = k.viewsize;
    uint32_t *const counts = x.counts;
    uint32_t outside = 0;
    const uint32_t stopat = x.stopat;
    void *const *table = k.cond ? run_table : skip_table;
    uint32_t left = n;
    unsigned b;
    kvstop why = KV_STOP_SLICE;

    // Fetch at r7 (0 outside the view, as operator[] gives), advance r7, jump.
#define KRV_DISPATCH()                                                                      \
    do {                                                                                    \
        const uint32_t pc_ = k.pc;                                                          \
        if (__builtin_expect(pc_ < viewsize, 1)) {                                          \
            b = view[pc_];                                                                  \
            if (Profile)                                                                    \
                counts[pc_]++;                                                              \
        } else {                                                                            \
            b = 0;                                                                          \
            if (Profile)                                                                    \
                outside++;                                                                  \
        }                                                                                   \
        k.pc = pc_ + 1;                                                                     \
        goto *table[b];                                                                     \
    } while (0)
    // The step is counted; then the slice's stop address and the steps left decide. k.cond
    // is kept in step with the table, so that the state can be stored at any step.
#define KRV_NEXT()                                                                          \
    do {                                                                                    \
        --left;                                                                             \
        if (Stop && k.pc == stopat) {                                                       \
            why = KV_STOP_AT;                                                               \
            goto out;                                                                       \
        }                                                                                   \
        if (left == 0)                                                                      \
            goto out;                                                                       \
        KRV_DISPATCH();                                                                     \
    } while (0)
    // An executed byte; a cond moves between the two tables.
#define KRV_RUN_CASE(H, L)                                                                  \
    run_##H##L:                                                                             \
    if (execute_byte<0x##H##L>(k, p))                                                       \
        goto halt;                                                                          \
    if (0x##H##L < 8)                                                                       \
        table = k.cond ? run_table : skip_table;                                            \
    KRV_NEXT();

    KRV_DISPATCH();
    KRV_ALL(KRV_RUN_CASE)
skip_cond: // a skipped cond is still evaluated
    k.cond = cond_test(b & 7, zflag_of(k), k.c);
    if (k.cond)
        table = run_table;
    KRV_NEXT();
skip_r7: // a skipped add, sub, addt, exg or mr of r7 ends the skip
    k.cond = 1;
    table = run_table;
    KRV_NEXT();
skip_none: // any other skipped byte
    KRV_NEXT();
halt: // an executed cond NEX, counted
    --left;
    why = KV_STOP_HALT;
out:
#undef KRV_RUN_CASE
#undef KRV_NEXT
#undef KRV_DISPATCH
    k.count += n - left;
    if (Profile)
        *x.outside += outside;
    state = k;
    return why;
}

#undef KRV_ALL
#undef KRV_ROW

// The traced loop: one step at a time through the same per-instruction code; a profile,
// if one is given, counts here too.
__attribute__((noinline)) kvstop traced_steps(Core &k, KorvaneProgram &p, uint32_t n,
                                              const uint32_t *stopat, const Extras *x) {
    for (uint32_t i = 0; i < n; i++) {
        if (x && x->counts) {
            if (k.pc < k.viewsize)
                x->counts[k.pc]++;
            else
                (*x->outside)++;
        }
        if (step<true>(k, p))
            return KV_STOP_HALT;
        if (stopat && k.pc == *stopat)
            return KV_STOP_AT;
    }
    return KV_STOP_SLICE;
}

// A run in chunks of at most `check` steps, with the interrupt flag and the watch looked
// at between chunks, so that neither costs anything per step. The first chunk makes at
// least one step; the budget is exact.
template <class Chunk> kvstop drive(const KorvaneEmu &e, Core &k, uint32_t check, Chunk chunk) {
    for (;;) {
        uint32_t room = k.count < k.steps ? k.steps - k.count : 1;
        kvstop why = chunk(room < check ? room : check);
        if (why == KV_STOP_HALT)
            return why;
        if (k.count >= k.steps)
            return KV_STOP_BUDGET;
        if (e.interrupt && *e.interrupt)
            return KV_STOP_INTERRUPT;
        if (e.watch)
            e.watch->Tick();
    }
}

} // namespace

KorvaneEmu::KorvaneEmu()
    : regs{}, condflag(0), temp(0), zflag(0), cflag(0), startaddr(0), steps(-1),
      endian(KV_LITTLE), interrupt(nullptr), watch(nullptr), profile(nullptr),
      run{0, KV_WORD, 0, 0, KV_LITTLE} {}

void KorvaneEmu::Reset(KorvaneProgram &program) {
    for (int i = 0; i < 6; i++)
        regs[i] = 0;
    regs[6] = (uint32_t)program.GetRAMSize();
    regs[7] = (uint32_t)startaddr;
    zflag = 0;
    cflag = 0;
    condflag = 1;
    run = {0, KV_WORD, 0, 0, (kvendian)endian};
}

kvstop KorvaneEmu::Run(KorvaneProgram &program) {
    Debug[2] << "Starting emulation" << std::endl;
    Debug[1] << std::hex << std::endl;
    Reset(program);
    Core k = load(*this, run, program);
    // The level and the profile are looked at once: one loop runs the whole run.
    const bool traced = Debug.Shows(4);
    kvstop why;
    // A traced step costs a thousand untraced ones: its chunks are shorter, so that the
    // watch still ticks every few milliseconds.
    const uint32_t check = CHECK_STEPS;
    const bool counted = profile && profile->size >= k.viewsize;
    Extras x = {counted ? profile->counts : nullptr, counted ? &profile->outside : nullptr, 0};
    if (traced) {
        why = drive(*this, k, check / 64,
                    [&](uint32_t n) { return traced_steps(k, program, n, nullptr, &x); });
    } else if (counted) {
        why = drive(*this, k, check,
                    [&](uint32_t n) { return threaded_steps<true, false>(k, program, n, x); });
    } else {
        why = drive(*this, k, check,
                    [&](uint32_t n) { return threaded_steps<false, false>(k, program, n, x); });
    }
    store(k, *this, run);
    steps = (int)k.steps;
    if (traced && why != KV_STOP_INTERRUPT)
        Debug[4] << "Emulation ended\n" << std::endl;
    return why;
}

bool KorvaneEmu::Step(KorvaneProgram &program) {
    Core k = load(*this, run, program);
    bool halted = Debug.Shows(4) ? step<true>(k, program) : step<false>(k, program);
    store(k, *this, run);
    return halted;
}

kvstop KorvaneEmu::RunSlice(KorvaneProgram &program, uint32_t count, const uint32_t *stopat) {
    Core k = load(*this, run, program);
    if (count == 0)
        count = 1;
    kvstop why;
    if (Debug.Shows(4)) {
        why = traced_steps(k, program, count, stopat, nullptr);
    } else if (stopat) {
        Extras x = {nullptr, nullptr, *stopat};
        why = threaded_steps<false, true>(k, program, count, x);
    } else {
        Extras x = {nullptr, nullptr, 0};
        why = threaded_steps<false, false>(k, program, count, x);
    }
    store(k, *this, run);
    return why;
}
