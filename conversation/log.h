// The conversation log: every line of the message view, appended to a file.
#pragma once

#include <string>

#include "core/global_var.h"

namespace conv {

// The log file in use: LogFile, or mervok.log in the program directory.
std::string log_file_name(const core::global_var& g);

// Opens the log and writes its header; on failure switches EnableLog off and
// reports text 65 once.
void open_log(core::global_var& g);
// LINE carries its "\r\n"; written at once, errors ignored.
void write_log(const std::string& line);
void close_log();
bool log_is_open();

}  // namespace conv
