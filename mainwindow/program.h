#pragma once
// The program's parts, put together once: the device link, the main window and the update
// window, and the bridge through which the link reaches the two windows. The executable and
// the window tests build the same assembly.
#include <filesystem>
#include <memory>

#include "link/library_folder.h"
#include "mainwindow/language.h"

namespace tm84d {

class Dialogs;
class Link;
class Tfmain;
class Tfu;

class Program {
 public:
  // Creates the main window first and the update window over it; the link is set up when the
  // main window is first activated, with its library file in `library_dir`. The windows speak
  // `language`, by default the one the environment chooses.
  Program(Dialogs& dialogs, const std::filesystem::path& library_dir,
          Language language = language_of_environment());
  // The same with the running program's choice of folders (library_folder.h).
  Program(Dialogs& dialogs, const LibraryFolders& library_folders,
          Language language = language_of_environment());
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // Shows the main window, runs the message loop until it has closed and gives the program's
  // exit status: the loop's, or 1 when the link could not be set up.
  int run();

  Link& link();
  Tfmain& main_window();
  Tfu& update_window();

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

}  // namespace tm84d
