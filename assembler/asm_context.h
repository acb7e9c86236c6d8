// The state of one assembly run, shared by the stages: the sources being read, the
// macros, the names of the file, the sections being filled, and the line at hand.
#ifndef KRV_ASSEMBLER_ASM_CONTEXT_H
#define KRV_ASSEMBLER_ASM_CONTEXT_H

#include <stdint.h>
#include <stdio.h>

#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "assembler/asm.h"
#include "assembler/asm_lexer.h"
#include "assembler/asm_table.h"
#include "objlib/section.h"

// A source file: read whole, handed out line by line.
struct asm_file {
    std::string name; // the path it was opened by, as reports and the listing show it
    std::string dir;  // its directory with a trailing slash, or empty: where includes start
    std::string text;
    size_t pos = 0;   // start of the next line
    int line = 0;     // number of the line handed out last
};

struct asm_bodyline {
    std::string text;
    int line;         // in the file of the definition
};

struct asm_macro {
    std::string name;
    std::vector<std::string> params;
    std::vector<asm_bodyline> body;
    const char *file; // where it was defined
    int line;
};

// One use of a macro being assembled.
struct asm_expansion {
    const asm_macro *macro;
    std::vector<std::string> args;
    size_t next = 0;     // body line to assemble next
    std::string scope;   // "NAME@N": the scope of its local labels
    std::string context; // " (in macro NAME used at FILE, line N)", for reports
};

// A source of lines: a file or an expansion (exactly one is set).
struct asm_frame {
    asm_file *file;
    std::unique_ptr<asm_expansion> expansion;
};

enum {
    NAME_USED,     // only referred to so far
    NAME_LABEL,    // a label of this file
    NAME_CONSTANT  // a constant of this file
};

// A name of the file: labels share one space across the file's sections.
struct asm_name {
    std::string_view name; // the full name (local labels with their scope); stable
    int kind = NAME_USED;
    symbol *entry = nullptr; // the object entry of a label or constant
    int64_t value = 0;       // a constant's value
    bool global = false;     // named by .global
    bool local = false;      // a local label's full name
    const char *file = nullptr; // where defined, or where made global while undefined
    int line = 0;
};

struct asm_section {
    section *s;
    bool bss;
    std::unordered_set<uint32_t> wordconstants; // values that have a constant for .word
};

// A reference made before its name was defined: checked once the whole file is read.
struct asm_pending {
    symbol *entry;
    asm_name *name;
    const char *file;
    int line;
};

// The line being assembled.
struct asm_where {
    const char *file = nullptr;
    int line = 0;
    asm_expansion *expansion = nullptr; // the expansion it comes from, or none
    const char *text = nullptr;
    size_t length = 0;
};

struct asm_context {
    // Options.
    std::vector<std::string> includedirs;
    asm_reader reader = nullptr;
    void *readercookie = nullptr;
    FILE *listing = nullptr;
    int64_t maxbytes = -1; // bytes of data in all sections together at most
    int64_t maxlines = -1; // lines assembled at most (macro expansions included)

    // Sources.
    std::vector<std::unique_ptr<asm_file>> files; // every file read, kept for the reports
    std::vector<asm_frame> frames;
    asm_where where;
    int64_t lines = 0;
    int64_t bytes = 0;     // bytes of data (and reserved space) in all sections
    uint64_t expansions = 0;    // macro uses so far
    uint64_t expandedlines = 0; // lines of macro bodies assembled so far

    // Macros, and the definition being read.
    std::vector<std::unique_ptr<asm_macro>> macrostore;
    asm_table<asm_macro> macros;
    asm_macro *capture = nullptr;
    size_t captureframe = 0;

    // Names and sections.
    std::deque<std::string> namestore; // the text of every name; never moves
    std::deque<asm_name> namerecords;
    asm_table<asm_name> names;
    std::vector<asm_pending> pending;
    std::vector<asm_name *> globals; // made global before (or without) a definition
    std::vector<std::unique_ptr<asm_section>> sections;
    std::unordered_map<std::string, asm_section *> sectionsbyname;
    asm_section *current = nullptr;
    std::string scope;     // the last plain label: the scope of local labels
    std::string qualified; // scratch for a local label's full name
    section *first = nullptr; // the sections chained, once the run is over

    // The stages' buffers.
    asm_lexer lexer;
    asm_lexer bodylexer;   // a macro body line, lexed to find its parameters
    std::string expanded;  // a body line with its arguments in place
    std::string listnote;  // what the listing shows for a line without bytes
    const char *listedfile = nullptr;     // the file named by the listing's last == line
    const asm_section *listedsection = nullptr; // the section named last
};

#endif
