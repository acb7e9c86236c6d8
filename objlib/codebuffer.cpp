// Code buffers: fixed blocks of literal bytes, filled by appending or by one chunk load.
#include "objlib/codebuffer.h"

#include <stdlib.h>
#include <string.h>

#include "objlib/krvutil.h"

// The block is part of the record, so one allocation either gives both or fails.
codebuffer *codebuffer_new(void) {
    codebuffer *buffer = (codebuffer *)malloc(sizeof(codebuffer));
    if (!buffer)
        return nullptr;
    buffer->next = nullptr;
    buffer->length = 0;
    return buffer;
}

void codebuffer_delete(codebuffer *buffer) {
    free(buffer);
}

int codebuffer_put(codebuffer *buffer, uint8_t byte) {
    if (!buffer || buffer->length >= CODEBUFFER_SIZE)
        return 0;
    buffer->data[buffer->length++] = byte;
    return 1;
}

int32_t codebuffer_write(codebuffer *buffer, const void *bytes, int32_t count) {
    if (!buffer || count <= 0)
        return 0;
    int32_t room = CODEBUFFER_SIZE - buffer->length;
    int32_t n = count < room ? count : room;
    memcpy(buffer->data + buffer->length, bytes, (size_t)n);
    buffer->length += n;
    return n;
}

// Bytes the file lacks are left 0; the count is held to the block's size.
void codebuffer_loadchunk(codebuffer *buffer, int32_t count, FILE *file) {
    if (!buffer)
        return;
    if (count < 0)
        count = 0;
    if (count > CODEBUFFER_SIZE)
        count = CODEBUFFER_SIZE;
    size_t got = fread(buffer->data, 1, (size_t)count, file);
    memset(buffer->data + got, 0, (size_t)count - got);
    buffer->length = count;
}

void codebuffer_output(const codebuffer *buffer, FILE *file) {
    if (!buffer)
        return;
    fwrite(buffer->data, 1, (size_t)buffer->length, file);
}

void codebuffer_dump(const codebuffer *buffer) {
    if (!buffer)
        return;
    hexdump(1, buffer->data, buffer->length);
}
