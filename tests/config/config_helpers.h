// File helpers of the config tests: the shared ones, the fixtures, and a
// reporter that records the boxes.
#pragma once

#include <string>
#include <vector>

#include "config/settings.h"
#include "core/desktop.h"
#include "platform/platform.h"
#include "test_files.h"

namespace test {

inline std::string fixture(const std::string& name) {
  std::string data;
  int err = 0;
  plat::read_whole_file(std::string(MERVOK_TEST_DATA) + "/ini/" + name, data, err);
  return data;
}

struct recorded_box {
  std::string text, caption;
  core::box_buttons buttons;
  core::box_icon icon;
};

class report_log : public core::reporter {
 public:
  int message_box(const std::string& text, const std::string& caption, core::box_buttons b,
                  core::box_icon i) override {
    boxes.push_back({text, caption, b, i});
    return core::BOX_OK;
  }
  std::vector<recorded_box> boxes;
};

// A settings file given by the -f option, as the programs get it.
inline config::settings_file file_at(const std::string& path) {
  const char* args[] = {"mervok", "-f", path.c_str()};
  config::settings_file f;
  f.parse_command_line(3, args);
  return f;
}

}  // namespace test
