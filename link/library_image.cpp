#include "link/library_image.h"

// The build passes the path of the freshly built library; the assembler copies its bytes into
// read-only data, so the program needs no file beside it to carry the library.
#ifdef TM84D_HID_LIBRARY_PATH
#define TM84D_HID_LIBRARY_BYTES ".incbin \"" TM84D_HID_LIBRARY_PATH "\"\n"
#else
#define TM84D_HID_LIBRARY_BYTES ""
#endif

asm(".pushsection .rodata.tm84d_hid_library, \"a\"\n"
    ".balign 64\n"
    ".globl tm84d_hid_library_begin\n"
    ".hidden tm84d_hid_library_begin\n"
    "tm84d_hid_library_begin:\n"
    TM84D_HID_LIBRARY_BYTES
    ".globl tm84d_hid_library_end\n"
    ".hidden tm84d_hid_library_end\n"
    "tm84d_hid_library_end:\n"
    ".popsection\n");

extern "C" const std::uint8_t tm84d_hid_library_begin[];
extern "C" const std::uint8_t tm84d_hid_library_end[];

namespace tm84d {

std::span<const std::uint8_t> embedded_hid_library() {
  return {tm84d_hid_library_begin, tm84d_hid_library_end};
}

}  // namespace tm84d
