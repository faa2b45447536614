#pragma once
// What stands at a name the operator chose for a file the program writes, looked at once before
// the work that fills the file (which may take long: a panel's reply) and again when the file is
// put in place, so that nothing that came meanwhile is written through or replaced unasked.
#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <variant>

namespace tm84d {

struct ChosenName {
  std::string name;     // as the operator gave it
  std::string path;     // where the bytes go: the name, or the file a link there leads to
  bool exists = false;  // a file stands there (a regular one, but for an append); nothing does otherwise
  dev_t device = 0;
  ino_t inode = 0;
  uid_t owner = 0;
  mode_t mode = 0;        // its permissions, kept when it is replaced
  mode_t kind = S_IFREG;  // its type (S_IFMT bits)
};

struct ChosenNameRefusal {
  std::string reason;  // the system's words, or a sentence of ours
  int error = 0;       // the system's errno where it gave one
};

// A symbolic link is followed only as the kernel follows one with fs.protected_symlinks set,
// whatever the machine's setting: when it is this user's or root's or its folder owner's, or
// lies in a folder that others may not write. Only a regular file, or no file, is accepted.
std::variant<ChosenName, ChosenNameRefusal> look_at_chosen_name(const std::string& name);

// Whether `now` is what `before` found: the same file of the same owner, or nothing again.
bool same_chosen_file(const ChosenName& before, const ChosenName& now);

// Opens the chosen name for appending, making the file where none is (0644 less the umask),
// with links followed as above; what is opened is what was looked at, never something put in
// its place meanwhile. A FIFO or a device is written as well (a reader at the other end, a
// terminal), only a folder is refused. The descriptor (close-on-exec), or -1 with why in `error`.
int open_chosen_to_append(const std::string& name, std::string& error);

}  // namespace tm84d
