#pragma once
// Words of a command the tool suggests, quoted so that pasting the command into a shell runs
// exactly that command. Pure.
#include <string>
#include <string_view>

namespace tm84d::cli {

// `word` as is when it holds only characters no shell treats specially; otherwise in single
// quotes (a quote inside as '\''). A word with control characters or bytes that are not UTF-8
// is written as $'...' with \xHH escapes (bash, zsh, ksh), so that nothing raw reaches the
// terminal and the shell still gets the very bytes.
std::string shell_word(std::string_view word);

}  // namespace tm84d::cli
