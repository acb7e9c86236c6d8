// Links the greeting program into an image and a map file: hello IMAGE MAP.
#include <stdio.h>

#include "examples/greeting.h"
#include "objlib/link.h"

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s IMAGE MAP\n", argv[0]);
        return 1;
    }
    section *sections = greeting_sections("Hello from Korvane!");
    link_files(sections, 0, argv[1], argv[2], 1, 1);
    for (section *s = sections; s;) {
        section *next = s->next;
        section_delete(s);
        s = next;
    }
    return 0;
}
