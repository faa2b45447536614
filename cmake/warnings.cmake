# Applied to every target of the project through tm84d_warnings.
add_library(tm84d_warnings INTERFACE)
target_compile_options(tm84d_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
  -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Woverloaded-virtual
  $<$<BOOL:${TM84D_WERROR}>:-Werror>)
