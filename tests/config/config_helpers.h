// File helpers of the config tests: the shared ones and the fixtures.
#pragma once

#include <string>

#include "platform/platform.h"
#include "test_files.h"

namespace test {

inline std::string fixture(const std::string& name) {
  std::string data;
  int err = 0;
  plat::read_whole_file(std::string(MERVOK_TEST_DATA) + "/ini/" + name, data, err);
  return data;
}

}  // namespace test
