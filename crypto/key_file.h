// The file that holds an installation's long-term key, beside the settings
// and readable by the user alone. It is made once, at the first start, and
// never replaced behind the user's back: a damaged or exposed file stops
// encryption with a clear error until the user mends it.
//
// Its form, three lines of text:
//   MervokKey 1
//   seed=<the 32-byte Ed25519 seed, base64 as crypto::to_base64 writes it>
//   check=<the first 8 bytes of BLAKE2b-256 of the seed, base64>
// Lines end with "\n" or "\r\n"; the last may go without one.
#pragma once

#include <string>

#include "crypto/sodium.h"

namespace crypto {

enum class key_file_status {
  loaded,      // read and checked
  created,     // there was none: a new key, written readable by the user alone
  exposed,     // other users may read it (POSIX: group or other bits, or
               // another account owns it; Windows: an ACL that lets
               // others read it): not used
  damaged,     // not in the form above, or its check fails: not used
  unreadable,  // it exists but cannot be read (ERR), or is not a regular
               // file (a symbolic link is not followed)
  unwritable,  // there was none and none could be made (ERR)
};

// The key file of the settings file at SETTINGS_PATH: the same path with
// its extension (if any) replaced by ".key".
std::string key_file_path(const std::string& settings_path);

// Loads the key at PATH into OUT, or makes one when the file does not exist
// (its folder must exist). An existing file is never written.
// ERR: the system's error code where there is one.
key_file_status load_key_file(const std::string& path, signing_key& out, int& err);

// The file's text for KEY, and back; parse_key_file is false for anything
// not exactly in the form above.
std::string key_file_text(const signing_key& key);
bool parse_key_file(const std::string& text, signing_key& out);

}  // namespace crypto
