// The assembler's error reports, from the built krvas: each error with its line and its
// message, exit status 1, and no object file (nor any temporary file) left behind.
#include <dirent.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "tests/support/support.h"

namespace {

// Runs the built assembler on small sources and compares its whole error output, its exit status
// and the files in the directory with what is expected. A table of cases feeds one parameterized
// test, which writes the source, and an include file where the case has one, into a temporary
// directory, notes the file names, runs the program and looks at the names again. A separate test
// builds deeply nested expressions in memory, since they are too long to write out, and includes
// one that must be accepted.
const std::string krvas = KRVAS_BIN;

// Returns the names as a set, so that two snapshots compare equal whatever order readdir yields
// the entries in. Names that start with a dot are left out: that drops the . and .. entries, and a
// hidden file too.
std::set<std::string> files_in(const std::string &dir) {
    std::set<std::string> names;
    DIR *d = opendir(dir.c_str());
    // The entry that readdir returns may be overwritten by the next call, so each name is copied
    // into the set before the loop goes on.
    while (struct dirent *e = readdir(d))
        if (e->d_name[0] != '.')
            names.insert(e->d_name);
    closedir(d);
    return names;
}

// One row of the table: a source, and the single error report it must produce.
struct Case {
    // Becomes the last part of the test's name, so it must be unique in the table and made of
    // letters, digits and underscores only, as GoogleTest requires.
    const char *name;
    // Turned into a std::string from a C string, so the text ends at its first zero byte.
    const char *source;
    int line;
    // Only the part after the line number and the dash; the test adds the prefix and the final
    // newline.
    const char *message;
    const char *include; // the text of inc.s, when the source includes it
};

// MAIN in a message stands for the source's path.
std::string with_main(std::string text, const std::string &main) {
    // Each search starts again from the beginning, so every MAIN in the text is replaced. The loop
    // ends when none is left, which relies on the path not containing that word itself.
    for (size_t at; (at = text.find("MAIN")) != std::string::npos;)
        text.replace(at, 4, main);
    return text;
}

// Names the case in the test log, instead of a dump of its bytes.
void PrintTo(const Case &c, std::ostream *os) {
    *os << c.name;
}

// The fixture has no state of its own; it only carries the Case that GetParam returns.
class Errors : public testing::TestWithParam<Case> {};

// Runs once for each row of the table, each time in its own temporary directory, so no case sees
// the files of another.
TEST_P(Errors, Report) {
    const Case &c = GetParam();
    krvtest::TempDir dir;
    std::string source = dir.file("main.s", std::string(c.source));
    // A null include means that no inc.s is written, which differs from an empty one.
    if (c.include)
        dir.file("inc.s", std::string(c.include));
    // Must come after the inputs are written and before krvas runs. Taken earlier, it would lack
    // main.s, and the last comparison would fail for every case.
    std::set<std::string> before = files_in(dir.path());
    // No -o is given, so an object would go beside the source, inside the directory being watched.
    krvtest::Result r = krvtest::run(krvas, {source});
    std::string file = c.include && c.line < 0 ? dir.path() + "/inc.s" : source;
    int line = c.line < 0 ? -c.line : c.line;
    EXPECT_EQ(r.err, "Error in " + file + ", line " + std::to_string(line) + " - " +
                         with_main(c.message, source) + "\n")
        << c.source;
    EXPECT_EQ(r.status, 1);
    // Equality works both ways: it catches a file left behind and also an input that was removed.
    EXPECT_EQ(files_in(dir.path()), before);
}

// A negative line is a line of inc.s.
const Case cases[] = {
    // Instructions and operands.
    {"unknown_instruction", "nop", 1, "Unknown instruction nop", nullptr},
    {"unknown_register", "\nadd r8", 2,
     "Unknown operand r8 for add (one of r0, r1, r2, r3, r4, r5, r6, r7)", nullptr},
    {"unknown_condition", "cond eq", 1,
     "Unknown operand eq for cond (one of NEX, SGT, EQ, GE, SLT, NEQ, LE, EX)", nullptr},
    {"unknown_operand_of_mul", "mul mul", 1,
     "Unknown operand mul for mul (one of r0, r1, r2, r3, r4, r5, r6)", nullptr},
    {"missing_operand", "ldinc", 1,
     "ldinc needs an operand (one of r0, r1, r2, r3, r4, r5, r6, r7)", nullptr},
    {"operand_of_fixed_form", "byt r1", 1, "Expected the end of the line after byt, found r1",
     nullptr},
    {"text_after_values", ".byte 1, 2 \"x\"", 1,
     "Expected the end of the line after the values, found a text", nullptr},
    {"fixed_form_byte", "mul r7", 1, "mul r7 is not an instruction: its byte 0x97 is byt",
     nullptr},
    {"sig_byte", "cmp r7", 1, "cmp r7 is not an instruction: its byte 0xaf is sig", nullptr},
    {"chunk_range", "li 64", 1, "Value 64 out of range for an li chunk (-32 to 63)", nullptr},
    {"not_a_statement", "5", 1,
     "Expected a label, an instruction or a directive, found the number 5", nullptr},

    // Values.
    {"byte_range", ".byte 1, 256", 1, "Value 256 out of range for .byte (-128 to 255)", nullptr},
    {"half_range", ".half -32769", 1, "Value -32769 out of range for .half (-32768 to 65535)",
     nullptr},
    {"ldi_range", "ldi 1<<32", 1,
     "Value 4294967296 out of range for ldi (-2147483648 to 4294967295)", nullptr},
    {"number_too_large", "ldi 0x100000000", 1, "Number 0x100000000 does not fit in 32 bits",
     nullptr},
    {"bad_number", "ldi 12ab", 1, "Bad number 12ab", nullptr},
    {"hex_without_digits", "ldi 0x", 1, "Bad number 0x", nullptr},
    {"undefined_constant", ".space N", 1, "Undefined constant N", nullptr},
    {"label_for_constant", "x:\n.byte x", 2, "x is a label, and .byte needs a constant", nullptr},
    {"two_labels", "ldi a+b", 1, "a + b: only one label can be in a value", nullptr},
    {"label_arithmetic", "ldi a*2", 1,
     "a has no value until the link: * can't be applied to it (only a label plus or minus a "
     "number can be used)",
     nullptr},
    {"division_by_zero", "ldi 1/(2-2)", 1, "Division by zero", nullptr},
    {"shift_count", "ldi 1<<64", 1, "Shift count 64 out of range (0 to 63)", nullptr},
    {"unclosed_parenthesis", "ldi (1+2", 1, "Expected ) to close the (, found the end of the line",
     nullptr},
    {"missing_value", ".byte 1,,2", 1, "Expected a value, found ,", nullptr},
    {"empty_list", ".word", 1, ".word needs at least one value", nullptr},
    {"unclosed_text", ".ascii \"abc", 1, "Text \"abc has no closing quote", nullptr},
    {"long_character", "ldi 'ab'", 1, "Character constant 'ab' is not one character", nullptr},
    {"bad_character", "ldi 1 # 2", 1, "Unexpected character #", nullptr},
    {"zero_byte", "ldi 1\n\x01", 2, "Unexpected character \\x01", nullptr},
    {"long_name", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
                  "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
                  "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
                  "aaaaaaaaaaaaaaaa:",
     1,
     "Name aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa... is 256 "
     "characters long (at most 255)",
     nullptr},

    // Names and their definitions.
    {"label_twice", "x:\n\nx:", 3, "x is already defined as a label at MAIN, line 1", nullptr},
    {"constant_twice", "K = 1\nK = 2", 2, "K is already defined as a constant at MAIN, line 1",
     nullptr},
    {"global_never_defined", "ldi 1\n.global g, h\nh:", 2, "Global symbol g is never defined",
     nullptr},
    {"global_local_label", ".global .x", 1, "Local label .x can't be global", nullptr},
    {"local_label_undefined", "a:\nbr .x\n", 2, "Local label a.x is never defined", nullptr},
    {"local_label_without_name", "br .", 1, "A local label needs a name after its dot", nullptr},
    {"constant_offset_before_definition", "ldi K+1\nK = 5", 1,
     "Constant K is used with an offset before its definition at MAIN, line 2; define it first",
     nullptr},
    {"branch_to_later_constant", "br K\nK = 5", 1,
     "K is a constant (defined at MAIN, line 2), not a label", nullptr},
    {"branch_to_number", "K = 5\nbr K", 2, "br needs a label, not the number 5", nullptr},

    // Directives and sections.
    {"unknown_directive", ".org 0", 1, "Unknown directive .org", nullptr},
    {"alignment_not_power", ".align 3", 1, "Alignment 3 is not a power of two", nullptr},
    {"alignment_range", ".align 131072", 1, "Value 131072 out of range for .align (1 to 65536)",
     nullptr},
    {"bytes_in_bss", ".bss b\n.byte 1", 2, "Section b is a BSS section: it holds no bytes",
     nullptr},
    {"code_in_bss", ".bss b\nldi x", 2, "Section b is a BSS section: it holds no code", nullptr},
    {"fill_in_bss", ".bss b\n.space 4, 1", 2, "Space in a BSS section has no fill", nullptr},
    {"section_kind", ".section b\n.bss b", 2, "Section b was opened as a code and data section",
     nullptr},
    {"section_line_break", ".section \"a\\nb\"", 1,
     "A section name has 1 to 255 characters and no control character", nullptr},
    {"section_empty", ".bss \"\"", 1,
     "A section name has 1 to 255 characters and no control character", nullptr},
    {"include_missing", "\n.include \"missing.s\"", 2, "Can't open include file missing.s",
     nullptr},
    {"error_in_include", "ldi 1\n.include \"inc.s\"", -2, "Unknown instruction bad",
     "ldi 2\nbad\n"},
    {"include_itself", ".include \"inc.s\"", -1,
     "Includes nested more than 32 deep (does inc.s include itself?)", ".include \"inc.s\"\n"},

    // Macros: errors in a body name the use.
    {"macro_arguments", ".macro m a\nadd a\n.endm\nm r1, r2", 4, "Macro m takes 1 argument, not 2",
     nullptr},
    {"error_in_macro", ".macro m reg\nadd reg\n.endm\n\nm r9", 2,
     "Unknown operand r9 for add (one of r0, r1, r2, r3, r4, r5, r6, r7) (in macro m used at "
     "MAIN, line 5)",
     nullptr},
    {"macro_unclosed", "ldi 1\n.macro m\nadd r1\n", 2, "Macro m has no .endm", nullptr},
    {"macro_unclosed_in_include", ".include \"inc.s\"\n.endm", -1, "Macro m has no .endm",
     ".macro m\n"},
    {"endm_alone", ".endm", 1, ".endm without a .macro", nullptr},
    {"macro_keyword", ".macro add\n.endm", 1, "add is an instruction name; a macro can't take it",
     nullptr},
    {"macro_twice", ".macro m\n.endm\n.macro m\n.endm", 3,
     "Macro m is already defined at MAIN, line 1", nullptr},
    {"macro_in_macro", ".macro m\n.macro n\n.endm", 2,
     "A macro can't be defined inside a macro (m has no .endm yet)", nullptr},
    {"macro_argument_growth", ".macro m a\nm a a\n.endm\nm x", 2,
     "A line of macro m grows beyond 65536 characters with its arguments (in macro m used at "
     "MAIN, line 2)",
     nullptr},
    {"macro_uses_itself", ".macro m\nm\n.endm\nm", 2,
     "Macros nested more than 64 deep (does m use itself?) (in macro m used at MAIN, line 2)",
     nullptr},
};

// Adds a prefix to the test names, as in Source/Errors.Report/bad_number, so a single row can be
// chosen with a filter.
INSTANTIATE_TEST_SUITE_P(Source, Errors, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<Case> &param) {
                             return std::string(param.param.name);
                         });

// Nesting deep enough to exhaust the stack is refused: parentheses, unary operators and
// both mixed, far past the limit and just past it; 255 parentheses still assemble.
TEST(Errors, DeepNesting) {
    krvtest::TempDir dir;
    const std::string refused = " - Expression nested more than 256 deep\n";
    // The last two rows pin the limit: 256 parentheses are refused and 255 accepted, which fits
    // the whole expression counting as one level. The third row never closes its parentheses, yet
    // expects the nesting error, so the limit must be reported before the end of the line is
    // reached.
    struct {
        std::string value;
        // Null means that the value must assemble without an error.
        const char *error;
    } deep[] = {
        {std::string(100000, '(') + "1" + std::string(100000, ')'), refused.c_str()},
        {std::string(1000000, '~') + "1", refused.c_str()},
        {std::string(50000, '-') + std::string(50000, '(') + "1", refused.c_str()},
        {std::string(256, '(') + "1" + std::string(256, ')'), refused.c_str()},
        {std::string(255, '(') + "1" + std::string(255, ')'), nullptr},
    };
    for (const auto &c : deep) {
        std::string source = dir.file("deep.s", "ldi " + c.value + "\n");
        krvtest::Result r = krvtest::run(krvas, {source});
        if (c.error) {
            // Comparing the whole output also shows that the refusal is reported once, not again
            // for each level being left.
            EXPECT_EQ(r.err, "Error in " + source + ", line 1" + c.error);
            EXPECT_EQ(r.status, 1);
        } else {
            // An accepted source must leave the error output empty, so even a warning would fail
            // here.
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(r.status, 0);
        }
    }
}

} // namespace
