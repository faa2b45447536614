#pragma once
// A text from outside (a device's serial number, say) as one piece of a file name. Pure.
#include <cstddef>
#include <string>
#include <string_view>

namespace tm84d {

// `text` with every byte outside [A-Za-z0-9.-], and a leading ".", written as "_" and two hex
// digits, so that the result holds only [A-Za-z0-9._-], never "/", is never "." or ".." and
// two texts never give the same name. An empty text gives "_". A result longer than `limit`
// keeps its beginning and ends in "_h" and a 64-bit hash of the whole text.
std::string safe_name(std::string_view text, std::size_t limit = 120);

}  // namespace tm84d
