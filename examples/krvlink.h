// A small link driver over the object library, used by the examples and the tests: binds
// references by name, relaxes and places a list of sections, and writes the executable
// image and the map file. Sections are chained through their next field.
#ifndef KRV_EXAMPLES_KRVLINK_H
#define KRV_EXAMPLES_KRVLINK_H

#include <stdint.h>
#include <stdio.h>

#include "objlib/section.h"

// Sets the target of every reference: a defined symbol of the reference's own section
// first, else a defined global symbol of another section. A name found nowhere is a fatal
// report ("Undefined symbol NAME").
void link_resolve(struct section *sections);

// Alternates one sizing pass over all sections with one assignment pass, placing the
// sections one after another from start, until no reference grows. Returns the number of
// passes; the first address after the last section goes to *end when end is given.
int link_place(struct section *sections, uint32_t start, uint32_t *end);

// Appends every section's part of the image, and its map block, in list order.
void link_writeexe(struct section *sections, FILE *file, int littleendian);
void link_writemap(struct section *sections, FILE *file, int locals);

// All of it: resolve, place from start, and write the image and (when named) the map.
// Returns the number of passes; a file that cannot be written is a fatal report.
int link_files(struct section *sections, uint32_t start, const char *image, const char *map,
               int littleendian, int locals);

#endif
