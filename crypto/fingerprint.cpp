#include "crypto/fingerprint.h"

// Placeholder.
namespace crypto {
std::string safety_number(const std::string&, const std::string&) { return std::string(); }
std::string safety_number_lines(const std::string& number, int, const char*) { return number; }
}  // namespace crypto
