// The lexer: one switch over the first character of each token.
#include "assembler/asm_lexer.h"

#include <string.h>

#include <string>

#include "assembler/asm_error.h"
#include "objlib/krvutil.h"

bool asm_isnamestart(int c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '.';
}

bool asm_isnamechar(int c) {
    return asm_isnamestart(c) || (c >= '0' && c <= '9');
}

namespace {

struct Lex {
    asm_lexer *lexer;
    const char *line;
    size_t length;
    size_t used; // bytes of the arena taken
};

// The value of one digit in base, or -1.
int digit_value(int c, int base) {
    int v = -1;
    if (c >= '0' && c <= '9')
        v = c - '0';
    else if (c >= 'a' && c <= 'f')
        v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
        v = c - 'A' + 10;
    return v < base ? v : -1;
}

// Decimal, 0x hexadecimal or 0b binary; leading zeros do not make a number octal.
size_t lex_number(const Lex &x, size_t i, int64_t *value) {
    size_t start = i;
    int base = 10;
    if (x.line[i] == '0' && i + 1 < x.length &&
        (x.line[i + 1] == 'x' || x.line[i + 1] == 'X')) {
        base = 16;
        i += 2;
    } else if (x.line[i] == '0' && i + 1 < x.length &&
               (x.line[i + 1] == 'b' || x.line[i + 1] == 'B')) {
        base = 2;
        i += 2;
    }
    size_t digits = i;
    uint64_t v = 0;
    bool large = false;
    for (; i < x.length && digit_value(x.line[i], base) >= 0; i++) {
        v = v * (uint64_t)base + (uint64_t)digit_value(x.line[i], base);
        if (v > 0xffffffffu) {
            large = true;
            v = 0;
        }
    }
    size_t end = i;
    while (end < x.length && asm_isnamechar(x.line[end]))
        end++;
    if (i == digits || end != i)
        asm_fail("Bad number %s", asm_shown(x.line + start, end - start));
    if (large)
        asm_fail("Number %s does not fit in 32 bits", asm_shown(x.line + start, end - start));
    *value = (int64_t)v;
    return end;
}

// Scans from the character after an opening quote to the closing one; a backslash takes
// the next character with it. Returns the position of the closing quote.
size_t find_close(const Lex &x, size_t i, char quote, size_t open) {
    for (; i < x.length; i++) {
        if (x.line[i] == '\\' && i + 1 < x.length)
            i++;
        else if (x.line[i] == quote)
            return i;
    }
    asm_fail("%s %s has no closing quote", quote == '"' ? "Text" : "Character constant",
             asm_shown(x.line + open, x.length - open));
}

// Decodes the n bytes of a text's inside into out (n + 1 bytes of room) and returns the
// decoded length. The escapes are those of parseescapes; it handles every stretch between
// two backslash-zero escapes, whose octal values (which may be zero bytes) are taken here
// with tooctal, since a zero byte would end parseescapes' text.
size_t decode_text(const char *src, size_t n, char *out) {
    std::string inside(src, n);
    size_t o = 0;
    size_t from = 0;
    auto flush = [&](size_t to) {
        memcpy(out + o, inside.data() + from, to - from);
        out[o + (to - from)] = '\0';
        parseescapes(out + o);
        o += strlen(out + o);
    };
    size_t i = 0;
    while (i < n) {
        if (inside[i] != '\\' || i + 1 >= n) {
            i++;
            continue;
        }
        if (inside[i + 1] != '0') {
            i += 2;
            continue;
        }
        flush(i);
        int digits = 0;
        int32_t v = tooctal(inside.c_str() + i + 1, &digits);
        out[o++] = (char)(v & 0xff);
        i += 1 + (size_t)digits;
        from = i;
    }
    flush(n);
    out[o] = '\0';
    return o;
}

// Room for n bytes in the arena, which was sized for the whole line.
char *take(Lex *x, size_t n) {
    char *p = x->lexer->arena.get() + x->used;
    x->used += n;
    return p;
}

const char *punctuation = ":,()+-*/&|^~=";

} // namespace

void asm_lex(asm_lexer *lexer, const char *line, size_t length) {
    lexer->tokens.clear();
    // Every copy is at most its span plus a terminator, so twice the line always suffices.
    size_t need = 2 * length + 2;
    if (need > lexer->capacity) {
        lexer->arena.reset(new char[need]);
        lexer->capacity = need;
    }
    Lex x = {lexer, line, length, 0};
    size_t i = 0;
    for (;;) {
        while (i < length && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r' ||
                              line[i] == '\f' || line[i] == '\v'))
            i++;
        asm_token t = {TOKEN_END, (int)i + 1, i, i, "", 0, 0};
        if (i >= length || line[i] == ';') {
            lexer->tokens.push_back(t);
            return;
        }
        unsigned char c = (unsigned char)line[i];
        if (asm_isnamestart(c)) {
            size_t end = i + 1;
            while (end < length && asm_isnamechar(line[end]))
                end++;
            if (end - i > ASM_NAME_MAX)
                asm_fail("Name %s is %zu characters long (at most %d)",
                         asm_shown(line + i, end - i), end - i, (int)ASM_NAME_MAX);
            char *copy = take(&x, end - i + 1);
            memcpy(copy, line + i, end - i);
            copy[end - i] = '\0';
            t.kind = TOKEN_NAME;
            t.text = copy;
            t.length = end - i;
            i = end;
        } else if (c >= '0' && c <= '9') {
            t.kind = TOKEN_NUMBER;
            i = lex_number(x, i, &t.value);
        } else if (c == '"') {
            size_t close = find_close(x, i + 1, '"', i);
            char *copy = take(&x, close - i);
            t.kind = TOKEN_STRING;
            t.text = copy;
            t.length = decode_text(line + i + 1, close - i - 1, copy);
            i = close + 1;
        } else if (c == '\'') {
            size_t close = find_close(x, i + 1, '\'', i);
            size_t n = close - i - 1;
            const char *inside = line + i + 1;
            std::string decoded(n + 1, '\0');
            if (n == 2 && inside[0] == '\\' && inside[1] == '\'') {
                t.value = '\'';
            } else if (n >= 1 && decode_text(inside, n, &decoded[0]) == 1) {
                t.value = (unsigned char)decoded[0];
            } else {
                asm_fail("Character constant %s is not one character",
                         asm_shown(line + i, close + 1 - i));
            }
            t.kind = TOKEN_NUMBER;
            i = close + 1;
        } else if ((c == '<' || c == '>') && i + 1 < length && line[i + 1] == (char)c) {
            t.kind = c == '<' ? TOKEN_SHL : TOKEN_SHR;
            i += 2;
        } else if (c != 0 && strchr(punctuation, c)) {
            t.kind = c;
            i++;
        } else {
            asm_fail("Unexpected character %s", asm_shown(line + i, 1));
        }
        t.end = i;
        lexer->tokens.push_back(t);
    }
}
