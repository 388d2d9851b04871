// The numbered texts and the ways errors reach the user.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <type_traits>

#include "core/desktop.h"

namespace core {

// The numbered texts. The numbers are the same in every build; gaps are
// numbers no build uses.
enum text_number : int {
  TEXT_WIN_INITIALIZE = 1,
  TEXT_MSG_QUEUE = 2,
  TEXT_REGISTER_CLASS = 3,
  TEXT_MAIN_WINDOW = 4,
  TEXT_LOAD_MENU = 5,
  TEXT_LOAD_ACCELERATORS = 6,
  TEXT_SET_ACCELERATORS = 7,
  TEXT_TRAY_ICON = 8,
  TEXT_CREATE_DIALOG = 9,
  TEXT_USER_INFO_DIALOG = 10,
  TEXT_ERROR_LOG_DIALOG = 11,
  TEXT_MONITOR_FRAME = 12,
  TEXT_MONITOR_SHAPE = 13,
  TEXT_MONITOR_BITMAPS = 14,
  TEXT_CREATE_THREAD = 20,
  TEXT_KILL_THREAD = 21,
  TEXT_CREATE_EVENT = 22,
  TEXT_WSA_STARTUP = 30,
  TEXT_SOCKET = 31,
  TEXT_BIND = 32,
  TEXT_BROADCAST = 33,
  TEXT_HOST_NAME = 34,
  TEXT_SOCKS_NOT_FOUND = 35,
  TEXT_INTERFACES = 36,
  TEXT_SENDTO = 37,
  TEXT_SEND = 38,
  TEXT_PROXY_CONNECT = 40,
  TEXT_SELECT_NO_FDS = 41,
  TEXT_SOCKS_NO_METHOD = 42,
  TEXT_SOCKS_AUTH = 43,
  TEXT_SOCKS_REQUEST = 44,
  TEXT_SOCKS_GENERAL_FAILURE = 45,
  TEXT_SOCKS_NOT_ALLOWED = 46,
  TEXT_SOCKS_NET_UNREACHABLE = 47,
  TEXT_SOCKS_HOST_UNREACHABLE = 48,
  TEXT_SOCKS_REFUSED = 49,
  TEXT_SOCKS_TTL_EXPIRED = 50,
  TEXT_SOCKS_BAD_COMMAND = 51,
  TEXT_SOCKS_BAD_ADDRESS_TYPE = 52,
  TEXT_SOCKS_TIMEOUT = 56,
  TEXT_SOCKS_CREDENTIALS = 57,
  TEXT_NO_SELECTED_USERS = 60,
  TEXT_LOAD_WPCONFIG = 61,
  TEXT_NO_SOUND_DEVICE = 62,
  TEXT_MISSING_PROCEDURE = 63,
  TEXT_MCI_ERROR = 64,
  TEXT_OPEN_LOG = 65,
  TEXT_TITLE = 71,
  TEXT_BANNER = 72,
  TEXT_TRAY_TIP = 73,
  TEXT_CONFIRM_QUIT = 74,
  TEXT_LOG_HEADER = 75,
  TEXT_ONLINE_SEPARATOR = 80,
  TEXT_OFFLINE_SEPARATOR = 81,
  TEXT_CONNECTED = 82,
  TEXT_DISCONNECTED = 83,
  TEXT_SOCKS_MALFORMED = 84,
  TEXT_SOCKS_NOT_IPV4 = 85,
  TEXT_SOCKS_PORT_ZERO = 86,
  TEXT_SOCKS_CLOSED = 87,
  TEXT_SAVE_FAILED = 88,
  TEXT_RENAMED = 89,
  TEXT_NOT_DELIVERED = 90,
  TEXT_KEY_CHANGED = 91,
  TEXT_NOT_SENT_CLEAR = 92,
  TEXT_NOT_SENT_KEY = 93,
  TEXT_KEY_ACCEPTED = 94,
  TEXT_KEY_EXPOSED = 95,
  TEXT_KEY_DAMAGED = 96,
  TEXT_KEY_UNREADABLE = 97,
  TEXT_KEY_UNWRITABLE = 98,
  TEXT_KNOWN_PEERS_SAVE = 99,
  TEXT_LIST_KEY_CHANGED = 100,
  TEXT_MARK_SEALED = 101,
  TEXT_MARK_UNVERIFIED = 102,
  TEXT_KNOWN_PEERS_READ = 103,
  TEXT_REMEMBERED_SAVE = 104,
  // The network check's report, 120..159.
  TEXT_CHECK_TITLE = 120,
  TEXT_CHECK_RUNNING = 121,
  TEXT_CHECK_DONE = 122,
  TEXT_CHECK_NETWORKS = 123,
  TEXT_CHECK_NETWORK = 124,
  TEXT_CHECK_LOOPBACK = 125,
  TEXT_CHECK_NO_NETWORK = 126,
  TEXT_CHECK_INTERFACES_FAILED = 127,
  TEXT_CHECK_PORT_OPEN = 128,
  TEXT_CHECK_PORT_RELAY = 129,
  TEXT_CHECK_PORT_TAKEN = 130,
  TEXT_CHECK_PORT_CLOSED = 131,
  TEXT_CHECK_HOSTS = 132,
  TEXT_CHECK_HOSTS_EMPTY = 133,
  TEXT_CHECK_HOST_UNRESOLVED = 134,
  TEXT_CHECK_HOST = 135,
  TEXT_CHECK_HOST_NAMED = 136,
  TEXT_CHECK_ANSWERED = 137,
  TEXT_CHECK_LAST_HEARD = 138,
  TEXT_CHECK_NEVER_HEARD = 139,
  TEXT_CHECK_BROADCAST = 140,
  TEXT_CHECK_HOST_NOT_TRIED = 141,
  TEXT_CHECK_NET_ANSWERED = 142,
  TEXT_CHECK_NET_LAST_HEARD = 143,
  TEXT_CHECK_NET_NEVER_HEARD = 144,
  TEXT_CHECK_PEERS = 145,
  TEXT_CHECK_PEERS_NONE = 146,
  TEXT_CHECK_PONG = 147,
  TEXT_CHECK_IDENTITY = 148,
  TEXT_CHECK_WAITING = 149,
  TEXT_CHECK_NO_ANSWER = 150,
  TEXT_CHECK_UNTRIED = 151,
  TEXT_CHECK_HINTS = 152,
  TEXT_CHECK_HINT_NOTHING = 153,
  TEXT_CHECK_HINT_SOME = 154,
  TEXT_CHECK_HINT_TAKEN = 155,
  TEXT_CHECK_HINT_SEEN = 156,
  TEXT_CHECK_HINT_UNRESOLVED = 157,
  TEXT_CHECK_HINT_SILENT = 158,
  TEXT_CHECK_HINT_NONE = 159,
  // File transfers, 160..189.
  TEXT_FILE_FROM = 160,
  TEXT_FILE_TO = 161,
  TEXT_FILE_OFFERED_IN = 162,
  TEXT_FILE_OFFERED_OUT = 163,
  TEXT_FILE_NOT_OFFERED = 164,
  TEXT_FILE_ACCEPTED = 165,
  TEXT_FILE_DECLINED = 166,
  TEXT_FILE_SENT = 167,
  TEXT_FILE_RECEIVED = 168,
  TEXT_FILE_FAILED = 169,
  TEXT_FILE_CANCELLED = 170,
  TEXT_FILE_CANCELLED_BY_PEER = 171,
  TEXT_FILE_EXPIRED = 172,
  TEXT_FILE_REFUSED = 173,
  TEXT_FILE_RESUMED = 174,
  TEXT_FILE_LISTEN = 175,
  TEXT_FILE_COUNT = 176,
  TEXT_FILE_KEY_TRUSTED = 177,
  TEXT_FILE_KEY_FIRST = 178,
  TEXT_FILE_KEY_CHANGED = 179,
  TEXT_FILE_ST_OFFERING = 180,
  TEXT_FILE_ST_WAITING = 181,
  TEXT_FILE_ST_CONNECTING = 182,
  TEXT_FILE_ST_CHECKING = 183,
  TEXT_FILE_ST_INTERRUPTED = 184,
  TEXT_FILE_ST_DONE = 185,
  TEXT_FILE_ST_FAILED = 186,
  TEXT_FILE_ST_CANCELLED = 187,
  TEXT_FILE_ST_DECLINED = 188,
  TEXT_FILE_ST_EXPIRED = 189,
  // The transfers window and the file offer dialog, 190..209.
  TEXT_XFER_TITLE = 190,
  TEXT_XFER_PEER = 191,
  TEXT_XFER_NAME = 192,
  TEXT_XFER_FILES = 193,
  TEXT_XFER_PROGRESS = 194,
  TEXT_XFER_SPEED = 195,
  TEXT_XFER_LEFT = 196,
  TEXT_XFER_STATE = 197,
  TEXT_XFER_TO = 198,
  TEXT_XFER_FROM = 199,
  TEXT_XFER_CANCEL = 200,
  TEXT_XFER_RESUME = 201,
  TEXT_XFER_OPEN = 202,
  TEXT_XFER_CLEAR = 203,
  TEXT_OFFER_TITLE = 204,
  TEXT_OFFER_HEADING = 205,
  TEXT_OFFER_COUNT = 206,
  TEXT_OFFER_FOLDER = 207,
  TEXT_OFFER_ACCEPT = 208,
  TEXT_OFFER_DECLINE = 209,
  TEXT_FILE_ST_PREPARING = 210,
  TEXT_FILES_OFF = 211,
  // The searchable history (240 .. 249).
  TEXT_HISTORY_DAMAGED = 240,
  TEXT_HISTORY_OPEN = 241,
  TEXT_HISTORY_NONE = 242,
  // The history search.
  TEXT_FIND_TITLE = 250,
  TEXT_FIND_TEXT = 251,
  TEXT_FIND_SENDER = 252,
  TEXT_FIND_FROM = 253,
  TEXT_FIND_TO = 254,
  TEXT_FIND_FIND = 255,
  TEXT_FIND_CLOSE = 256,
  TEXT_FIND_COL_TIME = 257,
  TEXT_FIND_COL_SENDER = 258,
  TEXT_FIND_COL_TO = 259,
  TEXT_FIND_COL_TEXT = 260,
  TEXT_FIND_BAD_DATE = 261,
  TEXT_FIND_BAD_RANGE = 262,
  TEXT_FIND_OFF = 263,
  TEXT_FIND_COUNT = 264,
  TEXT_FIND_TO_ALL = 265,
  TEXT_FIND_AROUND = 266,
  TEXT_FIND_PARTLY = 267,
  TEXT_FIND_FAILED = 268,
  TEXT_FIND_RESULTS = 269,
};

// The text with that number in the chosen language (UTF-8); "" for a number
// without text.
std::string text_of(int number);
// The same in English, whatever the language: for what the log file holds.
std::string english_text_of(int number);

// One value for a placeholder: a text for %s, a number for the others. It
// refers to the caller's text, which outlives the formatting call.
class text_arg {
 public:
  text_arg(const std::string& s) : chars_(s.data()), size_(s.size()) {}
  text_arg(const char* s) : chars_(s ? s : ""), size_(std::char_traits<char>::length(chars_)) {}
  template <class T, class = typename std::enable_if<std::is_integral<T>::value>::type>
  text_arg(T v) : number_(static_cast<long long>(v)) {}
  const char* chars() const { return chars_; }
  std::size_t size() const { return size_; }
  long long number() const { return number_; }

 private:
  const char* chars_ = nullptr;
  std::size_t size_ = 0;
  long long number_ = 0;
};

// Text NUMBER with its placeholders (%s, %d, %u, %x with flags and width,
// as printf reads them) filled in order from ARGS; a missing value reads as
// "" or 0. %d takes the low 32 bits as signed, %u and %x as unsigned, as the
// 32-bit program printed them.
std::string format_text(int number, std::initializer_list<text_arg> args);
template <class... A>
std::string text(int number, const A&... args) {
  return format_text(number, {text_arg(args)...});
}
std::string format_english(int number, std::initializer_list<text_arg> args);
template <class... A>
std::string english_text(int number, const A&... args) {
  return format_english(number, {text_arg(args)...});
}
// FORMAT (a text already looked up, as core::tr gives it) filled the same way.
std::string format_string(const std::string& format, std::initializer_list<text_arg> args);
template <class... A>
std::string fill_text(const std::string& format, const A&... args) {
  return format_string(format, {text_arg(args)...});
}

// Fills the single placeholder of text NUMBER with CODE.
std::string text_with_code(int number, long long code);

// Modal box, caption "Error", error icon, OK. The texts of boxes are in the
// display form (UTF-8): the translations are, and so are file names and the
// system's messages (plat::error_text); a text in the system's own code page
// is converted by its caller.
void error_box(reporter& r, const std::string& text);
void report_text(reporter& r, int number);
void report_text_code(reporter& r, int number, long long code);
// Modal box with the given caption and buttons; an empty caption reads "Error".
int caption_box(reporter& r, const std::string& text, const std::string& caption,
                box_buttons buttons, box_icon icon = box_icon::question);

// "Online", "Away", "DND"; "" for any other status.
const char* status_name(int status);

}  // namespace core
