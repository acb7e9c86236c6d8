// Command line and map file. Names taken from the command line point into it.
#include "debugger/krvocd_mapfile.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "debugger/krvocd_rbuf.h"
#include "objlib/krvutil.h"
#include "objlib/section.h"
#include "objlib/symbol.h"

// Adds the symbol of one map line to the section. Section lines, lines that end after
// the number and lines that name no symbol add nothing.
static void parse_mapline(section *symbols, char *line) {
    char *end = nullptr;
    uint32_t value = (uint32_t)strtoul(line, &end, 0);
    if (end == line)
        linkerror("Invalid constant value");
    if (end[0] == '\0' || end[1] != ' ')
        return;
    char *name = strtok_escaped(end);
    if (!name)
        return;
    symbol *sym = symbol_new(name, (int32_t)value, 0);
    if (!sym)
        return;
    if (name[0] == '_')
        sym->flags = SYMBOL_GLOBAL;
    section_addsymbol(symbols, sym);
}

void parse_mapfile(ocd_rbuf *rbuf) {
    if (!rbuf)
        return;
    rbuf->symbols = nullptr;
    if (!rbuf->mapfile)
        return;
    FILE *file = fopen(rbuf->mapfile, "r");
    if (!file)
        return;
    section *symbols = section_new(nullptr, "symboltable");
    if (!symbols) {
        fclose(file);
        return;
    }
    char *line = nullptr;
    size_t capacity = 0;
    while (getline(&line, &capacity, file) >= 0)
        parse_mapline(symbols, line);
    free(line);
    fclose(file);
    rbuf->symbols = symbols;
}

void parse_args(int argc, char **argv, ocd_rbuf *rbuf) {
    bool wantmap = false, wantupload = false, wantendian = false;
    for (int i = 1; i < argc; i++) {
        // An argument longer than its option is examined again without the option's two
        // characters (and an "=" after them): -mfile, -m=file and -elittle.
        for (;;) {
            char *arg = argv[i];
            if (strncmp(arg, "-m", 2) == 0) {
                wantmap = true;
            } else if (strncmp(arg, "-u", 2) == 0) {
                wantupload = true;
            } else if (strncmp(arg, "-e", 2) == 0) {
                wantendian = true;
            } else if (wantmap) {
                wantmap = false;
                // A second map replaces the first, which is freed.
                section_delete(rbuf->symbols);
                rbuf->symbols = nullptr;
                rbuf->mapfile = arg;
                parse_mapfile(rbuf);
            } else if (wantupload) {
                wantupload = false;
                rbuf->uploadfile = arg;
            } else if (wantendian) {
                wantendian = false;
                if (arg[0] == 'l')
                    rbuf->endian = 1;
                else if (arg[0] == 'b')
                    rbuf->endian = 0;
                else
                    linkerror("Endian flag must be \"little\" or \"big\"\n");
            }
            if (arg[0] != '-' || strlen(arg) <= 2)
                break;
            argv[i] = arg + 2;
            if (argv[i][0] == '=')
                argv[i]++;
        }
    }
}
