// Output of a placed link: the image and the map, and the files that hold them (written
// whole or not at all through outfile).
#include "objlib/link.h"

#include "objlib/outfile.h"

static void put_zeros(FILE *file, uint32_t count) {
    static const uint8_t zeros[CODEBUFFER_SIZE] = {0};
    while (count > 0) {
        uint32_t n = count < sizeof zeros ? count : (uint32_t)sizeof zeros;
        fwrite(zeros, 1, n, file);
        count -= n;
    }
}

// The image holds the bytes of the addresses from the first section's on. Sections
// placed by link_place follow one another, so a gap before a section is the room of a BSS
// section placed between, which the image must hold for the later bytes to land at their
// addresses.
void link_writeexe(section *sections, FILE *file, int littleendian) {
    if (!sections)
        return;
    uint32_t next = sections->address;
    for (section *s = sections; s; s = s->next) {
        if (s->flags & SECTION_BSS)
            continue;
        if (s->address > next)
            put_zeros(file, s->address - next);
        section_outputexe(s, file, littleendian);
        next = s->address + (uint32_t)s->cursor + s->refsize;
    }
}

void link_writemap(section *sections, FILE *file, int locals) {
    for (section *s = sections; s; s = s->next)
        section_writemap(s, file, locals);
}

namespace {

struct link_output {
    section *sections;
    int option; // the byte order of the image, or whether the map lists locals
};

void write_image(FILE *file, void *cookie) {
    const link_output *out = (const link_output *)cookie;
    link_writeexe(out->sections, file, out->option);
}

void write_map(FILE *file, void *cookie) {
    const link_output *out = (const link_output *)cookie;
    link_writemap(out->sections, file, out->option);
}

} // namespace

void link_writefiles(section *sections, const char *image, const char *map, int littleendian,
                     int locals) {
    link_output image_output = {sections, littleendian};
    link_output map_output = {sections, locals};
    const outfile files[2] = {{image, write_image, &image_output},
                              {map, write_map, &map_output}};
    outfile_writeall(files, map ? 2 : 1);
}

int link_files(section *sections, uint32_t start, const char *image, const char *map,
               int littleendian, int locals) {
    link_resolve(sections);
    int passes = link_place(sections, start, nullptr);
    link_writefiles(sections, image, map, littleendian, locals);
    return passes;
}
