// Fuzz harness of the object library's text routines on arbitrary texts: tooctal,
// parseescapes, and strtok_escaped with each token's escapes resolved as a caller of
// string literals does. The input up to its first zero byte is the text.
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "objlib/krvutil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Each routine gets its own copy with nothing after the terminator, so that a read past
    // the text's end is a read outside the buffer.
    std::string text((const char *)data, strnlen((const char *)data, size));
    const size_t n = text.size();

    int count = -1;
    tooctal(text.c_str(), &count);
    FUZZ_CHECK((size_t)count == strspn(text.c_str(), "01234567"));
    FUZZ_CHECK(tooctal(text.c_str(), nullptr) == tooctal(text.c_str(), &count));

    std::vector<char> esc(text.begin(), text.end());
    esc.push_back('\0');
    parseescapes(esc.data());
    // Escapes only ever shorten the text, and a text without a backslash stays as it is.
    FUZZ_CHECK(strlen(esc.data()) <= n);
    if (text.find('\\') == std::string::npos)
        FUZZ_CHECK(strcmp(esc.data(), text.c_str()) == 0);

    std::vector<char> tok(text.begin(), text.end());
    tok.push_back('\0');
    char *const first = tok.data();
    char *const last = first + n; // the terminator
    const char *previous_end = first;
    size_t tokens = 0;
    for (char *t = strtok_escaped(first); t; t = strtok_escaped(nullptr)) {
        // Tokens come in order, each inside the text and ended inside it, and there are
        // never more of them than characters and terminator.
        FUZZ_CHECK(t >= previous_end && t <= last);
        size_t len = strlen(t);
        FUZZ_CHECK(t + len <= last);
        previous_end = t + len;
        FUZZ_CHECK(++tokens <= n + 1);
        parseescapes(t);
        FUZZ_CHECK(strlen(t) <= len);
    }
    FUZZ_CHECK(strtok_escaped(nullptr) == nullptr);
    return 0;
}
