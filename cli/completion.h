#pragma once
// The bash completion of tm84d-cli, made from the tool's own tables: the commands and their
// options from the command line's, the names and values of `set` from the settings fields.
// Pure; the build writes it to a file with tm84d-cli-completion.
#include <string>
#include <vector>

namespace tm84d::cli {

// Every name `set` is offered, with its values: plain words the shell needs no quotes for.
struct CompletedField {
  std::string name;                 // "key1.otype", "brg", "key1.cap0"
  std::vector<std::string> values;  // empty for a caption
};
std::vector<CompletedField> completed_fields();

// The whole script.
std::string bash_completion();

}  // namespace tm84d::cli
