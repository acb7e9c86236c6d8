// Command line and map file. Names taken from the command line point into it.
#include "debugger/krvocd_mapfile.h"

#include <errno.h>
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

const char *parse_mapfile(ocd_rbuf *rbuf) {
    if (!rbuf)
        return nullptr;
    rbuf->symbols = nullptr;
    rbuf->mapfailure = nullptr;
    if (!rbuf->mapfile)
        return nullptr;
    // Only a regular file is read: a pipe would be waited on and a device read for ever.
    const char *why;
    FILE *file = open_regular(rbuf->mapfile, &why);
    if (!file) {
        bool notregular = strcmp(why, "Not a regular file") == 0;
        rbuf->mapfailure = notregular ? "Map is not a regular file" : "Can't open the map file";
        return rbuf->mapfailure;
    }
    section *symbols = section_new(nullptr, "symboltable");
    if (!symbols) {
        fclose(file);
        return nullptr;
    }
    char *line = nullptr;
    size_t capacity = 0;
    while (getline(&line, &capacity, file) >= 0)
        parse_mapline(symbols, line);
    free(line);
    fclose(file);
    rbuf->symbols = symbols;
    return nullptr;
}

static void set_port(ocd_rbuf *rbuf, const char *text) {
    char *end = nullptr;
    errno = 0;
    long port = strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || port < 1 || port > 65535)
        linkerror("Port must be a number from 1 to 65535");
    rbuf->port = (int)port;
}

// The map is read once the whole command line is known, so that -h never waits for a map
// or fails on one; with several -m the last one counts.
void parse_args(int argc, char **argv, ocd_rbuf *rbuf) {
    bool wantmap = false, wantupload = false, wantendian = false, wantport = false;
    bool readmap = false;
    for (int i = 1; i < argc; i++) {
        // The long options are whole words.
        if (strcmp(argv[i], "--help") == 0) {
            rbuf->help = 1;
            continue;
        }
        if (strcmp(argv[i], "--port") == 0) {
            wantport = true;
            continue;
        }
        if (strncmp(argv[i], "--port=", 7) == 0) {
            set_port(rbuf, argv[i] + 7);
            continue;
        }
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
            } else if (strncmp(arg, "-p", 2) == 0) {
                wantport = true;
            } else if (strncmp(arg, "-h", 2) == 0) {
                rbuf->help = 1;
            } else if (wantmap) {
                wantmap = false;
                rbuf->mapfile = arg;
                readmap = true;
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
            } else if (wantport) {
                wantport = false;
                set_port(rbuf, arg);
            }
            if (arg[0] != '-' || strlen(arg) <= 2)
                break;
            argv[i] = arg + 2;
            if (argv[i][0] == '=')
                argv[i]++;
        }
    }
    if (readmap && !rbuf->help) {
        section_delete(rbuf->symbols);
        parse_mapfile(rbuf);
    }
}
