// Object files: the header and the section records, written and read as one file.
#include "objlib/objfile.h"

#include <string.h>

#include "objlib/krvutil.h"

const char OBJFILE_NOT_OBJECT[] = "Not a Korvane object file";
const char OBJFILE_BAD_VERSION[] = "Unsupported object file version";
const char OBJFILE_BAD_RECORD[] = "Malformed section record";
const char OBJFILE_TRAILING[] = "Bytes after the last section record";

void objfile_write(section *first, FILE *file) {
    uint32_t count = 0;
    for (section *s = first; s; s = s->next)
        count++;
    fwrite(OBJFILE_MAGIC, 1, 4, file);
    write_int_le(OBJFILE_VERSION, file);
    write_int_le(count, file);
    for (section *s = first; s; s = s->next)
        section_outputobj(s, file);
}

void objfile_free(section *first) {
    while (first) {
        section *next = first->next;
        section_delete(first);
        first = next;
    }
}

static section *refuse(section *first, const char **why, const char *text) {
    objfile_free(first);
    if (why)
        *why = text;
    return nullptr;
}

// The count is not trusted for an allocation: each record is read only once the one before
// it has been, so a count larger than the file holds ends at the first missing record.
section *objfile_read(void *objectfile, FILE *file, const char **why) {
    if (why)
        *why = nullptr;
    if (!file)
        return refuse(nullptr, why, OBJFILE_NOT_OBJECT);
    char magic[4];
    if (fread(magic, 1, 4, file) != 4 || memcmp(magic, OBJFILE_MAGIC, 4) != 0)
        return refuse(nullptr, why, OBJFILE_NOT_OBJECT);
    uint32_t version = read_int_le(file);
    uint32_t count = read_int_le(file);
    if (feof(file) || ferror(file))
        return refuse(nullptr, why, OBJFILE_NOT_OBJECT);
    if (version != OBJFILE_VERSION)
        return refuse(nullptr, why, OBJFILE_BAD_VERSION);
    section *first = nullptr;
    section *last = nullptr;
    for (uint32_t i = 0; i < count; i++) {
        section *s = section_inputobj(objectfile, file);
        if (!s)
            return refuse(first, why, OBJFILE_BAD_RECORD);
        s->next = nullptr;
        if (last)
            last->next = s;
        else
            first = s;
        last = s;
    }
    if (fgetc(file) != EOF)
        return refuse(first, why, OBJFILE_TRAILING);
    return first;
}
