// The settings record: every configuration value and the run-time values that
// several subsystems share. Fields carry their INI key names.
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
  std::string name;                          // as typed: host name or dotted address
  std::uint32_t address = unresolved_address;  // network byte order
};

// One entry of the peer list: a peer or one of the two separators.
struct user_entry {
  std::string name;
  std::string address;      // dotted IPv4
  std::uint16_t port = 0;   // network byte order, as received
  std::string os;
  short status = 0;
  std::string info;
  std::string client;
  int lastRound = 0;
  bool separator = false;   // the "--- Online ---" / "--- Offline ---" entries
};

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
};

// Show commands held in runApp.
enum : int { SHOW_NORMAL = 1, SHOW_MINIMIZED = 2, SHOW_MAXIMIZED = 3 };

// Index of each colour in the colours array.
enum : int {
  COL_DIALOG_FG, COL_DIALOG_BG, COL_USERS_FG, COL_USERS_BG,
  COL_MESSAGES_FG, COL_MESSAGES_BG, COL_MESSAGE_FG, COL_MESSAGE_BG, COLOUR_COUNT
};
extern const char* const colour_keys[COLOUR_COUNT];

// Exchanges the red and blue bytes and clears the top byte.
constexpr colour swap_rgb(colour v) {
  return ((v >> 16) & 0xFFu) | (v & 0xFF00u) | ((v & 0xFFu) << 16);
}

class global_var {
 public:
  global_var();
  virtual ~global_var();
  global_var(const global_var&) = delete;
  global_var& operator=(const global_var&) = delete;

  virtual void assign(const global_var& src);
  virtual bool host_lists_equal(const ptr_array<ip_addr_list>& a,
                                const ptr_array<ip_addr_list>& b) const;
  virtual void update_from(const global_var& src);
  // UserName, UserName2, UserInfo and osDescription between the OEM code page
  // and the display form (in place).
  virtual void to_ansi();
  virtual void to_oem();

  std::uint32_t changeFlags = 0;
  std::string programDir;
  std::string clientVersion;
  ptr_array<ip_addr_list> Hosts{10};
  ptr_array<ip_addr_list> IgnoreHosts{10};
  int enableIgnoreList = 0;
  int enableProxy = 0;
  std::string proxyServer;
  std::uint32_t proxyAddress = unresolved_address;
  std::uint16_t proxyPort = 1080;
  std::string proxyUsername;
  std::string proxyPassword;
  std::uint16_t relayPort = 0;
  std::uint32_t relayAddress = unresolved_address;
  ptr_array<user_entry> peers{20};
  std::string UserName = "User";
  std::string UserName2;
  std::string activeUserName;
  std::string UserInfo;
  int savePosAndSize = 1;
  int runApp = SHOW_NORMAL;
  int x = 0;
  int y = 0;
  int cx = 500;
  int cy = 300;
  int CtrlDist = 10;
  int ShowMenu = 1;
  std::string osDescription;
  std::uint16_t Port = 27777;
  int IntervalBroadcast = 30;
  int ClearInput = 1;
  int OnTop = 0;
  int ShowScrollBar = 1;
  int addMsgOnTop = 0;
  short InsertTime = 0;
  short PopUp = 0;
  int EnableLog = 0;
  std::string LogFile;
  int EnableMonitor = 1;
  int monitorX = 0;
  int monitorY = 0;
  int monitorSize = 0;
  short Status = 0;
  short offlineIndex = 0;
  int ConfirmQuit = 0;
  int Everlasting = 0;
  int EscMinimizeKey = 0;
  short PlaySound = 0;
  short PlayMessage = 0;
  std::string PlayFile;
  int BeepFreq = 37;
  int BeepTime = 0;
  int UseSystemColours = 1;
  int UseColorWindow = 1;
  // DialogFG, DialogBG, UsersFG, UsersBG, MessagesFG, MessagesBG, MessageFG, MessageBG
  colour colours[COLOUR_COUNT] = {};
  int useDefFont = 1;
  std::string Facename = "WarpSans";
  int PointSize = 9;
  ptr_array<std::string> sentLines{100};
  int sentLinePos = 0;
  int discoveryRound = 0;
  ptr_array<std::uint32_t> localAddresses{1};
};

// Deep copy of a host list: the target's entries are destroyed first.
void copy_host_list(ptr_array<ip_addr_list>& dst, const ptr_array<ip_addr_list>& src);

// The live settings and the preferences' working copy.
extern global_var settings;
extern global_var working_settings;

}  // namespace core
