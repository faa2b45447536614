#pragma once
// What the program says of itself on standard error and in its boxes, each message wholly in
// the windows' language: where the library file went and why, why the link could not be set
// up, a panel it may not open or that another process holds, and the system's errors in words of that language.
#include <QString>
#include <string>

#include "link/library_folder.h"
#include "link/link_ui.h"
#include "mainwindow/language.h"

namespace tm84d {

// The system's words for an errno.
QString system_error_text(int error);

// One line on the panel at `node` that the scan could not open for reading and writing: when
// `error` says that the user may not (is_permission_error), the access rule's remedy in
// `language`, otherwise the error.
QString no_access_text(const std::string& node, int error, Language language);

// The panel is held by another process of this program (or its lock cannot be taken): who,
// and that the window takes the panel once it is free.
QString panel_held_text(const PanelHolder& holder);

// Where the library file went and why the folders before it did not serve; empty when nothing
// is worth telling (worth_telling).
QString library_note(const LibraryPlacement& placement);

// Why the link could not be set up: why no folder took the library file, or, with a folder,
// what went wrong with the library itself (`link_error`, the link's own words, as data).
QString set_up_failure(const LibraryPlacement& placement, const std::string& link_error);

}  // namespace tm84d
