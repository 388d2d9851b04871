// The settings record: every configuration value and the run-time values that
// several subsystems share. Fields carry their INI key names; their defaults,
// keys and limits are the rows of core/settings_table.h.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/ptr_array.h"

namespace core {

using colour = std::uint32_t;
constexpr std::uint32_t unresolved_address = 0xFFFFFFFFu;

// One entry of Hosts or IgnoreHosts.
struct ip_addr_list {
  std::string name;                            // as typed: host name or dotted address
  std::uint32_t address = unresolved_address;  // network byte order
};

// One entry of the peer list: a peer or one of the two separators.
struct user_entry {
  std::string name;
  std::string address;     // dotted IPv4
  std::uint16_t port = 0;  // network byte order, as received
  std::string os;
  short status = 0;
  std::string info;
  std::string client;
  int lastRound = 0;
  bool separator = false;  // the "--- Online ---" / "--- Offline ---" entries
  // What its identity announced beyond the six fields: the peer's instance
  // id (empty: none) and capability bits (net::CAP_*).
  std::string instance;
  std::uint32_t caps = 0;
  // Its name and info in UTF-8 when it announced them (empty otherwise).
  std::string name8;
  std::string info8;
  // Its long-term public key (32 bytes) from an identity whose signature
  // checked, and the number that identity was signed with; empty and 0 for
  // a peer that signs nothing.
  std::string key;
  std::uint64_t keySeq = 0;
  // What the known peers say of that key (KEY_*).
  int keyTrust = 0;

  // The name and the info as the user sees them.
  std::string shown_name() const;
  std::string shown_info() const;
};

// user_entry::keyTrust.
enum : int {
  KEY_NONE,     // no key: its lines travel in clear
  KEY_TRUSTED,  // the key first seen for it, or one the user accepted
  KEY_CHANGED,  // another key than the one remembered: not accepted yet
};

// [Security] Encryption.
enum : int { ENCRYPTION_OFF = 0, ENCRYPTION_WHERE_POSSIBLE = 1, ENCRYPTION_ONLY = 2 };

// An instance id: 32 lower-case hex digits.
bool valid_instance_id(const std::string& text);

// Bits of changeFlags.
enum : std::uint32_t {
  CHANGE_USERNAMES = 0x001,
  CHANGE_CTRLDIST = 0x002,
  CHANGE_SHOWMENU = 0x004,
  CHANGE_ENABLELOG = 0x008,
  CHANGE_MONITOR = 0x010,
  CHANGE_INTERVAL = 0x020,
  CHANGE_HOSTS = 0x040,
  CHANGE_IGNOREHOSTS = 0x080,
  CHANGE_ENABLEPROXY = 0x100,
  CHANGE_PROXY = 0x200,
  CHANGE_ENCRYPTION = 0x400,
  CHANGE_DESKTOP = 0x800,
  CHANGE_HISTORY = 0x1000,
};

// Show commands held in runApp.
enum : int { SHOW_NORMAL = 1, SHOW_MINIMIZED = 2, SHOW_MAXIMIZED = 3 };

// Index of each colour in the colours array.
enum : int {
  COL_DIALOG_FG,
  COL_DIALOG_BG,
  COL_USERS_FG,
  COL_USERS_BG,
  COL_MESSAGES_FG,
  COL_MESSAGES_BG,
  COL_MESSAGE_FG,
  COL_MESSAGE_BG,
  COLOUR_COUNT
};

// Exchanges the red and blue bytes and clears the top byte.
constexpr colour swap_rgb(colour v) {
  return ((v >> 16) & 0xFFu) | (v & 0xFF00u) | ((v & 0xFFu) << 16);
}

class global_var {
 public:
  // The defaults of the table; the colours from the system.
  global_var();
  global_var(const global_var&) = delete;
  global_var& operator=(const global_var&) = delete;

  // The working copy's fields of SRC (the table's rows not marked as not
  // copied); lists are copied deeply.
  void assign(const global_var& src);
  // Same length, and every name of A among those of B: order and addresses
  // do not matter.
  static bool host_lists_equal(const ptr_array<ip_addr_list>& a, const ptr_array<ip_addr_list>& b);
  // changeFlags from the rows that differ from SRC, then assign(SRC).
  void update_from(const global_var& src);
  // UserName, UserName2, UserInfo and osDescription between the OEM code page
  // (with the UTF-8 forms beside it) and the display form (in place).
  void to_ansi();
  void to_oem();
  // Whether activeUserName is the first name rather than the second.
  bool uses_first_name() const {
    return activeUserName == UserName && activeUserNameUtf8 == UserNameUtf8;
  }
  // The name in use and the info as the user sees them.
  std::string shown_name() const;
  std::string shown_info() const;

  std::uint32_t changeFlags = 0;
  // Zero or empty here: the defaults are the table's.
  std::string programDir;
  std::string clientVersion;
  ptr_array<ip_addr_list> Hosts{10};
  ptr_array<ip_addr_list> IgnoreHosts{10};
  // The Hosts entries the program filled itself (broadcast addresses of the
  // machine's networks): each is a target only while its network is there.
  ptr_array<ip_addr_list> AutoHosts{10};
  int enableIgnoreList{};
  int enableProxy{};
  std::string proxyServer;
  std::uint32_t proxyAddress{};
  std::uint16_t proxyPort{};
  std::string proxyUsername;
  std::string proxyPassword;
  std::uint16_t relayPort{};
  std::uint32_t relayAddress{};
  ptr_array<user_entry> peers{20};
  // In the OEM code page; each UTF-8 form beside it only when that page
  // cannot hold the text (core/utf8.h).
  std::string UserName;
  std::string UserName2;
  std::string activeUserName;
  std::string UserInfo;
  std::string UserNameUtf8;
  std::string UserName2Utf8;
  std::string activeUserNameUtf8;
  std::string UserInfoUtf8;
  // This installation's random id, 32 lower-case hex digits: peers keep one
  // entry for it whatever its name and address.
  std::string InstanceId;
  int savePosAndSize{};
  int runApp{};
  int x{};
  int y{};
  int cx{};
  int cy{};
  int CtrlDist{};
  int ShowMenu{};
  std::string osDescription;
  std::uint16_t Port{};
  int IntervalBroadcast{};
  int AnnounceIdentity{};
  // [Security]: ENCRYPTION_*; how often the ephemeral keys change (set by
  // hand only).
  int Encryption{};
  int KeyRotation{};
  // [Files] Folder: where accepted files go (display form); empty: the
  // system's download folder.
  std::string FilesFolder;
  // [Desktop]: desktop notifications of arrived lines; mervok2's tray icon.
  int Notifications{};
  int TrayIcon{};
  // [History]: keep the searchable history; days a line is kept (0: always).
  int KeepHistory{};
  int HistoryDays{};
  // This run's long-term public key (32 bytes), empty while it has none
  // (encryption off, or the key file could not be used).
  std::string ownKey;
  int ClearInput{};
  int OnTop{};
  int ShowScrollBar{};
  int addMsgOnTop{};
  short InsertTime{};
  short PopUp{};
  int EnableLog{};
  std::string LogFile;
  int EnableMonitor{};
  int monitorX{};
  int monitorY{};
  int monitorSize{};
  short Status{};
  short offlineIndex{};
  int ConfirmQuit{};
  int Everlasting{};
  int EscMinimizeKey{};
  short PlaySound{};
  short PlayMessage{};
  std::string PlayFile;
  int BeepFreq{};
  int BeepTime{};
  int UseSystemColours{};
  int UseColorWindow{};
  // DialogFG, DialogBG, UsersFG, UsersBG, MessagesFG, MessagesBG, MessageFG, MessageBG
  colour colours[COLOUR_COUNT] = {};
  int useDefFont{};
  std::string Facename;
  int PointSize{};
  ptr_array<std::string> sentLines{100};
  int sentLinePos{};
  int discoveryRound{};
  ptr_array<std::uint32_t> localAddresses{1};
};

}  // namespace core
