/*
 * Appends lines to the log through a handle that is null while no file is open, which makes write
 * and close do nothing.
 */
#include "conversation/log.h"

#include <cstdio>

#include "core/texts.h"

namespace conv {

std::string log_file_name(const core::global_var& g) {
  return g.LogFile.empty() ? g.programDir + "mervok.log" : g.LogFile;
}

void log_file::open(core::global_var& g, core::reporter& r) {
  // Opening again first releases the old handle, which the assignment below would lose.
  close();
  int err = 0;
  file_ = plat::open_append(log_file_name(g), err);
  if (!file_) {
    g.EnableLog = 0;
    core::report_text_code(r, core::TEXT_OPEN_LOG, err);
    return;
  }
  plat::local_time t = plat::now_local();
  // The log stays English whatever the language shown.
  const std::string header =
      core::english_text(core::TEXT_LOG_HEADER, t.day, t.month, t.year, t.hour, t.minute, t.second);
  plat::append_write(file_, header.data(), header.size());
}

void log_file::write(const std::string& line) {
  if (file_) plat::append_write(file_, line.data(), line.size());
}

void log_file::close() {
  if (file_) plat::close_append(file_);
  // A later close, such as the destructor's, must not release the same handle twice.
  file_ = nullptr;
}

}  // namespace conv
