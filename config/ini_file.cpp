/*
 * Reads an INI file into a list of classified lines, answers lookups from that list and joins it
 * back into text when something was changed. Construction loads the lines; strings, integers,
 * booleans and bytes are then read through find and stored through WriteString, and Flush, also
 * run by the destructor, replaces the file. One section at a time is indexed by line position, so
 * code that removes or moves lines must adjust or invalidate that index.
 */
#include "config/ini_file.h"

#include "core/texts.h"
#include "core/translate.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>

#include "platform/platform.h"

namespace config {

namespace {

// The text names the file and why: a user must know which file to mend.
std::string open_failure(const std::string& path, plat::read_result why, int err) {
  std::string reason;
  switch (why) {
    case plat::read_result::is_directory: reason = core::tr("it is a directory"); break;
    case plat::read_result::not_regular: reason = core::tr("it is not a regular file"); break;
    case plat::read_result::too_large:
      reason = core::tr("it is too large for a settings file");
      break;
    // Only this branch uses err; the reasons above come from the kind or size of the file.
    default:
      reason =
          core::fill_text(core::tr("%s (error %s)"), plat::error_text(err), std::to_string(err));
      break;
  }
  return core::fill_text(core::tr("Could not open ini file %s: %s"), path, reason);
}
const char add_error[] = "sl->Add() error!";

// Blanks, tabs and control characters; bytes of 128 and above are text.
bool is_trimmed(char c) { return static_cast<unsigned char>(c) <= 32; }

// A line of blanks alone shrinks to an empty string, and the CR of a CR LF ending goes too, since
// it counts as a control character.
std::string trim(const char* begin, const char* end) {
  while (begin < end && is_trimmed(*begin)) ++begin;
  while (end > begin && is_trimmed(end[-1])) --end;
  return std::string(begin, end);
}

// strtol as the 32-bit program had it: long is 32 bits there, so values out
// of range saturate at the int limits.
int to_int(const std::string& text, int base) {
  // Parsing stops at the first character that is no digit: "12abc" gives 12, and text without
  // digits gives 0. In decimal, "3000000000" ends up as 2147483647.
  long v = std::strtol(text.c_str(), nullptr, base);
  return static_cast<int>(std::max<long>(INT32_MIN, std::min<long>(INT32_MAX, v)));
}

// Expects a trimmed line. The order of the tests matters: "#a=b" is a comment and "[a=b]" a
// section, although both contain '='.
std::unique_ptr<ini_line> classify(std::string line) {
  auto e = std::make_unique<ini_line>();
  if (line.empty()) {
    e->kind = INI_BLANK;
  } else if (line[0] == '#' || line[0] == ';') {
    e->kind = INI_COMMENT;
    e->text = std::move(line);
  } else if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
    e->kind = INI_SECTION;
    e->text = line.substr(1, line.size() - 2);
  } else {
    std::string::size_type eq = line.find('=');
    if (eq == std::string::npos) {
      e->kind = INI_OTHER;
      e->text = std::move(line);
    } else {
      e->kind = INI_KEY;
      // The first '=' splits, so "a=b=c" has the value "b=c". Blanks next to it are kept: "a = 1"
      // gives the key "a " with its blank.
      e->text = line.substr(0, eq);
      e->value = line.substr(eq + 1);
    }
  }
  return e;
}

}  // namespace

// When load throws, the object never came to exist and its destructor does not run, so no
// write-back can follow a failed load.
QvoIniFile::QvoIniFile(const std::string& path) : fileName(path) { load(); }

// A null path becomes an empty name, because building a std::string from null is undefined.
QvoIniFile::QvoIniFile(const char* path) : fileName(path ? path : "") { load(); }

void QvoIniFile::load() {
  std::string data;
  int err = 0;
  plat::read_result got;
  try {
    got = plat::read_whole_file(fileName, data, err);
  } catch (const std::bad_alloc&) {
    got = plat::read_result::too_large;  // more than this process can hold
  }
  switch (got) {
    case plat::read_result::ok: break;
    case plat::read_result::not_found:
      // A first start: the file exists from now on, even if nothing is written.
      if (!plat::create_if_missing(fileName, err))
        throw open_failure(fileName, plat::read_result::failed, err);
      break;
    default:
      // Never recreated here: that would empty a file we merely may not read.
      throw open_failure(fileName, got, err);
  }
  try {
    const char* p = data.data();
    const char* end = p + data.size();
    for (;;) {
      const char* lf = p;
      while (lf < end && *lf != '\n') ++lf;
      bool at_eof = lf == end;
      std::unique_ptr<ini_line> e = classify(trim(p, lf));
      // The piece after the last line feed is empty and not a line of its own: "a\n" yields one
      // entry. Keeping it would add a blank line with each load and save.
      if (at_eof && e->kind == INI_BLANK) break;
      if (sl.add(std::move(e)) == sl.failed) throw std::string(add_error);
      if (at_eof) break;
      p = lf + 1;
    }
  } catch (const std::bad_alloc&) {
    throw std::string(add_error);
  }
}

QvoIniFile::~QvoIniFile() {
  try {
    Flush();
  } catch (...) {
    failed = 1;  // out of memory while joining the lines: the file stays as it was
  }
}

void QvoIniFile::Flush() {
  // A failed write-back is final for this object: later calls return here without another attempt.
  if (failed || !modified) return;
  std::string out;
  for (int i = 0; i < sl.count(); ++i) {
    const ini_line& e = *sl[i];
    switch (e.kind) {
      case INI_SECTION:
        out += '[';
        out += e.text;
        out += ']';
        break;
      case INI_KEY:
        out += e.text;
        out += '=';
        out += e.value;
        break;
      // The other kinds hold their whole line in text, which is empty for a blank one.
      default: out += e.text; break;
    }
    out += "\r\n";
  }
  int err = 0;
  if (plat::replace_file_atomic(fileName, out, err)) {
    // Cleared only after the file was replaced, so a second Flush without changes writes nothing.
    modified = 0;
  } else {
    failed = 1;
    writeError = err;
  }
}

short QvoIniFile::Failed() const { return failed; }

void QvoIniFile::index_section(int header) {
  // Stays false while the map is filled; if memory runs out halfway, the partial index is not
  // used.
  cache_.valid = false;
  cache_.keys.clear();
  cache_.name = sl[header]->text;
  int i = header + 1;
  for (; i < sl.count() && sl[i]->kind != INI_SECTION; ++i)
    if (sl[i]->kind != INI_OTHER) cache_.keys.emplace(sl[i]->text, i);  // keeps the first
  cache_.header = header;
  cache_.end = i;
  cache_.valid = true;
}

int QvoIniFile::FindSection(const std::string& section, bool create) {
  // Names compare exactly, including case.
  if (cache_.valid && cache_.name == section) return cache_.header;
  for (int i = 0; i < sl.count(); ++i)
    if (sl[i]->kind == INI_SECTION && sl[i]->text == section) {
      index_section(i);
      return i;
    }
  if (!create) return -1;
  int i = AddSection(section);
  if (i >= 0) index_section(i);
  return i;
}

// Appended at the end: no line before it moves, and the indexed section's end
// (the line count when it was the last one) is now this header.
int QvoIniFile::AddSection(const std::string& section) {
  auto e = std::make_unique<ini_line>();
  e->text = section;
  e->kind = INI_SECTION;
  int i = sl.add(std::move(e));
  return i == sl.failed ? -1 : i;
}

int QvoIniFile::FindKey(const std::string& section, const std::string& key, bool create) {
  int s = FindSection(section, create);
  if (s < 0) return -1;
  // FindSection is virtual, and an override may return a header without having indexed it.
  if (!cache_.valid || cache_.header != s) index_section(s);
  auto it = cache_.keys.find(key);
  if (it != cache_.keys.end()) return it->second;
  // A new key goes in just before the next header, behind any blank lines that close the section.
  return create ? InsertKey(cache_.end, key) : -1;
}

int QvoIniFile::InsertKey(int index, const std::string& key) {
  auto e = std::make_unique<ini_line>();
  e->text = key;
  e->kind = INI_KEY;
  int i = sl.insert(index, std::move(e));
  if (i == sl.failed) return -1;
  // With end at 6, a key inserted at 6 pushes the next header to 7, and end follows. Entries
  // already indexed keep their positions.
  if (cache_.valid && i == cache_.end) {
    // Behind every line of the indexed section: it grows by this key.
    cache_.valid = false;
    // The view must be taken from the stored line: the caller's key may be gone before the next
    // lookup.
    cache_.keys.emplace(sl[i]->text, i);
    ++cache_.end;
    cache_.valid = true;
  } else if (i < cache_.end) {
    cache_.valid = false;  // lines of the indexed section moved
  }
  return i;
}

bool QvoIniFile::SectionExists(const std::string& section) {
  return FindSection(section, false) >= 0;
}

int QvoIniFile::DeleteSection(const std::string& section) {
  int s = FindSection(section, false);
  if (s < 0) return -1;
  // The index holds views of texts that are about to be removed.
  cache_.valid = false;
  // The header itself is a section line, so it is removed before the test. The index s stays put
  // because the following lines move up into it.
  do {
    sl.remove(s);
  } while (s < sl.count() && sl[s]->kind != INI_SECTION);
  return 0;
}

int QvoIniFile::DeleteKey(const std::string& section, const std::string& key) {
  int found = -1;
  for (int i; (i = FindKey(section, key, false)) >= 0; found = 0) {
    sl.remove(i);
    cache_.valid = false;
    modified = 1;
  }
  return found;
}

const ini_line* QvoIniFile::find(const std::string& section, const std::string& key) {
  // FindKey's -1 is passed on as an index; the readers rely on getting null for it.
  return sl[FindKey(section, key, false)];
}

std::string QvoIniFile::ReadString(const std::string& section, const std::string& key,
                                   const std::string& def) {
  const ini_line* e = find(section, key);
  // A key that is present with nothing after '=' returns an empty string, not def.
  return e ? e->value : def;
}

void QvoIniFile::WriteString(const std::string& section, const std::string& key,
                             const std::string& value) {
  // Set before the lookup, which may itself add a header or a key line without marking the change.
  // Writing an equal value counts as a change too.
  modified = 1;
  if (ini_line* e = sl[FindKey(section, key, true)]) e->value = value;
}

int QvoIniFile::ReadInt(const std::string& section, const std::string& key, int def) {
  const ini_line* e = find(section, key);
  // def stands in for a missing key only; a value without digits reads as 0.
  return e ? to_int(e->value, 10) : def;
}

void QvoIniFile::WriteInt(const std::string& section, const std::string& key, int value) {
  WriteString(section, key, std::to_string(value));
}

int QvoIniFile::ReadHex(const std::string& section, const std::string& key, int def) {
  const ini_line* e = find(section, key);
  return e ? to_int(e->value, 16) : def;
}

void QvoIniFile::WriteHex(const std::string& section, const std::string& key, int value) {
  char buf[16];
  // Negative values are written as their 32-bit pattern: -1 becomes "ffffffff".
  std::snprintf(buf, sizeof buf, "%x", static_cast<unsigned>(static_cast<std::uint32_t>(value)));
  WriteString(section, key, buf);
}

int QvoIniFile::ReadBool(const std::string& section, const std::string& key, int def) {
  const ini_line* e = find(section, key);
  // Any nonzero number gives 1, while a word such as "true" has no digits and gives 0. def is
  // returned unchanged.
  return e ? to_int(e->value, 10) != 0 : def;
}

void QvoIniFile::WriteBool(const std::string& section, const std::string& key, int value) {
  WriteString(section, key, value ? "1" : "0");
}

double QvoIniFile::ReadDouble(const std::string&, const std::string&, double def) { return def; }

void QvoIniFile::WriteDouble(const std::string&, const std::string&, double) { modified = 1; }

void QvoIniFile::ReadBytes(const std::string& section, const std::string& key, unsigned char* buf,
                           int count) {
  const ini_line* e = find(section, key);
  if (!e) {
    for (int i = 0; i < count; ++i) buf[i] = 0;
    return;
  }
  // A value of the wrong length leaves buf untouched, unlike a missing key, which zeroes it. For
  // count 2, "0aff" fits and gives 10 and 255.
  if (count < 0 || e->value.size() != 2 * static_cast<std::size_t>(count)) return;
  for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i)
    buf[i] = static_cast<unsigned char>(to_int(e->value.substr(2 * i, 2), 16));
}

void QvoIniFile::WriteBytes(const std::string& section, const std::string& key,
                            const unsigned char* bytes, int count) {
  std::string value;
  char buf[3];
  for (int i = 0; i < count; ++i) {
    // Two digits per byte, with a leading zero where needed, keep the length ReadBytes checks; buf
    // has room for them and the terminator.
    std::snprintf(buf, sizeof buf, "%02x", bytes[i]);
    value += buf;
  }
  WriteString(section, key, value);
}

}  // namespace config
