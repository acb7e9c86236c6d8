// Fixtures for the assembler's tests: sources assembled in process from texts held in
// memory, written as an object file and read back as the linker reads it, then linked at
// address 0 into an image.
#ifndef KRV_TESTS_ASSEMBLER_ASMTEST_H
#define KRV_TESTS_ASSEMBLER_ASMTEST_H

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

namespace asmtest {

using Bytes = std::vector<uint8_t>;
using Files = std::map<std::string, std::string>;

// The object file that krvas writes for files["main.s"] (the others can be included).
Bytes object_of(const Files &files, std::string *listing = nullptr);

// The image of one or more object files linked at 0, little-endian unless told.
Bytes link_objects(const std::vector<Bytes> &objects, int littleendian = 1,
                   std::string *map = nullptr);

// Assembles and links one source.
Bytes image_of(const std::string &source);

// Bytes of text written in hex ("c1 c2 87").
Bytes hex(const std::string &text);

} // namespace asmtest

#endif
