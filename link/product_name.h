#pragma once
// What a panel's product string says: the boot loader names itself by the model name with
// "(boot)" added. Pure, and the one place that knows the mark.
#include <string>
#include <string_view>

namespace tm84d {

struct ProductName {
  // The product string without its first "(boot)" (all of it when there is none): what a
  // package's name is compared with, character for character.
  std::string model;
  // "(boot)" starts at the second character or later; a product string that begins with it
  // is a panel running its firmware.
  bool boot_loader = false;
};

ProductName read_product(std::string_view product);

}  // namespace tm84d
