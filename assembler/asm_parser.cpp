// The parser: statements, expressions, and the directive and pseudo-instruction tables.
#include "assembler/asm_parser.h"

#include <stdio.h>
#include <string.h>

#include <deque>
#include <string>
#include <vector>

#include "assembler/asm.h"
#include "assembler/asm_context.h"
#include "assembler/asm_emit.h"
#include "assembler/asm_error.h"
#include "assembler/asm_lexer.h"
#include "assembler/asm_macro.h"
#include "assembler/asm_source.h"
#include "assembler/asm_table.h"
#include "common/krvdefs.h"
#include "objlib/symbol.h"

namespace {

// The range joins signed and unsigned 32-bit numbers, so -1 and 4294967295 are both accepted and
// convert to the same word, 0xffffffff.
const int64_t min32 = -2147483648LL;
const int64_t max32 = 4294967295LL;

// A cursor over the tokens of one statement. The list ends with TOKEN_END, and pos must not pass
// it; references returned from here point into the list, so they outlive further moves of the
// cursor.
struct Parser {
    asm_context *ctx;
    const asm_token *tok;
    size_t pos;
    int depth; // parentheses and unary operators open around the current operand

    const asm_token &peek() const { return tok[pos]; }
    // At the end token there is nothing behind it to look at, so the end itself is returned.
    const asm_token &peek2() const { return tok[pos].kind == TOKEN_END ? tok[pos] : tok[pos + 1]; }
    const asm_token &next() { return tok[pos].kind == TOKEN_END ? tok[pos] : tok[pos++]; }
    // Meant for punctuation: accepting TOKEN_END would step past the last token, which next()
    // takes care not to do.
    bool accept(int kind) {
        if (tok[pos].kind != kind)
            return false;
        pos++;
        return true;
    }
};

// A token as a message shows it.
const char *describe(const asm_token &t) {
    // The buffer is shared by all calls, so a message can hold only one described token; a second
    // call would overwrite the first. Long names are cut to fit.
    static char text[300];
    switch (t.kind) {
    case TOKEN_END: return "the end of the line";
    case TOKEN_NAME: snprintf(text, sizeof text, "%s", t.text); break;
    case TOKEN_NUMBER: snprintf(text, sizeof text, "the number %lld", (long long)t.value); break;
    case TOKEN_STRING: return "a text";
    case TOKEN_SHL: return "<<";
    case TOKEN_SHR: return ">>";
    // A single-character token uses the character itself as its kind.
    default: snprintf(text, sizeof text, "%c", t.kind); break;
    }
    return text;
}

void expect_end(Parser &p, const char *after) {
    if (p.peek().kind != TOKEN_END)
        asm_fail("Expected the end of the line after %s, found %s", after, describe(p.peek()));
}

void expect_comma(Parser &p, const char *after) {
    if (!p.accept(','))
        asm_fail("Expected a comma after %s, found %s", after, describe(p.peek()));
}

// The token is returned by reference after the cursor has moved on, so callers can still quote its
// text in later messages.
const asm_token &expect_name(Parser &p, const char *what) {
    if (p.peek().kind != TOKEN_NAME)
        asm_fail("Expected %s, found %s", what, describe(p.peek()));
    return p.next();
}

// The file's name for a name token: a local label (.name) takes the scope it stands in,
// the last plain label or the macro expansion.
asm_name *name_of(Parser &p, const asm_token &t) {
    asm_context *ctx = p.ctx;
    if (t.text[0] != '.')
        return emit_name(ctx, t.text, t.length);
    // A lone dot would otherwise yield the scope followed by a dot as a name.
    if (t.length == 1)
        asm_fail("A local label needs a name after its dot");
    const std::string &scope = ctx->where.expansion ? ctx->where.expansion->scope : ctx->scope;
    ctx->qualified.assign(scope).append(t.text, t.length);
    if (ctx->qualified.size() > ASM_NAME_MAX)
        asm_fail("Local label %s makes the name %s, longer than %d characters", t.text,
                 asm_shown(ctx->qualified.data(), ctx->qualified.size()), (int)ASM_NAME_MAX);
    asm_name *name = emit_name(ctx, ctx->qualified.data(), ctx->qualified.size());
    name->local = true;
    return name;
}

// Expressions, lowest precedence first: | ^ & (<< >>) (+ -) (* /) unary primary. Values are
// worked out in 64 bits and checked where they are used.

asm_value parse_expr(Parser &p);

// The value must carry a symbol, because the message takes the name from it.
[[noreturn]] void refuse_symbol(const asm_value &v, const char *op) {
    asm_fail("%s has no value until the link: %s can't be applied to it (only a label plus "
             "or minus a number can be used)",
             v.symbol->name.data(), op);
}

asm_value parse_primary(Parser &p) {
    const asm_token &t = p.next();
    switch (t.kind) {
    case TOKEN_NUMBER:
        return {t.value, nullptr};
    case '(': {
        // The inner expression starts again at the lowest precedence, so any operator may stand
        // between parentheses.
        asm_value v = parse_expr(p);
        if (!p.accept(')'))
            asm_fail("Expected ) to close the (, found %s", describe(p.peek()));
        return v;
    }
    case TOKEN_NAME: {
        asm_name *name = name_of(p, t);
        // A constant defined earlier is replaced by its number at once. Any other name, even one
        // not defined yet, is carried as a symbol with offset 0, which lets code refer to labels
        // further down.
        if (name->kind == NAME_CONSTANT)
            return {name->value, nullptr};
        return {0, name};
    }
    default:
        asm_fail("Expected a value, found %s", describe(t));
    }
}

// Deeper nesting than any source needs is refused before it exhausts the stack: every
// parenthesis and unary operator recurses once more through here.
const int max_nesting = 256;

// Depth is given back when an operand is finished, so only real nesting counts: (1)+(2) reaches a
// depth of 2, however many such terms follow.
struct Nesting {
    Parser &p;
    explicit Nesting(Parser &parser) : p(parser) {
        if (++p.depth > max_nesting)
            asm_fail("Expression nested more than %d deep", max_nesting);
    }
    ~Nesting() { p.depth--; }
};

asm_value parse_unary(Parser &p) {
    Nesting nesting(p);
    int op = p.peek().kind;
    if (op != '-' && op != '~' && op != '+')
        return parse_primary(p);
    p.next();
    // Recursing here lets operators stack and apply from the right: -~0 is -(-1), which is 1. They
    // bind tighter than the binary ones, so -2*3 is (-2)*3.
    asm_value v = parse_unary(p);
    // A plus changes nothing, so it is the one unary operator a label may have.
    if (op == '+')
        return v;
    if (v.symbol)
        refuse_symbol(v, op == '-' ? "unary -" : "~");
    // Negating as unsigned makes the most negative 64-bit number wrap to itself, where signed
    // negation would be undefined.
    v.value = op == '-' ? (int64_t)(0 - (uint64_t)v.value) : ~v.value;
    return v;
}

// a op b for two values. Arithmetic wraps in 64 bits rather than overflow.
asm_value combine(int op, asm_value a, asm_value b) {
    // Only the shifts have token kinds that are not characters; the others are spelled by their
    // kind.
    const char *name = op == TOKEN_SHL ? "<<" : op == TOKEN_SHR ? ">>" : nullptr;
    char single[2] = {(char)op, 0};
    if (!name)
        name = single;
    if (op == '+' && (a.symbol || b.symbol)) {
        if (a.symbol && b.symbol)
            asm_fail("%s + %s: only one label can be in a value", a.symbol->name.data(),
                     b.symbol->name.data());
        // The label may stand on either side. 4 + x gives x with offset 4, and subtracting 1 then
        // leaves x with offset 3.
        asm_value r = a.symbol ? a : b;
        r.value = (int64_t)((uint64_t)a.value + (uint64_t)b.value);
        return r;
    }
    // Only a label minus a number is accepted. A number minus a label, or the difference of two
    // labels, goes on to the refusals below.
    if (op == '-' && a.symbol && !b.symbol) {
        a.value = (int64_t)((uint64_t)a.value - (uint64_t)b.value);
        return a;
    }
    if (a.symbol)
        refuse_symbol(a, name);
    if (b.symbol)
        refuse_symbol(b, name);
    // The unsigned copies serve the operations that may wrap; division, right shift and the
    // bitwise operators work on the signed values.
    uint64_t x = (uint64_t)a.value, y = (uint64_t)b.value;
    int64_t r = 0;
    switch (op) {
    case '+': r = (int64_t)(x + y); break;
    case '-': r = (int64_t)(x - y); break;
    case '*': r = (int64_t)(x * y); break;
    case '/':
        if (b.value == 0)
            asm_fail("Division by zero");
        // Dividing the most negative number by -1 overflows and can trap, so that divisor is
        // handled as a negation. Other quotients drop the fraction: -7 / 2 is -3.
        r = (b.value == -1) ? (int64_t)(0 - x) : a.value / b.value;
        break;
    case '&': r = a.value & b.value; break;
    case '|': r = a.value | b.value; break;
    case '^': r = a.value ^ b.value; break;
    case TOKEN_SHL:
    case TOKEN_SHR:
        // C++ leaves shifts by 64 or more, or by a negative count, undefined for 64-bit values.
        if (b.value < 0 || b.value > 63)
            asm_fail("Shift count %lld out of range (0 to 63)", (long long)b.value);
        // The left shift works on the unsigned copy, the right shift on the signed value so that
        // the sign is kept: -8 >> 1 is -4.
        r = op == TOKEN_SHL ? (int64_t)(x << b.value) : a.value >> b.value;
        break;
    }
    return {r, nullptr};
}

// One level of left-associative binary operators over the next level.
template <asm_value (*operand)(Parser &), int... ops>
asm_value parse_level(Parser &p) {
    asm_value v = operand(p);
    for (;;) {
        int op = p.peek().kind;
        bool match = false;
        for (int o : {ops...})
            match |= op == o;
        if (!match)
            return v;
        p.next();
        // The result becomes the left operand of the next round, which groups from the left:
        // 10-4-3 is worked out as 6-3, giving 3.
        v = combine(op, v, operand(p));
    }
}

// Each level names the next tighter one as its operand, so this chain is the precedence table. 1 |
// 2 + 3 << 1 is 1 | ((2 + 3) << 1), which is 11. A new operator belongs in one of these lists and
// in combine.
asm_value parse_mul(Parser &p) { return parse_level<parse_unary, '*', '/'>(p); }
asm_value parse_add(Parser &p) { return parse_level<parse_mul, '+', '-'>(p); }
asm_value parse_shift(Parser &p) { return parse_level<parse_add, TOKEN_SHL, TOKEN_SHR>(p); }
asm_value parse_and(Parser &p) { return parse_level<parse_shift, '&'>(p); }
asm_value parse_xor(Parser &p) { return parse_level<parse_and, '^'>(p); }

asm_value parse_expr(Parser &p) {
    return parse_level<parse_xor, '|'>(p);
}

// Both ends are included.
void check_range(int64_t v, int64_t lo, int64_t hi, const char *what) {
    if (v < lo || v > hi)
        asm_fail("Value %lld out of range for %s (%lld to %lld)", (long long)v, what,
                 (long long)lo, (long long)hi);
}

// A value that must be known now, for what.
int64_t parse_constant(Parser &p, const char *what) {
    asm_value v = parse_expr(p);
    // Whatever still carries a symbol has no number yet. A constant defined further down is
    // therefore reported as undefined: constants must come before a use that needs their value.
    if (v.symbol) {
        if (v.symbol->kind == NAME_LABEL)
            asm_fail("%s is a label, and %s needs a constant", v.symbol->name.data(), what);
        asm_fail("Undefined constant %s", v.symbol->name.data());
    }
    return v.value;
}

// A value for 32 bits: a number, or a symbol with an offset that fits.
asm_value parse_value32(Parser &p, const char *what) {
    asm_value v = parse_expr(p);
    // With a symbol, v.value is just the number added to it, so the check limits the offset and
    // not the address.
    check_range(v.value, min32, max32, what);
    return v;
}

// The byte of mnemonic with operand (a name from the tables), found through the decode API.
uint8_t encode_named(const char *mnemonic, const char *operand) {
    const opcode_def *row = opcode_findmnemonic(mnemonic);
    return opcode_encode(row, (unsigned)operand_findname(row, operand));
}

// Instructions.

void instruction(Parser &p, const opcode_def *row) {
    const char *mnemonic = row->mnemonic;
    if (row->operandbits == 0) {
        expect_end(p, mnemonic);
        emit_byte(p.ctx, opcode_encode(row, 0));
        return;
    }
    if (row->operandbits == 6) {
        int64_t chunk = parse_constant(p, "an li chunk");
        // Six bits may be written signed or unsigned: -1 and 63 have the same low six bits.
        check_range(chunk, -32, 63, "an li chunk");
        expect_end(p, "the li chunk");
        emit_byte(p.ctx, opcode_encode(row, (unsigned)chunk));
        return;
    }
    const asm_token &t = p.peek();
    // A token that is not a name gets -1 as well, so a missing, wrong or unknown operand shares
    // the error path below.
    int n = t.kind == TOKEN_NAME ? operand_findname(row, t.text) : -1;
    if (n < 0) {
        // The operands of the class, but for one whose byte is a fixed form.
        std::string names;
        for (unsigned i = 0; i < 8; i++) {
            uint8_t byte = opcode_encode(row, i);
            if (opcode_findbyte(byte) == row)
                names += std::string(names.empty() ? "" : ", ") + operand_findbyte(byte);
        }
        if (t.kind == TOKEN_END)
            asm_fail("%s needs an operand (one of %s)", mnemonic, names.c_str());
        asm_fail("Unknown operand %s for %s (one of %s)", describe(t), mnemonic, names.c_str());
    }
    p.next();
    expect_end(p, t.text);
    // Some operand slots of a class are taken by other instructions. Decoding the byte again shows
    // who owns it; without this test the statement would quietly assemble into a different
    // instruction.
    uint8_t byte = opcode_encode(row, (unsigned)n);
    const opcode_def *owner = opcode_findbyte(byte);
    if (owner != row)
        asm_fail("%s %s is not an instruction: its byte 0x%02x is %s", mnemonic, t.text, byte,
                 owner->mnemonic);
    emit_byte(p.ctx, byte);
}

// Pseudo-instructions.

void pseudo_ldi(Parser &p) {
    asm_value v = parse_value32(p, "ldi");
    expect_end(p, "the value");
    if (v.symbol)
        emit_reference(p.ctx, v, SYMBOL_LDABS);
    else
        emit_chain(p.ctx, (uint32_t)v.value);
}

// The li chunks of the distance to a label, sized by the linker.
void pcrel(Parser &p, const char *what) {
    // The whole line is checked before the reference is added, so callers that append a byte after
    // it need no end check of their own.
    asm_value v = parse_value32(p, what);
    expect_end(p, "the label");
    // A distance needs a place to measure to, which a bare number does not give.
    if (!v.symbol)
        asm_fail("%s needs a label, not the number %lld", what, (long long)v.value);
    emit_reference(p.ctx, v, SYMBOL_LDPCREL);
}

void pseudo_ldpcrel(Parser &p) {
    pcrel(p, "ldpcrel");
}

void pseudo_br(Parser &p) {
    pcrel(p, "br");
    // Looked up on the first use and kept, so later branches skip the table search. The byte has
    // to follow the reference, as the add uses the distance that the li chunks load.
    static const uint8_t add_r7 = encode_named("add", "r7");
    emit_byte(p.ctx, add_r7);
}

void pseudo_lda(Parser &p) {
    pcrel(p, "lda");
    // The same sequence as for br, with addt in place of add: the address is computed without
    // branching to it.
    static const uint8_t addt_r7 = encode_named("addt", "r7");
    emit_byte(p.ctx, addt_r7);
}

// One row serves both the dispatch through keywords() and the help text, so a new row is enough to
// add a statement. The keyword table keeps pointers to the rows.
struct Row {
    const char *name;
    void (*handler)(Parser &p);
    const char *operands;
    const char *help;
};

const Row pseudos[] = {
    {"ldi",     pseudo_ldi,     "VALUE", "the shortest li chain; li chunks of a label's address"},
    {"ldpcrel", pseudo_ldpcrel, "LABEL", "li chunks of the distance to LABEL"},
    {"br",      pseudo_br,      "LABEL", "a branch: ldpcrel LABEL, then add r7"},
    {"lda",     pseudo_lda,     "LABEL", "LABEL's address: ldpcrel LABEL, then addt r7"},
};

// Directives.

// A section name: a name or a text. A control character (a line break, a zero byte) would
// break the name's line in the linker's map, which the debugger and krvdis then refuse.
std::string section_name(Parser &p, const char *directive) {
    const asm_token &t = p.next();
    if (t.kind != TOKEN_NAME && t.kind != TOKEN_STRING)
        asm_fail("%s needs a section name, found %s", directive, describe(t));
    bool control = false;
    // The cast matters where char is signed: bytes from 0x80 up would be negative there and be
    // taken for control characters.
    for (size_t i = 0; i < t.length; i++)
        control |= (unsigned char)t.text[i] < 0x20 || t.text[i] == 0x7f;
    if (t.length == 0 || t.length > ASM_NAME_MAX || control)
        asm_fail("A section name has 1 to %d characters and no control character",
                 (int)ASM_NAME_MAX);
    expect_end(p, "the section name");
    // Built from the length, not up to a zero byte; the check above has made sure that callers can
    // pass it on as a C string.
    return std::string(t.text, t.length);
}

// Sections and BSS sections share one selection call, and the last argument tells them apart.
void directive_section(Parser &p) {
    emit_select(p.ctx, section_name(p, ".section").c_str(), false);
}

void directive_bss(Parser &p) {
    emit_select(p.ctx, section_name(p, ".bss").c_str(), true);
}

void directive_global(Parser &p) {
    do {
        const asm_token &t = expect_name(p, "a name to make global");
        // A local label's full name depends on the scope around it, so it is refused before
        // name_of can turn it into an ordinary-looking name.
        if (t.text[0] == '.')
            asm_fail("Local label %s can't be global", t.text);
        emit_global(p.ctx, name_of(p, t));
    } while (p.accept(','));
    expect_end(p, "the names");
}

// Shared by .equ and the = form. The name may be local, in which case it belongs to the current
// scope like a local label.
void define_constant(Parser &p, const asm_token &name) {
    asm_name *n = name_of(p, name);
    int64_t value = parse_constant(p, "a constant");
    check_range(value, min32, max32, "a constant");
    expect_end(p, "the value");
    emit_constant(p.ctx, n, value);
    // A constant adds no bytes to a section, so the listing would have an empty column;
    // listing_write shows this note there and then clears it. A value of -1 reads 0xffffffff.
    if (p.ctx->listing) {
        char note[32];
        snprintf(note, sizeof note, "= 0x%08x", (uint32_t)value);
        p.ctx->listnote = note;
    }
}

void directive_equ(Parser &p) {
    const asm_token &name = expect_name(p, "the constant's name");
    expect_comma(p, name.text);
    define_constant(p, name);
}

// A list of values separated by commas, each handed to put.
template <typename F>
void value_list(Parser &p, const char *directive, F put) {
    if (p.peek().kind == TOKEN_END)
        asm_fail("%s needs at least one value", directive);
    do
        put();
    while (p.accept(','));
    expect_end(p, "the values");
}

void directive_byte(Parser &p) {
    value_list(p, ".byte", [&] {
        int64_t v = parse_constant(p, ".byte");
        // Covers signed and unsigned bytes: -1 and 255 both give ff.
        check_range(v, -128, 255, ".byte");
        emit_byte(p.ctx, (uint8_t)v);
    });
}

// Halfwords go least significant byte first, the tool set's default order: no reference
// kind carries two bytes, so they cannot follow the linker's byte order.
void directive_half(Parser &p) {
    value_list(p, ".half", [&] {
        int64_t v = parse_constant(p, ".half");
        check_range(v, -32768, 65535, ".half");
        // 0x1234 is stored as 34 12, and -2 as fe ff.
        uint8_t b[2] = {(uint8_t)v, (uint8_t)(v >> 8)};
        emit_bytes(p.ctx, b, 2);
    });
}

void directive_word(Parser &p) {
    // Unlike .byte and .half, a word may name a label, so the value is passed on with its symbol
    // instead of being reduced to a number.
    value_list(p, ".word", [&] { emit_word(p.ctx, parse_value32(p, ".word")); });
}

void texts(Parser &p, const char *directive, bool terminated) {
    value_list(p, directive, [&] {
        const asm_token &t = p.next();
        if (t.kind != TOKEN_STRING)
            asm_fail("%s takes texts in double quotes, found %s", directive, describe(t));
        // The length decides how much is copied, so zero bytes inside a text are kept. For .asciz
        // the extra byte is the zero that ends the token's text: "ab", "c" gives 61 62 00 63 00.
        emit_bytes(p.ctx, t.text, t.length + (terminated ? 1 : 0));
    });
}

void directive_ascii(Parser &p) {
    texts(p, ".ascii", false);
}

void directive_asciz(Parser &p) {
    texts(p, ".asciz", true);
}

void directive_space(Parser &p) {
    int64_t count = parse_constant(p, ".space");
    // Zero is allowed and adds nothing. The upper limit matches the signed 32-bit offsets used for
    // section positions.
    check_range(count, 0, INT32_MAX, ".space");
    int64_t fill = 0;
    if (p.accept(',')) {
        // Refused even for a fill of 0, since a BSS section reserves space without storing bytes.
        if (emit_current(p.ctx)->bss)
            asm_fail("Space in a BSS section has no fill");
        fill = parse_constant(p, "the fill of .space");
        check_range(fill, -128, 255, "the fill of .space");
    }
    expect_end(p, ".space");
    emit_space(p.ctx, count, (uint8_t)fill);
}

// Fill beyond this many bytes per request is taken for a mistake.
const int64_t max_alignment = 65536;

void directive_align(Parser &p) {
    int64_t a = parse_constant(p, ".align");
    check_range(a, 1, max_alignment, ".align");
    // A power of two shares no bit with the number below it: 8 & 7 is 0, but 12 & 11 is 8. Zero
    // would pass this test, which is why the range check before it starts at 1.
    if (a & (a - 1))
        asm_fail("Alignment %lld is not a power of two", (long long)a);
    expect_end(p, "the alignment");
    emit_align(p.ctx, (int32_t)a);
}

void directive_include(Parser &p) {
    const asm_token &t = p.next();
    if (t.kind != TOKEN_STRING)
        asm_fail(".include needs a file name in double quotes, found %s", describe(t));
    // The name is passed on as a C string, so a zero byte inside it would silently cut it short.
    if (t.length == 0 || memchr(t.text, 0, t.length))
        asm_fail("An include file name is not empty and has no zero byte");
    expect_end(p, "the file name");
    source_include(p.ctx, t.text);
}

void directive_macro(Parser &p) {
    // macro_capture looks only at a line's first token, so a .macro behind a label is stored in
    // the body and is caught here when the macro is used.
    if (p.ctx->where.expansion)
        asm_fail("A macro can't be defined inside a macro");
    const asm_token &name = expect_name(p, "the macro's name");
    // asm_statement looks up names with a dot as directives, so a macro named that way could be
    // defined but not used.
    if (name.text[0] == '.')
        asm_fail("A macro's name can't begin with a dot: %s", name.text);
    // operation tries the keywords before the macros, so such a macro would never be reached.
    if (asm_iskeyword(name.text))
        asm_fail("%s is an instruction name; a macro can't take it", name.text);
    std::vector<std::string> params;
    if (p.peek().kind != TOKEN_END) {
        do {
            const asm_token &t = expect_name(p, "a parameter name");
            if (t.text[0] == '.')
                asm_fail("A parameter's name can't begin with a dot: %s", t.text);
            // macro_nextline takes the first parameter that matches, which would leave the second
            // argument unused.
            for (const std::string &other : params)
                if (other == t.text)
                    asm_fail("Macro %s has two parameters named %s", name.text, t.text);
            params.push_back(t.text);
        } while (p.accept(','));
    }
    expect_end(p, "the parameters");
    // The last step, after the whole line has been checked, because from here on the following
    // lines are captured instead of assembled.
    macro_begin(p.ctx, name.text, std::move(params));
}

// The .endm that closes a definition is handled by macro_capture and does not get here.
void directive_endm(Parser &) {
    asm_fail(".endm without a .macro");
}

// Every name begins with a dot, because asm_statement uses these rows only for such names.
const Row directives[] = {
    {".section", directive_section, "NAME",              "a section of code and data"},
    {".bss",     directive_bss,     "NAME",              "a BSS section: reserved space"},
    {".global",  directive_global,  "NAME, ...",         "make names seen by other files"},
    {".equ",     directive_equ,     "NAME, VALUE",       "a constant (also NAME = VALUE)"},
    {".byte",    directive_byte,    "VALUE, ...",        "bytes, -128 to 255"},
    {".half",    directive_half,    "VALUE, ...",        "halfwords, low byte first"},
    {".word",    directive_word,    "VALUE, ...",        "words in the link's byte order"},
    {".ascii",   directive_ascii,   "\"TEXT\", ...",     "the bytes of texts"},
    {".asciz",   directive_asciz,   "\"TEXT\", ...",     "texts, each with a zero byte"},
    {".space",   directive_space,   "COUNT [, FILL]",    "bytes of FILL (0), or reserved"},
    {".align",   directive_align,   "N",                 "zero fill to a multiple of N"},
    {".include", directive_include, "\"FILE\"",          "assemble FILE's lines here"},
    {".macro",   directive_macro,   "NAME [PARAM, ...]", "a macro: the lines up to .endm"},
    {".endm",    directive_endm,    "",                  "the end of a macro"},
};

// What a statement's first name can be, other than a macro: one of the three is set.
struct Keyword {
    const opcode_def *instruction;
    const Row *pseudo;
    const Row *directive;
};

// The keywords, in one table built on first use: the mnemonics as the decode API names
// every byte, then the pseudo-instructions and directives. One hash lookup per statement
// instead of string comparisons along the rows.
const asm_table<const Keyword> &keywords() {
    // A deque leaves its elements in place as it grows. The table holds pointers to them, which a
    // growing vector would invalidate.
    static std::deque<Keyword> records;
    static asm_table<const Keyword> table = [] {
        asm_table<const Keyword> t;
        for (unsigned b = 0; b < 256; b++) {
            const opcode_def *row = opcode_findbyte(b);
            // Many bytes share a mnemonic, so only the first byte of each adds a record.
            if (!t.find(row->mnemonic)) {
                records.push_back({row, nullptr, nullptr});
                t.insert(row->mnemonic, &records.back());
            }
        }
        for (const Row &row : pseudos) {
            records.push_back({nullptr, &row, nullptr});
            t.insert(row.name, &records.back());
        }
        for (const Row &row : directives) {
            records.push_back({nullptr, nullptr, &row});
            t.insert(row.name, &records.back());
        }
        return t;
    }();
    return table;
}

void macro_use(Parser &p, const asm_macro *macro) {
    // Nothing is assembled yet: this pushes a frame, and the body's lines come from it afterwards.
    // The tokens from the cursor on are the arguments.
    macro_expand(p.ctx, macro, &p.tok[p.pos]);
}

// The first name of a statement that is not a label or directive: an instruction,
// pseudo-instruction or macro.
void operation(Parser &p, const asm_token &t) {
    // Keywords come first, so a macro is looked up only when the name is neither an instruction
    // nor a pseudo-instruction.
    const Keyword *k = keywords().find(std::string_view(t.text, t.length));
    if (k && k->instruction) {
        instruction(p, k->instruction);
    } else if (k && k->pseudo) {
        k->pseudo->handler(p);
    } else if (const asm_macro *macro = macro_find(p.ctx, t.text)) {
        macro_use(p, macro);
    } else {
        asm_fail("Unknown instruction %s", t.text);
    }
}

void define_label(Parser &p, const asm_token &t) {
    // The name is resolved before the scope changes. After main:, the labels .a and .b become
    // main.a and main.b, since a local label leaves the scope alone; the next plain label starts a
    // new one.
    asm_name *name = name_of(p, t);
    emit_label(p.ctx, name);
    if (t.text[0] != '.')
        p.ctx->scope.assign(t.text, t.length);
}

} // namespace

// True for directives and pseudo-instructions too, not only for mnemonics.
bool asm_iskeyword(const char *name) {
    return keywords().find(name) != nullptr;
}

// Assembles the line whose tokens are already in ctx->lexer: any number of labels, then at most
// one constant, directive or operation.
void asm_statement(asm_context *ctx) {
    Parser p = {ctx, ctx->lexer.tokens.data(), 0, 0};
    while (p.peek().kind == TOKEN_NAME && p.peek2().kind == ':') {
        // The inner call takes the name and the next one its colon; the loop condition has already
        // seen both.
        define_label(p, p.next());
        p.next();
    }
    const asm_token &t = p.next();
    if (t.kind == TOKEN_END)
        return;
    if (t.kind != TOKEN_NAME)
        asm_fail("Expected a label, an instruction or a directive, found %s", describe(t));
    // Tested before any keyword lookup, so .n = 3 defines a local constant instead of failing as
    // an unknown directive.
    if (p.accept('=')) {
        define_constant(p, t);
    } else if (t.text[0] == '.') {
        const Keyword *k = keywords().find(std::string_view(t.text, t.length));
        if (!k || !k->directive)
            asm_fail("Unknown directive %s", t.text);
        k->directive->handler(p);
    } else {
        operation(p, t);
    }
}

// The column widths of 8 and 17 fit the longest entries, .include and NAME [PARAM, ...]; a longer
// one would push its help text out of line.
void asm_printhelp(FILE *file) {
    fprintf(file, "Directives:\n");
    for (const Row &row : directives)
        fprintf(file, "  %-8s %-17s  %s\n", row.name, row.operands, row.help);
    fprintf(file, "Pseudo-instructions:\n");
    for (const Row &row : pseudos)
        fprintf(file, "  %-8s %-17s  %s\n", row.name, row.operands, row.help);
}
