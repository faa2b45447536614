// Writes the bash completion of tm84d-cli to standard output; the build runs it.
#include <iostream>

#include "cli/completion.h"

int main() {
  std::cout << tm84d::cli::bash_completion();
  return std::cout.flush() ? 0 : 1;
}
