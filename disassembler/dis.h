// The disassembler krvdis as a library: a program image becomes assembler source that
// krvas assembles, and the linker links, back into the very same bytes. Every byte is
// shown as the instruction it is; an li chain is written as ldi when ldi would give its
// bytes back, else one li per byte. Labels come from a linker map.
#ifndef KRV_DISASSEMBLER_DIS_H
#define KRV_DISASSEMBLER_DIS_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

// One line of a map file: a symbol, or a section (shown as a comment).
struct dis_mapline {
    uint32_t address;
    std::string name;
    bool section;
};

// Reads the lines of a map file. Blank lines are passed over; false (with the number of
// the line) at a line that is neither a symbol nor a section line.
bool dis_readmap(FILE *file, std::vector<dis_mapline> *lines, int *badline);

// Writes the source of size bytes of image placed at start. title names the image in the
// first comment line.
void dis_image(const uint8_t *image, size_t size, uint32_t start,
               const std::vector<dis_mapline> &map, const char *title, FILE *out);

// True when name can stand as a label in the source: a plain name of the assembler.
bool dis_validname(const std::string &name);

#endif
