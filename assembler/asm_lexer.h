// The assembler's first stage: one source line becomes a run of tokens, each with its
// column and its span in the line. Names and texts get NUL-terminated copies (a text with
// its escapes replaced); numbers and character constants get their value.
#ifndef KRV_ASSEMBLER_ASM_LEXER_H
#define KRV_ASSEMBLER_ASM_LEXER_H

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <vector>

// Punctuation tokens are their own character: : , ( ) + - * / & | ^ ~ =
enum {
    TOKEN_END = 0,      // the end of the line, or a comment
    TOKEN_NAME = 256,   // names: labels, constants, mnemonics, directives, local labels
    TOKEN_NUMBER,       // numbers and character constants
    TOKEN_STRING,       // a quoted text
    TOKEN_SHL,          // <<
    TOKEN_SHR           // >>
};

// Names (and so labels and symbols) are at most this long, the most an object file stores.
enum { ASM_NAME_MAX = 255 };

struct asm_token {
    int kind;         // TOKEN_ or a punctuation character
    int column;       // 1-based column of the first character
    size_t start;     // span in the line: [start, end)
    size_t end;
    const char *text; // names and texts: a NUL-terminated copy (a text may hold zero bytes)
    size_t length;    // bytes of text
    int64_t value;    // numbers: 0 to 0xffffffff
};

struct asm_lexer {
    std::vector<asm_token> tokens;  // the line's tokens, always ended by a TOKEN_END
    std::unique_ptr<char[]> arena;  // the copies of names and texts
    size_t capacity = 0;            // bytes of arena
};

// Cuts line (length bytes, no line feed) into tokens. A character that no token starts
// with, an unterminated text, a bad number or an over-long name is an error.
void asm_lex(asm_lexer *lexer, const char *line, size_t length);

// True for the characters that may begin or continue a name.
bool asm_isnamestart(int c);
bool asm_isnamechar(int c);

#endif
