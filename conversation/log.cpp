#include "conversation/log.h"

#include <cstdio>

#include "core/texts.h"
#include "platform/platform.h"

namespace conv {

namespace {
plat::append_file* log_file = nullptr;
}

std::string log_file_name(const core::global_var& g) {
  return g.LogFile.empty() ? g.programDir + "mervok.log" : g.LogFile;
}

void open_log(core::global_var& g) {
  close_log();
  int err = 0;
  log_file = plat::open_append(log_file_name(g), err);
  if (!log_file) {
    g.EnableLog = 0;
    core::report_text_code(65, err);
    return;
  }
  plat::local_time t = plat::now_local();
  char header[128];
  int n = std::snprintf(header, sizeof header, core::text_of(75).c_str(), t.day, t.month, t.year,
                        t.hour, t.minute, t.second);
  plat::append_write(log_file, header, static_cast<std::size_t>(n));
}

void write_log(const std::string& line) {
  if (log_file) plat::append_write(log_file, line.data(), line.size());
}

void close_log() {
  if (log_file) plat::close_append(log_file);
  log_file = nullptr;
}

bool log_is_open() { return log_file != nullptr; }

}  // namespace conv
