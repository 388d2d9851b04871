// The conversation log: every line of the message view, appended to a file.
#pragma once

#include <string>

#include "core/desktop.h"
#include "core/global_var.h"
#include "platform/platform.h"

namespace conv {

// The log file in use: LogFile, or mervok.log in the program directory.
std::string log_file_name(const core::global_var& g);

class log_file {
 public:
  log_file() = default;
  ~log_file() { close(); }
  log_file(const log_file&) = delete;
  log_file& operator=(const log_file&) = delete;

  // Opens the log and writes its header; on failure switches EnableLog off
  // and reports text 65 once.
  void open(core::global_var& g, core::reporter& r);
  // LINE carries its "\r\n"; written at once, errors ignored.
  void write(const std::string& line);
  void close();
  bool is_open() const { return file_ != nullptr; }

 private:
  plat::append_file* file_ = nullptr;
};

}  // namespace conv
