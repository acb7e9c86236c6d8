// Support routines of the object library: level-gated diagnostics and hex dumps, the fatal
// reports of assemblers and linkers, binary integer and string I/O, string-literal escapes,
// a quote-aware tokenizer, and the li chunk count used by reference sizing.
#ifndef KRV_OBJLIB_KRVUTIL_H
#define KRV_OBJLIB_KRVUTIL_H

#include <stdint.h>
#include <stdio.h>

// Diagnostics on standard output, printed when level <= the current level (0 at start).
void setdebuglevel(int level);
int getdebuglevel(void);
void debug(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));

// Two upper-case hex digits per byte, a space after every fourth byte, a line feed after
// every sixteenth, and one closing line feed.
void hexdump(int level, const void *data, int32_t length);

// Fatal reports: one line beginning "Error in " on standard error, then exit status 1.
// The file name is not copied and must stay valid.
void error_setfile(const char *name);
void error_setline(int line);
[[noreturn]] void linkerror(const char *message);
[[noreturn]] void asmerror(const char *message);

// Runs just before a report line is written (a full-screen program restores the terminal
// here); none by default.
void error_sethook(void (*hook)(void));
// Replaces the exit(1) that ends a report (a test harness longjmps out instead). The
// function must not return; if it does, the process exits with status 1 all the same.
// None restores the default.
void error_setexit(void (*leave)(int status));

// Integers and length-prefixed texts on stdio files; writes are not checked.
void write_int_le(uint32_t value, FILE *file);
void write_int_be(uint32_t value, FILE *file);
void write_int(uint32_t value, FILE *file, int littleendian);
void write_short_le(uint32_t value, FILE *file);
void write_short_be(uint32_t value, FILE *file);
void write_short(uint32_t value, FILE *file, int littleendian);
// One length byte and the text; a text of 256 bytes or more is a fatal report.
void write_lstr(const char *text, FILE *file);

// Readers: bytes missing at the end of the file read as 0 (callers test feof).
uint32_t read_int_le(FILE *file);
uint32_t read_int_be(FILE *file);
uint32_t read_int(FILE *file, int littleendian);
uint32_t read_short_le(FILE *file);
// Reads a length byte and that many bytes into buffer (256 bytes at least), terminates
// them, and returns the number of text bytes stored.
int read_lstr(FILE *file, char *buffer);

// The value of the run of octal digits at the start of text; its digit count through count.
int32_t tooctal(const char *text, int *count);
// Replaces the escape sequences of text in place.
void parseescapes(char *text);
// Next token of text (none: continue the previous text), cut in place; none at the end.
char *strtok_escaped(char *text);

// Opens the regular file at path for reading, without waiting on it: a named pipe or a
// device is refused. Returns the file, or none with *why "Can't open the file (REASON)" or
// "Not a regular file" (a text that lives until the next call).
FILE *open_regular(const char *path, const char **why);

// Command lines of the tools built on the library. What was wrong with the option that
// getopt_long (with a leading ':' in its option string) could not take, as its result opt:
// "-x needs a value" for ':', "unknown option '-x'" otherwise, the option as written (a long
// one up to its "="). The text lives until the next call.
const char *getopt_failure(char **argv, int opt);
// Whether the paths a and b name one file: the same text, one existing file (through a
// link or another spelling of its path), or for names not there yet, one name in one
// directory. So that no output is written over an input or over another output.
int same_file(const char *a, const char *b);
// An address of 32 bits written as in C (0x hex, 0 octal, else decimal); 0 for any other
// text, a sign included.
int parse_address(const char *text, uint32_t *address);

// li chunks, 1 to 6, that build value exactly.
int count_constantchunks(int32_t value);

#endif
