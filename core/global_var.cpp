#include "core/global_var.h"

#include "platform/platform.h"

namespace core {

const char* const colour_keys[COLOUR_COUNT] = {
    "DialogFG", "DialogBG", "UsersFG", "UsersBG",
    "MessagesFG", "MessagesBG", "MessageFG", "MessageBG",
};

global_var::global_var() {
  using plat::sys_colour;
  static const sys_colour windows_pattern[COLOUR_COUNT] = {
      sys_colour::button_text, sys_colour::button_face, sys_colour::window_text,
      sys_colour::window_bg,   sys_colour::window_text, sys_colour::button_face,
      sys_colour::window_text, sys_colour::window_bg,
  };
  // The other desktops: window text on everything, the dialog colour behind
  // the panel and the window colour behind the three controls.
  static const sys_colour other_pattern[COLOUR_COUNT] = {
      sys_colour::window_text, sys_colour::button_face, sys_colour::window_text,
      sys_colour::window_bg,   sys_colour::window_text, sys_colour::window_bg,
      sys_colour::window_text, sys_colour::window_bg,
  };
  const sys_colour* pattern = plat::is_windows_build() ? windows_pattern : other_pattern;
  // Kept as 0x00RRGGBB: the load reads the file with these as defaults and
  // converts all eight afterwards.
  for (int i = 0; i < COLOUR_COUNT; ++i) colours[i] = plat::system_colour_rgb(pattern[i]);
  if (!plat::is_windows_build()) monitorSize = 32;
}

global_var::~global_var() = default;

void copy_host_list(ptr_array<ip_addr_list>& dst, const ptr_array<ip_addr_list>& src) {
  dst.clear();
  for (int i = 0; i < src.count(); ++i) dst.add(std::make_unique<ip_addr_list>(*src[i]));
}

// offlineIndex and discoveryRound stay too: they belong to the live peer
// list, which moves on while the preferences edit an older copy.
void global_var::assign(const global_var& s) {
  programDir = s.programDir;
  copy_host_list(Hosts, s.Hosts);
  copy_host_list(IgnoreHosts, s.IgnoreHosts);
  enableIgnoreList = s.enableIgnoreList;
  enableProxy = s.enableProxy;
  proxyServer = s.proxyServer;
  proxyPort = s.proxyPort;
  proxyUsername = s.proxyUsername;
  proxyPassword = s.proxyPassword;
  relayPort = s.relayPort;
  relayAddress = s.relayAddress;
  UserName = s.UserName;
  UserName2 = s.UserName2;
  activeUserName = s.activeUserName == s.UserName ? UserName : UserName2;
  UserInfo = s.UserInfo;
  savePosAndSize = s.savePosAndSize;
  runApp = s.runApp;
  x = s.x;
  y = s.y;
  cx = s.cx;
  cy = s.cy;
  CtrlDist = s.CtrlDist;
  ShowMenu = s.ShowMenu;
  osDescription = s.osDescription;
  Port = s.Port;
  IntervalBroadcast = s.IntervalBroadcast;
  ClearInput = s.ClearInput;
  OnTop = s.OnTop;
  ShowScrollBar = s.ShowScrollBar;
  addMsgOnTop = s.addMsgOnTop;
  InsertTime = s.InsertTime;
  PopUp = s.PopUp;
  EnableLog = s.EnableLog;
  LogFile = s.LogFile;
  EnableMonitor = s.EnableMonitor;
  monitorX = s.monitorX;
  monitorY = s.monitorY;
  monitorSize = s.monitorSize;
  Status = s.Status;
  ConfirmQuit = s.ConfirmQuit;
  Everlasting = s.Everlasting;
  EscMinimizeKey = s.EscMinimizeKey;
  PlaySound = s.PlaySound;
  PlayMessage = s.PlayMessage;
  PlayFile = s.PlayFile;
  BeepFreq = s.BeepFreq;
  BeepTime = s.BeepTime;
  UseSystemColours = s.UseSystemColours;
  UseColorWindow = s.UseColorWindow;
  for (int i = 0; i < COLOUR_COUNT; ++i) colours[i] = s.colours[i];
  useDefFont = s.useDefFont;
  Facename = s.Facename;
  PointSize = s.PointSize;
  localAddresses.clear();
  for (int i = 0; i < s.localAddresses.count(); ++i)
    localAddresses.add(std::make_unique<std::uint32_t>(*s.localAddresses[i]));
}

bool global_var::host_lists_equal(const ptr_array<ip_addr_list>& a,
                                  const ptr_array<ip_addr_list>& b) const {
  if (a.count() != b.count()) return false;
  for (int i = 0; i < a.count(); ++i) {
    bool found = false;
    for (int j = 0; j < b.count() && !found; ++j) found = a[i]->name == b[j]->name;
    if (!found) return false;
  }
  return true;
}

void global_var::update_from(const global_var& s) {
  changeFlags = 0;
  if (UserName != s.UserName || UserName2 != s.UserName2) changeFlags |= CHANGE_USERNAMES;
  if (CtrlDist != s.CtrlDist) changeFlags |= CHANGE_CTRLDIST;
  if (ShowMenu != s.ShowMenu) changeFlags |= CHANGE_SHOWMENU;
  if (EnableLog != s.EnableLog) changeFlags |= CHANGE_ENABLELOG;
  if (EnableMonitor != s.EnableMonitor || monitorSize != s.monitorSize)
    changeFlags |= CHANGE_MONITOR;
  if (IntervalBroadcast != s.IntervalBroadcast) changeFlags |= CHANGE_INTERVAL;
  if (!host_lists_equal(Hosts, s.Hosts)) changeFlags |= CHANGE_HOSTS;
  if (!host_lists_equal(IgnoreHosts, s.IgnoreHosts)) changeFlags |= CHANGE_IGNOREHOSTS;
  if (enableProxy != s.enableProxy) changeFlags |= CHANGE_ENABLEPROXY;
  if (proxyServer != s.proxyServer || proxyPort != s.proxyPort ||
      proxyUsername != s.proxyUsername || proxyPassword != s.proxyPassword)
    changeFlags |= CHANGE_PROXY;
  assign(s);
}

void global_var::to_ansi() {
  UserName = plat::oem_to_display(UserName);
  UserName2 = plat::oem_to_display(UserName2);
  UserInfo = plat::oem_to_display(UserInfo);
  osDescription = plat::oem_to_display(osDescription);
}

void global_var::to_oem() {
  UserName = plat::display_to_oem(UserName);
  UserName2 = plat::display_to_oem(UserName2);
  UserInfo = plat::display_to_oem(UserInfo);
  osDescription = plat::display_to_oem(osDescription);
}

global_var settings;
global_var working_settings;

}  // namespace core
