/*
 * Encrypts a secret with DPAPI for the current Windows user and stores it as a tag followed by two
 * hex digits per byte; unprotect_secret undoes this. Both return false on failure and leave their
 * output argument as it was.
 */
#include "platform/platform.h"

#include <windows.h>
#include <wincrypt.h>

namespace plat {

namespace {

const char tag[] = "dpapi:";
// Without the ending zero that sizeof counts.
constexpr std::size_t tag_len = sizeof tag - 1;

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string blob_text(const DATA_BLOB& b) {
  return std::string(reinterpret_cast<const char*>(b.pbData), b.cbData);
}

}  // namespace

bool protect_secret(const std::string& clear, std::string& stored) {
  DATA_BLOB in{static_cast<DWORD>(clear.size()),
               reinterpret_cast<BYTE*>(const_cast<char*>(clear.data()))};
  DATA_BLOB out{};
  // UI_FORBIDDEN makes the call fail rather than show a prompt.
  if (!CryptProtectData(&in, L"", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
    return false;
  static const char digits[] = "0123456789abcdef";
  std::string text = tag;
  for (DWORD i = 0; i < out.cbData; ++i) {
    text += digits[out.pbData[i] >> 4];
    text += digits[out.pbData[i] & 0xF];
  }
  LocalFree(out.pbData);
  stored = text;
  return true;
}

bool unprotect_secret(const std::string& stored, std::string& clear) {
  // The tag is compared first: text shorter than it stops there, so the subtraction cannot wrap.
  // An even count keeps stored[i + 1] in range below.
  if (stored.compare(0, tag_len, tag) != 0 || (stored.size() - tag_len) % 2 != 0) return false;
  std::string bytes;
  for (std::size_t i = tag_len; i < stored.size(); i += 2) {
    int hi = hex_digit(stored[i]), lo = hex_digit(stored[i + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes += static_cast<char>(hi << 4 | lo);
  }
  DATA_BLOB in{static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(&bytes[0])};
  DATA_BLOB out{};
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
    return false;
  clear = blob_text(out);
  // Wipes the decrypted bytes before the system's buffer is freed.
  SecureZeroMemory(out.pbData, out.cbData);
  LocalFree(out.pbData);
  return true;
}

}  // namespace plat
