// The compiled translation tables, one per po/LANG.po (made at build time).
#pragma once

#include <cstddef>

namespace core {

struct translation {
  const char* english;
  const char* translated;
};

// One language: its entries sorted by English (as strcmp orders them).
struct language_table {
  const char* code;
  const translation* entries;
  std::size_t count;
};

// Every language built in; the list ends with a null code.
const language_table* language_tables();

}  // namespace core
