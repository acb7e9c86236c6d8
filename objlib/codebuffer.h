// Code buffers: the fixed 4,096-byte blocks that hold a section's literal bytes. A buffer
// never grows or moves once made; a section chains them in order.
#ifndef KRV_OBJLIB_CODEBUFFER_H
#define KRV_OBJLIB_CODEBUFFER_H

#include <stdint.h>
#include <stdio.h>

enum { CODEBUFFER_SIZE = 4096 };

struct codebuffer {
    struct codebuffer *next;       // next buffer of the section's chain; not owned
    uint8_t data[CODEBUFFER_SIZE]; // the bytes, allocated with the record
    int32_t length;                // bytes of data in use, 0 to CODEBUFFER_SIZE
};

struct codebuffer *codebuffer_new(void);
void codebuffer_delete(struct codebuffer *buffer);
// Appends one byte; 0 when the buffer is full or none.
int codebuffer_put(struct codebuffer *buffer, uint8_t byte);
// Appends as many of count bytes as fit and returns that number.
int32_t codebuffer_write(struct codebuffer *buffer, const void *bytes, int32_t count);
// Replaces the contents with count bytes (at most CODEBUFFER_SIZE) read from file.
void codebuffer_loadchunk(struct codebuffer *buffer, int32_t count, FILE *file);
void codebuffer_output(const struct codebuffer *buffer, FILE *file);
void codebuffer_dump(const struct codebuffer *buffer);

#endif
