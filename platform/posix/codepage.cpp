#include "platform/platform.h"

#include <iconv.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

namespace plat {

namespace {

struct locale_codepage {
  const char* name;  // language, or language_TERRITORY where that differs
  int codepage;
};

// The OEM code page Windows assigns to each locale. Territory entries come
// before their language so that the first match wins.
const locale_codepage locale_table[] = {
    {"en_US", 437}, {"en_ZA", 437}, {"en_IN", 437}, {"en_PH", 437}, {"en", 850},    {"af", 850},
    {"ca", 850},    {"cy", 850},    {"da", 850},    {"de", 850},    {"es", 850},    {"eu", 850},
    {"fi", 850},    {"fo", 850},    {"fr", 850},    {"ga", 850},    {"gl", 850},    {"id", 850},
    {"is", 850},    {"it", 850},    {"ms", 850},    {"nb", 850},    {"nl", 850},    {"nn", 850},
    {"no", 850},    {"pt", 850},    {"sv", 850},    {"sw", 437},    {"bs", 852},    {"cs", 852},
    {"hr", 852},    {"hu", 852},    {"pl", 852},    {"ro", 852},    {"sk", 852},    {"sl", 852},
    {"sq", 852},    {"sr", 852},    {"be", 866},    {"bg", 866},    {"kk", 866},    {"ky", 866},
    {"mk", 866},    {"mn", 866},    {"ru", 866},    {"tt", 866},    {"uk", 866},    {"el", 737},
    {"tr", 857},    {"az", 857},    {"uz", 857},    {"et", 775},    {"lt", 775},    {"lv", 775},
    {"he", 862},    {"ar", 720},    {"fa", 720},    {"ur", 720},    {"th", 874},    {"vi", 1258},
    {"ja", 932},    {"ko", 949},    {"zh_TW", 950}, {"zh_HK", 950}, {"zh_MO", 950}, {"zh", 936},
};

int codepage_of_locale(const std::string& locale) {
  // "ll_TT.codeset@modifier": only language and territory count.
  std::string lt = locale.substr(0, locale.find_first_of(".@"));
  std::string lang = lt.substr(0, lt.find('_'));
  for (const locale_codepage& e : locale_table)
    if (lt == e.name) return e.codepage;
  for (const locale_codepage& e : locale_table)
    if (lang == e.name) return e.codepage;
  return 437;
}

int locale_codepage_now() {
  for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    std::string v = env(var);
    if (!v.empty()) return codepage_of_locale(v);
  }
  return 437;
}

std::atomic<int> chosen_codepage{0};

const iconv_t no_conv = reinterpret_cast<iconv_t>(-1);

// Descriptors by code page and direction, opened once each.
struct converter_cache {
  std::map<std::pair<int, bool>, iconv_t> open;
  ~converter_cache() {
    for (auto& entry : open)
      if (entry.second != no_conv) ::iconv_close(entry.second);
  }
};

// iconv descriptors are not thread-safe; one lock covers the cache and the
// conversions.
std::mutex conv_mutex;
converter_cache conv_cache;

iconv_t converter(int codepage, bool to_utf8) {
  auto key = std::make_pair(codepage, to_utf8);
  auto it = conv_cache.open.find(key);
  if (it != conv_cache.open.end()) return it->second;
  std::string cp = "CP" + std::to_string(codepage);
  iconv_t cd = to_utf8 ? ::iconv_open("UTF-8", cp.c_str()) : ::iconv_open(cp.c_str(), "UTF-8");
  conv_cache.open.emplace(key, cd);
  return cd;
}

// Length of the well-formed UTF-8 sequence at P (at most N bytes), or 1 when
// there is none, so that each bad byte is replaced on its own.
std::size_t utf8_length(const unsigned char* p, std::size_t n) {
  std::size_t len = *p < 0xC2 ? 1 : *p < 0xE0 ? 2 : *p < 0xF0 ? 3 : *p < 0xF5 ? 4 : 1;
  if (len == 1 || len > n) return 1;
  // The second byte's range rules out overlong forms, surrogates and values
  // above U+10FFFF.
  unsigned char lo = *p == 0xE0 ? 0xA0 : *p == 0xF0 ? 0x90 : 0x80;
  unsigned char hi = *p == 0xED ? 0x9F : *p == 0xF4 ? 0x8F : 0xBF;
  if (p[1] < lo || p[1] > hi) return 1;
  for (std::size_t i = 2; i < len; ++i)
    if ((p[i] & 0xC0) != 0x80) return 1;
  return len;
}

std::string convert(const std::string& in, bool to_utf8) {
  std::string out;
  out.reserve(in.size() * (to_utf8 ? 2 : 1));
  std::lock_guard<std::mutex> lock(conv_mutex);
  iconv_t cd = converter(oem_codepage(), to_utf8);
  if (cd == no_conv) {
    // No converter for this code page: only ASCII is certain.
    for (char c : in) out += static_cast<unsigned char>(c) < 0x80 ? c : '?';
    return out;
  }
  ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* src = const_cast<char*>(in.data());
  std::size_t left = in.size();
  char buf[1024];
  while (left > 0) {
    char* dst = buf;
    std::size_t room = sizeof buf;
    std::size_t rc = ::iconv(cd, &src, &left, &dst, &room);
    int e = errno;
    out.append(buf, static_cast<std::size_t>(dst - buf));
    if (rc != static_cast<std::size_t>(-1) || e == E2BIG) continue;
    // Unconvertible or malformed input: one '?' per character, then go on.
    // Some converters fail having taken all: nothing is left to skip.
    out += '?';
    if (left == 0) break;
    std::size_t skip = to_utf8 ? 1 : utf8_length(reinterpret_cast<unsigned char*>(src), left);
    if (e == EINVAL) skip = left;
    src += skip;
    left -= skip;
    ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  char* dst = buf;
  std::size_t room = sizeof buf;
  ::iconv(cd, nullptr, nullptr, &dst, &room);
  out.append(buf, static_cast<std::size_t>(dst - buf));
  return out;
}

}  // namespace

std::string oem_to_display(const std::string& oem) { return convert(oem, true); }

std::string display_to_oem(const std::string& display) { return convert(display, false); }

std::string native_to_display(const std::string& native) { return native; }

std::string display_to_native(const std::string& display) { return display; }

int oem_codepage() {
  int cp = chosen_codepage.load();
  if (cp == 0) {
    cp = locale_codepage_now();
    int expected = 0;
    chosen_codepage.compare_exchange_strong(expected, cp);
  }
  return cp;
}

void set_oem_codepage(int codepage) { chosen_codepage.store(codepage > 0 ? codepage : 0); }

}  // namespace plat
