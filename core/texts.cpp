/*
 * Turns a message number into finished text, in the chosen language or in English, and hands it to
 * the user's message boxes. The number is looked up in one constant table of English texts; the
 * translated path passes that English through tr, the English path does not. Both then share one
 * formatter, fill, which puts the caller's values in place of the placeholders. Translation comes
 * before filling, so tr is given the bare pattern and not a text that already holds names or error
 * codes. The box functions build on these steps, and the code keeps no state of its own between
 * calls.
 */
#include "core/texts.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/translate.h"
#include "platform/platform.h"

namespace core {

namespace {

// A plain aggregate of a number and a pointer to a string literal, so the table needs no
// constructor run at start-up and nothing in it is ever freed.
struct numbered_text {
  int number;
  // English, and also what tr is given to find the translation: rewording an entry changes the
  // lookup, not just the English output.
  const char* text;
};

// Rows may stand in any order, since the lookup compares numbers and does not index: 103 and 104
// come before 100 here. A new text_number needs a row, or it reads as "". The placeholders of a
// row are a contract with its callers, because values are matched by position: adding, dropping or
// swapping one means changing each call that uses the number. A literal percent sign in a text
// that gets filled must be written "%%".
const numbered_text table[] = {
    {TEXT_WIN_INITIALIZE, "WinInitialize() failed!"},
    {TEXT_MSG_QUEUE, "WinCreateMsgQueue() failed!"},
    {TEXT_REGISTER_CLASS, "Could not register class"},
    {TEXT_MAIN_WINDOW, "Could not create main window"},
    {TEXT_LOAD_MENU, "Could not load menu"},
    {TEXT_LOAD_ACCELERATORS, "Could not load accelerator table"},
    {TEXT_SET_ACCELERATORS, "Could not sets the window-accelerator table"},
    {TEXT_TRAY_ICON, "Could not add an icon to the status area"},
    {TEXT_CREATE_DIALOG, "Could not create dialog"},
    {TEXT_USER_INFO_DIALOG, "Could not create user info dialog"},
    {TEXT_ERROR_LOG_DIALOG, "Could not create error log dialog"},
    {TEXT_MONITOR_FRAME, "Could not create monitor (frame): rc = 0x%x"},
    {TEXT_MONITOR_SHAPE, "Could not create monitor (shape): rc = 0x%x"},
    {TEXT_MONITOR_BITMAPS, "Monitor: could not create bitmaps"},
    {TEXT_CREATE_THREAD, "CreateThread() error: rc = %u"},
    {TEXT_KILL_THREAD, "KillThread() error."},
    {TEXT_CREATE_EVENT, "Could not create event semaphore"},
    {TEXT_WSA_STARTUP, "WSAStartup() error: rc = %d"},
    {TEXT_SOCKET, "socket() error: rc = %d"},
    {TEXT_BIND, "bind() error: rc = %d\r\nMervok now running?"},
    {TEXT_BROADCAST, "setsockopt(SO_BROADCAST) error: rc = %d"},
    {TEXT_HOST_NAME, "Error %d when getting local host name."},
    {TEXT_SOCKS_NOT_FOUND, "Can't find SOCKS5 server: rc = %d"},
    {TEXT_INTERFACES, "ioctl() error: rc = %d"},
    {TEXT_SENDTO, "sendto() error"},
    {TEXT_SEND, "send() error: rc = %d"},
    {TEXT_PROXY_CONNECT, "Could not connect to proxy server: rc = %d"},
    {TEXT_SELECT_NO_FDS, "select returned with no fds"},
    {TEXT_SOCKS_NO_METHOD, "socks5 error: no acceptable methods"},
    {TEXT_SOCKS_AUTH, "socks5 error: authentication failed"},
    {TEXT_SOCKS_REQUEST, "socks5 error: SOCKS request"},
    {TEXT_SOCKS_GENERAL_FAILURE, "General SOCKS server failure"},
    {TEXT_SOCKS_NOT_ALLOWED, "Connection not allowed by ruleset"},
    {TEXT_SOCKS_NET_UNREACHABLE, "Network unreachable"},
    {TEXT_SOCKS_HOST_UNREACHABLE, "Host unreachable"},
    {TEXT_SOCKS_REFUSED, "Connection refused"},
    {TEXT_SOCKS_TTL_EXPIRED, "TTL expired"},
    {TEXT_SOCKS_BAD_COMMAND, "Command not supported"},
    {TEXT_SOCKS_BAD_ADDRESS_TYPE, "Address type not supported"},
    // Ours: the SOCKS5 time limit and the length check of the credentials.
    {TEXT_SOCKS_TIMEOUT, "socks5 error: the server did not answer in time"},
    {TEXT_SOCKS_CREDENTIALS, "socks5 error: user name or password longer than 255 bytes"},
    {TEXT_NO_SELECTED_USERS, "No selected users"},
    {TEXT_LOAD_WPCONFIG, "Could not load WPCONFIG"},
    {TEXT_NO_SOUND_DEVICE, "No MMPM/2 installed, sound device not found"},
    {TEXT_MISSING_PROCEDURE, "Unable to find %s procedure in %s.Dll"},
    {TEXT_MCI_ERROR, "MCI error (%d): %s"},
    {TEXT_OPEN_LOG, "Could not open Log file, error %d"},
    {TEXT_TITLE, "%s. User: %s (%s)"},
    {TEXT_BANNER, "Welcome to %s, the serverless chat of your network."},
    {TEXT_TRAY_TIP, "%s. %d user(s)"},
    {TEXT_CONFIRM_QUIT, "Are you sure you want to exit Mervok?"},
    {TEXT_LOG_HEADER, "\r\nMervok log started %02d/%02d/%d at %02d:%02d:%02d\r\n"},
    {TEXT_ONLINE_SEPARATOR, "--- Online ---"},
    {TEXT_OFFLINE_SEPARATOR, "--- Offline ---"},
    {TEXT_CONNECTED, "has connected (%s)"},
    {TEXT_DISCONNECTED, "has disconnected"},
    // Ours: SOCKS5 replies that cannot be used, and the end of the association.
    {TEXT_SOCKS_MALFORMED, "socks5 error: malformed reply from the server"},
    {TEXT_SOCKS_NOT_IPV4, "socks5 error: the relay address is not an IPv4 address"},
    {TEXT_SOCKS_PORT_ZERO, "socks5 error: the relay port is 0"},
    {TEXT_SOCKS_CLOSED,
     "socks5 error: the server closed the control connection; the UDP relay has ended"},
    // Ours: a save that could not be written leaves the file as it was.
    {TEXT_SAVE_FAILED, "Could not save the settings to %s: %s (error %d)"},
    {TEXT_RENAMED, "is now known as %s"},
    // A line sent that some peer never acknowledged: the names, joined by ", ".
    {TEXT_NOT_DELIVERED, "Not delivered to %s"},
    // Ours: end-to-end encryption.
    {TEXT_KEY_CHANGED, "Warning: %s now uses a different key"},
    {TEXT_NOT_SENT_CLEAR, "Not sent to %s: only encrypted lines go out (Encryption=2)"},
    {TEXT_NOT_SENT_KEY, "Not sent to %s: the key changed; accept it in User info first"},
    {TEXT_KEY_ACCEPTED, "The new key of %s is accepted"},
    {TEXT_KEY_EXPOSED,
     "The key file %s can be read by other users. Encryption is off until only you can read it"},
    {TEXT_KEY_DAMAGED,
     "The key file %s is damaged. Encryption is off; it was left as it is: move it away to make a "
     "new key (your peers will then be warned that your key changed)"},
    {TEXT_KEY_UNREADABLE, "Could not read the key file %s: %s. Encryption is off"},
    {TEXT_KEY_UNWRITABLE, "Could not make the key file %s: %s. Encryption is off"},
    {TEXT_KNOWN_PEERS_SAVE, "Could not save the known peers to %s: %s"},
    {TEXT_KNOWN_PEERS_READ, "Could not read the known peers from %s: %s"},
    {TEXT_REMEMBERED_SAVE, "Could not save the peers to ask at the next start in %s: %s"},
    {TEXT_LIST_KEY_CHANGED, "%s (key changed)"},
    // Before the sender of a line: it came sealed from a trusted key (a
    // sealed box, U+25A3, which the fonts of plain views hold), or sealed
    // from a key that changed and was not accepted (U+26A0).
    {TEXT_MARK_SEALED, "\xE2\x96\xA3"},
    {TEXT_MARK_UNVERIFIED, "\xE2\x9A\xA0"},
    // The network check. Indented lines belong to the heading above them.
    {TEXT_CHECK_TITLE, "Network check"},
    {TEXT_CHECK_RUNNING, "Checking: waiting up to %d s for answers..."},
    {TEXT_CHECK_DONE, "Done: these are the answers that came within %d s."},
    {TEXT_CHECK_NETWORKS, "This machine's networks:"},
    {TEXT_CHECK_NETWORK, "  %s/%d, broadcast address %s"},
    {TEXT_CHECK_LOOPBACK, "  %s/%d (loopback: this machine only)"},
    {TEXT_CHECK_NO_NETWORK, "  none but loopback: this machine is on no network"},
    {TEXT_CHECK_INTERFACES_FAILED, "  could not be read (error %d)"},
    {TEXT_CHECK_PORT_OPEN, "Chat port: UDP %u is open."},
    {TEXT_CHECK_PORT_RELAY, "Chat port: through the SOCKS5 relay at %s:%u (here UDP %u)."},
    {TEXT_CHECK_PORT_TAKEN,
     "Chat port: UDP %u is taken by another program; this one has no network."},
    {TEXT_CHECK_PORT_CLOSED, "Chat port: UDP %u is not open: the network could not be started."},
    {TEXT_CHECK_HOSTS, "Host list:"},
    {TEXT_CHECK_HOSTS_EMPTY, "  empty"},
    {TEXT_CHECK_HOST_UNRESOLVED, "  %s: does not resolve"},
    {TEXT_CHECK_HOST, "  %s: %s"},
    {TEXT_CHECK_HOST_NAMED, "  %s (%s): %s"},
    {TEXT_CHECK_ANSWERED, "answered in %d ms"},
    {TEXT_CHECK_LAST_HEARD, "no answer now; last heard %d s ago"},
    {TEXT_CHECK_NEVER_HEARD, "nothing heard from it since the start"},
    {TEXT_CHECK_BROADCAST, "broadcast to %s/%d: %s"},
    {TEXT_CHECK_HOST_NOT_TRIED, "  %s: not tried: this program has no network"},
    {TEXT_CHECK_NET_ANSWERED, "%d peer(s) answered"},
    {TEXT_CHECK_NET_LAST_HEARD, "no answer now; last heard from that network %d s ago"},
    {TEXT_CHECK_NET_NEVER_HEARD, "nothing heard from that network since the start"},
    {TEXT_CHECK_PEERS, "Round trips to the listed peers:"},
    {TEXT_CHECK_PEERS_NONE, "  none listed"},
    {TEXT_CHECK_PONG, "  %s (%s:%u): answered in %d ms; it sees this machine at %s:%u"},
    {TEXT_CHECK_IDENTITY,
     "  %s (%s:%u): answered in %d ms (an older program: it cannot say where it sees this "
     "machine)"},
    {TEXT_CHECK_WAITING, "  %s (%s:%u): no answer yet"},
    {TEXT_CHECK_NO_ANSWER, "  %s (%s:%u): no answer within %d s"},
    {TEXT_CHECK_UNTRIED, "  and %d more, not tried"},
    {TEXT_CHECK_HINTS, "Hints:"},
    {TEXT_CHECK_HINT_NOTHING,
     "  Nothing answers: a firewall on this machine or theirs drops the chat: open UDP %u on "
     "both."},
    {TEXT_CHECK_HINT_SOME,
     "  Some answer. Anyone still missing may be on another subnet, which broadcasts do not "
     "reach: add one of their hosts to the host list (Preferences, Network)."},
    {TEXT_CHECK_HINT_TAKEN,
     "  The chat port UDP %u is taken: another program holds it, most often a second Mervok. "
     "End it, then start this one again."},
    {TEXT_CHECK_HINT_SEEN,
     "  Seen at %s:%u, not at this machine's own address and port, by %s: a NAT or a VPN lies "
     "in between."},
    {TEXT_CHECK_HINT_UNRESOLVED,
     "  %s does not resolve: correct the name in the host list, or give its address."},
    {TEXT_CHECK_HINT_SILENT,
     "  %s did not answer: it may have ended, or a firewall on its way drops UDP %u."},
    {TEXT_CHECK_HINT_NONE,
     "  None: everything answered. Anyone not listed is out of the host list's reach, most "
     "often on another subnet: add one of their hosts to the host list (Preferences, Network)."},
    {TEXT_FILE_FROM, "%s from %s"},
    {TEXT_FILE_TO, "%s to %s"},
    {TEXT_FILE_OFFERED_IN, "%s offers %s (%s)"},
    {TEXT_FILE_OFFERED_OUT, "Offered %s (%s) to %s"},
    {TEXT_FILE_NOT_OFFERED, "Not to %s: the program takes no files"},
    {TEXT_FILE_ACCEPTED, "%s takes %s"},
    {TEXT_FILE_DECLINED, "%s declined %s"},
    {TEXT_FILE_SENT, "Sent %s to %s"},
    {TEXT_FILE_RECEIVED, "Received %s (%s) from %s, in %s"},
    {TEXT_FILE_FAILED, "%s: failed: %s"},
    {TEXT_FILE_CANCELLED, "%s: cancelled"},
    {TEXT_FILE_CANCELLED_BY_PEER, "%s: cancelled by %s"},
    {TEXT_FILE_EXPIRED, "%s: the offer has expired"},
    {TEXT_FILE_REFUSED, "An offer from %s was refused: %s"},
    {TEXT_FILE_RESUMED, "%s goes on where it stopped"},
    {TEXT_FILE_LISTEN, "Files cannot be received: TCP port %u cannot be opened: %s"},
    {TEXT_FILE_COUNT, "%u files, %s"},
    {TEXT_FILE_KEY_TRUSTED, "Its key is the one first seen for this user."},
    {TEXT_FILE_KEY_FIRST, "Its key is new here: first seen now."},
    {TEXT_FILE_KEY_CHANGED, "Its key has CHANGED since it was first seen: it may be someone else."},
    {TEXT_FILE_ST_OFFERING, "Offering"},
    {TEXT_FILE_ST_WAITING, "Waiting for an answer"},
    {TEXT_FILE_ST_CONNECTING, "Connecting"},
    {TEXT_FILE_ST_CHECKING, "Checking what is there"},
    {TEXT_FILE_ST_INTERRUPTED, "Interrupted, trying again"},
    {TEXT_FILE_ST_DONE, "Done"},
    {TEXT_FILE_ST_FAILED, "Failed: %s"},
    {TEXT_FILE_ST_CANCELLED, "Cancelled"},
    {TEXT_FILE_ST_DECLINED, "Declined"},
    {TEXT_FILE_ST_EXPIRED, "Expired"},
    // The transfers window and the file offer dialog; '~' before a mnemonic.
    {TEXT_XFER_TITLE, "Transfers"},
    {TEXT_XFER_PEER, "Peer"},
    {TEXT_XFER_NAME, "Name"},
    {TEXT_XFER_FILES, "Files"},
    {TEXT_XFER_PROGRESS, "Progress"},
    {TEXT_XFER_SPEED, "Speed"},
    {TEXT_XFER_LEFT, "Time left"},
    {TEXT_XFER_STATE, "State"},
    {TEXT_XFER_TO, "to %s"},
    {TEXT_XFER_FROM, "from %s"},
    {TEXT_XFER_CANCEL, "~Cancel"},
    {TEXT_XFER_RESUME, "~Resume"},
    {TEXT_XFER_OPEN, "~Open folder"},
    {TEXT_XFER_CLEAR, "Clear ~finished"},
    {TEXT_OFFER_TITLE, "File offer"},
    // Who, from where, what (the one file's name, else TEXT_OFFER_COUNT), how much.
    {TEXT_OFFER_HEADING, "%s (%s) offers %s, %s"},
    {TEXT_OFFER_COUNT, "%d files"},
    {TEXT_OFFER_FOLDER, "~Save in:"},
    {TEXT_OFFER_ACCEPT, "~Accept"},
    {TEXT_OFFER_DECLINE, "~Decline"},
    {TEXT_FILE_ST_PREPARING, "Preparing"},
    // Why nothing was offered: this program cannot serve files now.
    {TEXT_FILES_OFF, "files go only with Encryption on and the proxy off"},
    // Where the damaged history now is, and what was wrong with it.
    {TEXT_HISTORY_DAMAGED, "The history was damaged and a new one begun; the old one is %s (%s)"},
    {TEXT_HISTORY_OPEN, "Could not open the history %s: %s"},
    // The console's search found nothing.
    {TEXT_HISTORY_NONE, "Nothing in the history matches"},
    {TEXT_FIND_TITLE, "Search history"},
    {TEXT_FIND_TEXT, "~Text:"},
    {TEXT_FIND_SENDER, "~Sender:"},
    {TEXT_FIND_FROM, "F~rom:"},
    {TEXT_FIND_TO, "T~o:"},
    {TEXT_FIND_FIND, "~Find"},
    {TEXT_FIND_CLOSE, "~Close"},
    {TEXT_FIND_COL_TIME, "Time"},
    {TEXT_FIND_COL_SENDER, "Sender"},
    {TEXT_FIND_COL_TO, "To"},
    {TEXT_FIND_COL_TEXT, "Text"},
    {TEXT_FIND_BAD_DATE, "%s is not a date; write it as YYYY-MM-DD"},
    {TEXT_FIND_BAD_RANGE, "The range ends before it starts"},
    {TEXT_FIND_OFF,
     "History is off. Turn it on in Preferences to keep and search "
     "the conversation."},
    {TEXT_FIND_COUNT, "Lines found: %d"},
    {TEXT_FIND_TO_ALL, "all"},
    {TEXT_FIND_AROUND, "Around the selected line"},
    {TEXT_FIND_PARTLY, "not to all"},
    {TEXT_FIND_FAILED, "not delivered"},
    {TEXT_FIND_RESULTS, "Results"},
};

// Scans the table from the top and gives the first row with that number, so a second row with the
// same number would never be reached. The pointer refers to a literal and stays valid for the
// whole run.
const char* english_of(int number) {
  for (const auto& t : table)
    if (t.number == number) return t.text;
  // Not null, because callers build a std::string straight from the result, which a null pointer
  // does not allow.
  return "";
}

// Declared ahead because the format functions below call it before its body appears. Both unnamed
// namespaces in this source are the same one, so this names the function defined further down; the
// two signatures have to stay alike.
std::string fill(const std::string& fmt, std::initializer_list<text_arg> args);

}  // namespace

// Placeholders are left as they are: the result for TEXT_TRAY_TIP still holds its %s and %d. Texts
// with values go through format_text.
std::string text_of(int number) { return tr(english_of(number)); }

std::string english_text_of(int number) { return english_of(number); }

// Values go in by position, so a translation has to keep the placeholders in the order of the
// English text. A language that needs another word order cannot swap a %s and a %d.
std::string format_text(int number, std::initializer_list<text_arg> args) {
  return fill(text_of(number), args);
}

// Skips tr altogether, so the result is the same whatever language is chosen.
std::string format_english(int number, std::initializer_list<text_arg> args) {
  return fill(english_of(number), args);
}

// FMT is used as it comes, with no lookup and no translation.
std::string format_string(const std::string& fmt, std::initializer_list<text_arg> args) {
  return fill(fmt, args);
}

namespace {

// Copies FMT to a new string and replaces each conversion with the next value: "%s. %d user(s)"
// with "Mervok" and 3 gives "Mervok. 3 user(s)". Values are never scanned themselves, so a percent
// sign in a user or file name comes out unchanged. Values left over at the end are ignored.
std::string fill(const std::string& fmt, std::initializer_list<text_arg> args) {
  std::string out;
  // Moves on only when a conversion takes a value, so it keeps the place across the literal text
  // in between.
  auto next = args.begin();
  for (std::size_t i = 0; i < fmt.size(); ++i) {
    // Going byte by byte is fine for UTF-8: the byte of '%' never occurs inside a multi-byte
    // character.
    if (fmt[i] != '%') {
      out += fmt[i];
      continue;
    }
    // One conversion: flags, width and a length letter, then its kind.
    std::size_t end = i + 1;
    while (end < fmt.size() && std::strchr("-+ #0123456789hl", fmt[end])) ++end;
    // The text ended before a kind letter came, so the unfinished conversion is dropped: "abc%5"
    // gives "abc".
    if (end == fmt.size()) break;
    const char kind = fmt[end];
    // Checked before a value is fetched, so "%%" uses none up. A single percent sign is not
    // literal: in "100% sure" the space counts as a flag and the "s" as the kind, and the next
    // value would land there.
    if (kind == '%') {
      out += '%';
      i = end;
      continue;
    }
    // Null once the values have run out; the branches below then print nothing for %s and 0 for a
    // number. The value is taken before the kind is known, so a kind that is not handled uses one
    // up too.
    const text_arg* a = next != args.end() ? next++ : nullptr;
    // Everything from the percent sign up to, but without, the kind letter. The length letters go
    // because the value is passed on as a plain int or unsigned, and snprintf must be told the
    // type it really gets: "%lu" becomes "%", and then "%u".
    std::string conversion = fmt.substr(i, end - i);
    conversion.erase(std::remove_if(conversion.begin(), conversion.end(),
                                    [](char c) { return c == 'h' || c == 'l'; }),
                     conversion.end());
    // A number is at most 20 digits with its sign; widths here are small.
    char buf[64];
    // Appended by length and not through snprintf, so a text of any size fits and buf plays no
    // part; flags and width have no effect on %s. A number given here has no characters and adds
    // nothing.
    if (kind == 's') {
      if (a && a->chars()) out.append(a->chars(), a->size());
    } else if (kind == 'd' || kind == 'i') {
      // "%02d" with 7 gives "07", and 4294967295 prints as -1. A text given for a number reads as
      // 0. snprintf is bound by the size of buf, so a very large width is cut to 63 characters
      // instead of running over.
      std::snprintf(buf, sizeof buf, (conversion + 'd').c_str(),
                    static_cast<int>(a ? a->number() : 0));
      out += buf;
    } else if (kind == 'u' || kind == 'x' || kind == 'X') {
      // The kind letter itself is put back, which keeps the case of the hex digits: -1 gives
      // "ffffffff" with x, "FFFFFFFF" with X and 4294967295 with u.
      std::snprintf(buf, sizeof buf, (conversion + kind).c_str(),
                    static_cast<unsigned>(a ? a->number() : 0));
      out += buf;
    } else {
      // Any other kind stays in the text as written, percent sign and kind letter included, so
      // "%c" comes out as "%c".
      out.append(fmt, i, end - i + 1);
    }
    // END is at the kind letter; the loop's own step then moves past it.
    i = end;
  }
  return out;
}

}  // namespace

// The code is passed as a number, so the placeholder has to be a numeric one: TEXT_SOCKET with 5
// reads "socket() error: rc = 5" in English. A text without a placeholder, such as TEXT_SENDTO,
// comes out without the code.
std::string text_with_code(int number, long long code) { return text(number, code); }

// TEXT is passed on as given, neither translated nor filled, so percent signs in it do no harm.
// Only the caption is translated here, and the box's answer is dropped.
void error_box(reporter& r, const std::string& text) {
  r.message_box(text, tr("Error"), box_buttons::ok, box_icon::error);
}

// For texts without placeholders: nothing is filled in, so a %d would be shown as it stands.
void report_text(reporter& r, int number) { error_box(r, text_of(number)); }

void report_text_code(reporter& r, int number, long long code) {
  error_box(r, text_with_code(number, code));
}

int caption_box(reporter& r, const std::string& text, const std::string& caption,
                box_buttons buttons, box_icon icon) {
  return r.message_box(text, caption.empty() ? tr("Error") : caption, buttons, icon);
}

// The names go through tr_mark and not tr, so a caller that shows one in the chosen language has
// to translate it. An unknown status gives "" and not null, so the result can be used without a
// check.
const char* status_name(int status) {
  switch (status) {
    case 0: return tr_mark("Online");
    case 1: return tr_mark("Away");
    case 2: return tr_mark("DND");
    default: return "";
  }
}

}  // namespace core
