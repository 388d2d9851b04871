// Trust on first use: the long-term key first seen for each peer, kept in a
// file beside the settings, so that a different key later for the same peer
// is noticed. A peer is the same when it has the same instance id, or, when
// nothing is remembered for its instance, the same name from the same
// address (a new installation there, or someone taking its place).
//
// The file is text, one peer a line, fields separated by one blank:
//   <key, base64> <instance id, or -> <dotted address> <name bytes, base64>
// Lines starting with '#' and lines not in this form are skipped (and dropped
// at the next save); the file is rewritten whole through a temporary file.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace crypto {

class known_peers {
 public:
  enum class verdict {
    first_use,  // nothing remembered for this peer
    same,       // the key remembered for it
    changed,    // another key is remembered for it
  };
  struct entry {
    std::string key;       // 32 bytes
    std::string instance;  // empty: none
    std::string address;   // dotted
    std::string name;      // as the peer's identity names it (bytes)
  };

  // The known-peers file of the settings file at SETTINGS_PATH: the same
  // path with its extension replaced by ".known".
  static std::string path_for(const std::string& settings_path);

  // Reads PATH; a missing file is an empty list. False (with ERR) when it
  // exists but cannot be read. Remembers PATH for save.
  bool load(const std::string& path, int& err);
  // The entries of TEXT, in the file's form; bad lines skipped.
  void parse(const std::string& text);
  std::string text() const;
  // Writes the list to the path of load; false with ERR.
  bool save(int& err) const;

  // What is remembered of the peer with INSTANCE (may be empty), NAME and
  // ADDRESS that announced KEY. A remembered key for its instance decides;
  // without one, a remembered entry of the same name and address.
  verdict check(const std::string& instance, const std::string& name, const std::string& address,
                const std::string& key) const;
  // The key remembered for that peer, empty when none.
  std::string remembered_key(const std::string& instance, const std::string& name,
                             const std::string& address) const;
  // KEY is now the one trusted for that peer: the entries that named it
  // another key are replaced, and the name and address it uses are kept.
  // An INSTANCE that is no instance id counts as none. True when the list
  // changed (and wants a save); false for what the file cannot hold (a key
  // not of 32 bytes, an address not dotted).
  bool remember(const std::string& instance, const std::string& name, const std::string& address,
                const std::string& key);

  const std::vector<entry>& entries() const { return entries_; }
  // At most this many are kept; the oldest goes first.
  static constexpr std::size_t max_entries = 8192;

 private:
  std::string path_;
  std::vector<entry> entries_;
};

}  // namespace crypto
