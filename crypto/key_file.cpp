#include "crypto/key_file.h"

// Placeholder until the file is written: a key for this run only.
namespace crypto {

std::string key_file_path(const std::string& settings_path) {
  const std::size_t dot = settings_path.rfind('.');
  const std::size_t sep = settings_path.find_last_of("/\\");
  if (dot == std::string::npos || (sep != std::string::npos && dot < sep))
    return settings_path + ".key";
  return settings_path.substr(0, dot) + ".key";
}

key_file_status load_key_file(const std::string&, signing_key& out, int& err) {
  err = 0;
  return out.generate() ? key_file_status::created : key_file_status::unwritable;
}

std::string key_file_text(const signing_key&) { return std::string(); }
bool parse_key_file(const std::string&, signing_key&) { return false; }

}  // namespace crypto
