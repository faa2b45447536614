#pragma once
// A write beyond the file-size limit (ulimit -f) ends a process with SIGXFSZ, leaving a half
// written file and no word of why, unless the signal is ignored: then the write fails with
// EFBIG like any other write that fails, is told naming its file, and what it began is
// removed. Each program ignores it before anything else; programs it starts inherit that.
#include <csignal>

namespace tm84d {

inline void take_file_size_limit_as_error() { std::signal(SIGXFSZ, SIG_IGN); }

}  // namespace tm84d
