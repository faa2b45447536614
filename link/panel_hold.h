#pragma once
// One owner per panel among the processes of this program, whoever runs them: a lock file per
// panel in a folder the users of panels share, locked (flock) for as long as the process works
// with the panel. The kernel drops the lock when the process ends, however it ends, and names
// the process that holds it. Why this way: docs/link.md, "One owner per panel".
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/unique_fd.h"
#include "link/link_ui.h"

namespace tm84d {

// The line a holder writes into its lock file for a person who looks; the program never reads
// it back.
std::string holder_line(const PanelHolder& holder);

// The process that holds a flock on the file with these numbers, from the text of the kernel's
// /proc/locks (pure); 0 when none does.
long flock_holder_in(std::string_view locks, unsigned major_number, unsigned minor_number, unsigned long inode);

// "tm84d-cli (process 1234, user anna)", or "another process of this program".
std::string holder_text(const PanelHolder& holder);

// The folder for lock files: /run/tm84d, which the package makes for the users of panels only,
// else the folder every user shares, /run/lock, else /tmp.
std::filesystem::path lock_folder();

// The lock file's name for a panel's key: "tm84d-", the key made safe, ".lock".
std::string lock_file_name(std::string_view key);

class PanelHold {
 public:
  explicit PanelHold(std::filesystem::path folder = lock_folder());
  ~PanelHold();
  PanelHold(const PanelHold&) = delete;
  PanelHold& operator=(const PanelHold&) = delete;

  // Takes the panel known by `key` for this process and gives up the one held before, if that
  // is another. Nothing when it is held now (also when it was already); otherwise who holds
  // it, or the problem that keeps the lock from being taken (the panel must then not be used).
  std::optional<PanelHolder> take(const std::string& key);
  // Gives up the panel held, if any.
  void release();
  // The key of the panel held; empty when none is.
  const std::string& key() const { return key_; }

 private:
  struct Held {
    Held(int folder_fd, int lock_fd, std::string file) : folder(folder_fd), lock(lock_fd), name(std::move(file)) {}
    UniqueFd folder;  // the lock file is removed through it when the panel is given up
    UniqueFd lock;
    std::string name;
  };
  const std::filesystem::path folder_;
  std::optional<Held> held_;
  std::string key_;
};

}  // namespace tm84d
