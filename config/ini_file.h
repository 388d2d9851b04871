// The program's own INI reader and writer. The whole file is held as a list of
// lines, so comments, blank lines and keys nobody reads survive a save.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

#include "core/ptr_array.h"

namespace config {

// Kinds of line entries.
enum : short {
  INI_SECTION = 1,
  INI_KEY = 2,
  INI_COMMENT = 4,
  INI_BLANK = 8,
  INI_OTHER = 16,  // none of the above: kept as it is, never found as a key
};

struct ini_line {
  std::string text;   // section name, key, or the whole trimmed line
  std::string value;  // key lines only
  short kind = INI_BLANK;
};

// Errors of the constructor are thrown as std::string: "Could not open ini
// file", "sl->Add() error!". Nothing is written to the file in that case.
class QvoIniFile {
 public:
  explicit QvoIniFile(const std::string& path);
  explicit QvoIniFile(const char* path);
  QvoIniFile(const QvoIniFile&) = delete;
  QvoIniFile& operator=(const QvoIniFile&) = delete;

  // Writes the lines back when modified; never throws.
  virtual ~QvoIniFile();
  virtual short Failed() const;
  virtual int FindSection(const std::string& section, bool create);
  virtual int AddSection(const std::string& section);
  virtual int FindKey(const std::string& section, const std::string& key, bool create);
  virtual int InsertKey(int index, const std::string& key);
  virtual bool SectionExists(const std::string& section);
  virtual int DeleteSection(const std::string& section);
  // Removes every line of KEY in SECTION; -1 when there was none.
  int DeleteKey(const std::string& section, const std::string& key);
  virtual std::string ReadString(const std::string& section, const std::string& key,
                                 const std::string& def);
  virtual void WriteString(const std::string& section, const std::string& key,
                           const std::string& value);
  virtual int ReadInt(const std::string& section, const std::string& key, int def);
  virtual void WriteInt(const std::string& section, const std::string& key, int value);
  virtual int ReadHex(const std::string& section, const std::string& key, int def);
  virtual void WriteHex(const std::string& section, const std::string& key, int value);
  virtual int ReadBool(const std::string& section, const std::string& key, int def);
  virtual void WriteBool(const std::string& section, const std::string& key, int value);
  virtual double ReadDouble(const std::string& section, const std::string& key, double def);
  virtual void WriteDouble(const std::string& section, const std::string& key, double value);
  virtual void ReadBytes(const std::string& section, const std::string& key, unsigned char* buf,
                         int count);
  virtual void WriteBytes(const std::string& section, const std::string& key,
                          const unsigned char* bytes, int count);

  // The write-back of the destructor, callable earlier: when modified and not
  // failed, replaces the file with the lines (CR LF after each). A failure
  // sets failed and writeError and leaves the file as it was.
  void Flush();

  std::string fileName;
  short failed = 0;
  short modified = 0;
  int writeError = 0;  // the system's code for the failed write-back
  // Read it freely; changes go through the operations above, which keep the
  // lookup cache below in step.
  core::ptr_array<ini_line> sl{100};

 private:
  void load();
  const ini_line* find(const std::string& section, const std::string& key);

  // The section looked up last, with the first line of each key in it, so
  // that writing or reading a long run of keys of one section (thousands of
  // host entries) costs one scan of it rather than one per key.
  struct section_index {
    bool valid = false;
    std::string name;
    int header = -1;                                 // index of its first header
    int end = -1;                                    // index of the next header, or the line count
    std::unordered_map<std::string_view, int> keys;  // views of the lines' texts
  };
  section_index cache_;
  void index_section(int header);
};

}  // namespace config
