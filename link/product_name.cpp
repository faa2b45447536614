/*
 * Splits a product string into the model name and the boot loader mark.
 */
#include "link/product_name.h"

namespace tm84d {

ProductName read_product(std::string_view product) {
  static constexpr std::string_view mark = "(boot)";
  ProductName name{std::string(product), false};
  const std::size_t at = product.find(mark);
  if (at == std::string_view::npos) return name;
  // Only the mark itself goes: "X (boot)" leaves "X " with its space.
  name.model.erase(at, mark.size());
  name.boot_loader = at >= 1;
  return name;
}

}  // namespace tm84d
