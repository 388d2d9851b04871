#include "core/settings_table.h"

#include <algorithm>
#include <iterator>

namespace core {

namespace {

using G = global_var;

constexpr const char* RUN = nullptr;  // not in the file
constexpr const char MAIN[] = "Main";
constexpr const char NETWORK[] = "Network";
constexpr const char PROXY[] = "Proxy";
constexpr const char SECURITY[] = "Security";
constexpr const char FILES[] = "Files";
constexpr const char DESKTOP[] = "Desktop";
constexpr const char HISTORY[] = "History";
constexpr const char SETTINGS[] = "Settings";
constexpr const char SOUND[] = "Sound";
constexpr const char COLOURS[] = "Colours";
constexpr const char FONTS[] = "Fonts";

constexpr setting row(const char* section, const char* key, setting_kind kind, setting_member m) {
  setting s;
  s.section = section;
  s.key = key;
  s.kind = kind;
  s.member = m;
  return s;
}

constexpr setting with_def(setting s, long long def) {
  s.def = def;
  return s;
}

constexpr setting flag(const char* sec, const char* key, int G::*m, int def) {
  return with_def(row(sec, key, setting_kind::flag, m), def);
}
constexpr setting number(const char* sec, const char* key, int G::*m, int def) {
  return with_def(row(sec, key, setting_kind::number, m), def);
}
constexpr setting small(const char* sec, const char* key, short G::*m, short def) {
  return with_def(row(sec, key, setting_kind::small, m), def);
}
constexpr setting port(const char* sec, const char* key, std::uint16_t G::*m, std::uint16_t def) {
  return with_def(row(sec, key, setting_kind::port, m), def);
}
constexpr setting address(const char* key, std::uint32_t G::*m, std::uint32_t def) {
  return with_def(row(RUN, key, setting_kind::address, m), def);
}
constexpr setting text(const char* sec, const char* key, std::string G::*m, const char* def = "") {
  setting s = row(sec, key, setting_kind::text, m);
  s.def_text = def;
  return s;
}
constexpr setting password(const char* sec, const char* key, std::string G::*m) {
  return row(sec, key, setting_kind::password, m);
}
// Defaults from the system colours; see the constructor.
constexpr setting colour_of(const char* key, int index) {
  setting s = row(COLOURS, key, setting_kind::colour_slot, &G::colours);
  s.index = index;
  return s;
}
constexpr setting hosts(const char* count_key, const char* item_key,
                        ptr_array<ip_addr_list> G::*m) {
  setting s = row(NETWORK, count_key, setting_kind::hosts, m);
  s.item_key = item_key;
  return s;
}
constexpr setting addresses(const char* key, ptr_array<std::uint32_t> G::*m) {
  return row(RUN, key, setting_kind::addresses, m);
}
constexpr setting show_state(const char* key, int G::*m, int def) {
  return with_def(row(MAIN, key, setting_kind::show_state, m), def);
}
constexpr setting code_page(const char* key) {
  return row(SETTINGS, key, setting_kind::code_page, setting_member());
}

using R = setting_rule;
constexpr unsigned READ_ONLY = SETTING_READ_ONLY;
constexpr unsigned NOT_WINDOWS = SETTING_NOT_WINDOWS;
constexpr unsigned MISSING_EMPTY = SETTING_MISSING_EMPTY;
constexpr unsigned WINDOW_PLACE = SETTING_WINDOW_PLACE;
constexpr unsigned NOT_COPIED = SETTING_NOT_COPIED;
constexpr unsigned ONLY_WHEN_SET = SETTING_ONLY_WHEN_SET;

// A count in the file far beyond any real list would otherwise make the load
// read (and keep) billions of empty entries.
constexpr int max_host_keys = 10000;

// What the preferences' controls take. Texts: the names and the user info
// as peers see them (the load cuts to the same), paths, and the proxy's
// texts and host names. Numbers: the spin ranges.
constexpr int name_chars = 15;
constexpr int info_chars = 80;
constexpr int path_chars = 512;
constexpr int field_chars = 255;
constexpr int max_ctrl_dist = 50;
constexpr int min_monitor_size = 10;  // pixels
constexpr int max_monitor_size = 100;
constexpr int max_interval = 3600;  // seconds
constexpr int min_beep_freq = 37;   // Hz: the speaker's lowest
constexpr int max_beep = INT16_MAX;
constexpr int max_history_days = 36500;

// Not listed, and not copied by assign: changeFlags (the result of
// update_from), peers and sentLines (the live list and input history).
constexpr setting table[] = {
    show_state("runApp", &G::runApp, SHOW_NORMAL),
    flag(MAIN, "savePosAndSize", &G::savePosAndSize, 1),
    number(MAIN, "x", &G::x, 0).with(WINDOW_PLACE),
    number(MAIN, "y", &G::y, 0).limited(R::from_bottom, 0).with(WINDOW_PLACE),
    number(MAIN, "cx", &G::cx, 500).limited(R::at_least, 500).with(WINDOW_PLACE),
    number(MAIN, "cy", &G::cy, 300).limited(R::at_least, 300).with(WINDOW_PLACE),
    number(MAIN, "CtrlDist", &G::CtrlDist, 10)
        .limited(R::in_range, 0, max_ctrl_dist)
        .changes(CHANGE_CTRLDIST)
        .spins(0, max_ctrl_dist, 2),
    flag(MAIN, "ShowMenu", &G::ShowMenu, 1).changes(CHANGE_SHOWMENU),
    text(MAIN, "UserName", &G::UserName, "User")
        .limited(R::user_name, 0, name_chars)
        .changes(CHANGE_USERNAMES)
        .takes(name_chars),
    text(MAIN, "UserName2", &G::UserName2)
        .limited(R::user_name, 0, name_chars)
        .with(MISSING_EMPTY)
        .changes(CHANGE_USERNAMES)
        .takes(name_chars),
    text(MAIN, "UserInfo", &G::UserInfo)
        .limited(R::cut, 0, info_chars)
        .with(MISSING_EMPTY)
        .takes(info_chars),
    // Beside each of the three, the UTF-8 form when the OEM code page cannot
    // hold it; taken only while the OEM key still says the same (an old
    // program may have changed it since). Old programs keep these keys.
    text(MAIN, "UserNameUtf8", &G::UserNameUtf8)
        .with(MISSING_EMPTY | ONLY_WHEN_SET)
        .changes(CHANGE_USERNAMES),
    text(MAIN, "UserName2Utf8", &G::UserName2Utf8)
        .with(MISSING_EMPTY | ONLY_WHEN_SET)
        .changes(CHANGE_USERNAMES),
    text(MAIN, "UserInfoUtf8", &G::UserInfoUtf8).with(MISSING_EMPTY | ONLY_WHEN_SET),
    // Made by the load when missing or malformed; old programs keep it.
    text(MAIN, "InstanceId", &G::InstanceId).with(MISSING_EMPTY),

    // Set by hand only; read before IntervalBroadcast.
    port(NETWORK, "Port", &G::Port, 27777).limited(R::in_range, 1, INT32_MAX).with(READ_ONLY),
    number(NETWORK, "IntervalBroadcast", &G::IntervalBroadcast, 30)
        .limited(R::interval, 30)
        .changes(CHANGE_INTERVAL)
        .spins(0, max_interval),
    hosts("Hosts", "Host", &G::Hosts)
        .limited(R::count, 0, max_host_keys)
        .changes(CHANGE_HOSTS)
        .takes(field_chars),
    // Written by the program; none while the user's own list is in use.
    hosts("AutoHosts", "AutoHost", &G::AutoHosts)
        .limited(R::count, 0, max_host_keys)
        .with(ONLY_WHEN_SET),
    flag(NETWORK, "enableIgnoreList", &G::enableIgnoreList, 0),
    hosts("IgnoreHosts", "IgnoreHost", &G::IgnoreHosts)
        .limited(R::count, 0, max_host_keys)
        .changes(CHANGE_IGNOREHOSTS)
        .takes(field_chars),
    // Set by hand only: 0 keeps a start or a change of status or name unsaid
    // until the next query.
    flag(NETWORK, "AnnounceIdentity", &G::AnnounceIdentity, 1).with(READ_ONLY),

    flag(PROXY, "enableProxy", &G::enableProxy, 0).changes(CHANGE_ENABLEPROXY),
    text(PROXY, "proxyServer", &G::proxyServer).changes(CHANGE_PROXY).takes(field_chars),
    port(PROXY, "proxyPort", &G::proxyPort, 1080).changes(CHANGE_PROXY).spins(0, UINT16_MAX, 5),
    text(PROXY, "proxyUsername", &G::proxyUsername).changes(CHANGE_PROXY).takes(field_chars),
    password(PROXY, "proxyPassword", &G::proxyPassword).changes(CHANGE_PROXY).takes(field_chars),

    small(SETTINGS, "Status", &G::Status, 0).limited(R::in_range, 0, 2),
    flag(SETTINGS, "ClearInput", &G::ClearInput, 1),
    flag(SETTINGS, "OnTop", &G::OnTop, 0),
    flag(SETTINGS, "ShowScrollBar", &G::ShowScrollBar, 1),
    flag(SETTINGS, "addMsgOnTop", &G::addMsgOnTop, 0),
    small(SETTINGS, "InsertTime", &G::InsertTime, 0).limited(R::in_range, 0, 2),
    small(SETTINGS, "PopUp", &G::PopUp, 0).limited(R::in_range, 0, 2),
    flag(SETTINGS, "EnableLog", &G::EnableLog, 0).changes(CHANGE_ENABLELOG),
    text(SETTINGS, "LogFile", &G::LogFile).with(MISSING_EMPTY).takes(path_chars),
    flag(SETTINGS, "EnableMonitor", &G::EnableMonitor, 1).changes(CHANGE_MONITOR),
    number(SETTINGS, "monitorSize", &G::monitorSize, 32)
        .limited(R::at_least, min_monitor_size)
        .with(NOT_WINDOWS)
        .changes(CHANGE_MONITOR)
        .spins(min_monitor_size, max_monitor_size),
    number(SETTINGS, "monitorX", &G::monitorX, 0).with(NOT_WINDOWS),
    number(SETTINGS, "monitorY", &G::monitorY, 0).with(NOT_WINDOWS),
    flag(SETTINGS, "ConfirmQuit", &G::ConfirmQuit, 0),
    flag(SETTINGS, "Everlasting", &G::Everlasting, 0),
    flag(SETTINGS, "EscMinimizeKey", &G::EscMinimizeKey, 0),
    // Set by hand only, like Port; 0 leaves the choice to the locale.
    code_page("OemCodePage").limited(R::in_range, 1, INT32_MAX).with(READ_ONLY),

    small(SOUND, "PlaySound", &G::PlaySound, 0).limited(R::in_range, 0, 2),
    small(SOUND, "PlayMessage", &G::PlayMessage, 0).limited(R::in_range, 0, 2),
    // Taken at any length, read back into a path buffer.
    text(SOUND, "PlayFile", &G::PlayFile).with(MISSING_EMPTY).keeps(path_chars - 1),
    number(SOUND, "BeepFreq", &G::BeepFreq, min_beep_freq).spins(min_beep_freq, max_beep),
    number(SOUND, "BeepTime", &G::BeepTime, 0).spins(0, max_beep),

    flag(COLOURS, "UseSystemColours", &G::UseSystemColours, 1),
    flag(COLOURS, "UseColorWindow", &G::UseColorWindow, 1),
    colour_of("DialogFG", COL_DIALOG_FG),
    colour_of("DialogBG", COL_DIALOG_BG),
    colour_of("UsersFG", COL_USERS_FG),
    colour_of("UsersBG", COL_USERS_BG),
    colour_of("MessagesFG", COL_MESSAGES_FG),
    colour_of("MessagesBG", COL_MESSAGES_BG),
    colour_of("MessageFG", COL_MESSAGE_FG),
    colour_of("MessageBG", COL_MESSAGE_BG),

    flag(FONTS, "useDefFont", &G::useDefFont, 1),
    text(FONTS, "Facename", &G::Facename, "WarpSans"),
    number(FONTS, "PointSize", &G::PointSize, 9),
    // Ours, after every section of the older programs.
    number(SECURITY, "Encryption", &G::Encryption, ENCRYPTION_WHERE_POSSIBLE)
        .limited(R::in_range, ENCRYPTION_OFF, ENCRYPTION_ONLY)
        .changes(CHANGE_ENCRYPTION),
    // Set by hand only: seconds between two ephemeral keys (at most an hour).
    number(SECURITY, "KeyRotation", &G::KeyRotation, 3600)
        .limited(R::in_range, 10, 3600)
        .with(READ_ONLY),
    text(FILES, "Folder", &G::FilesFolder).with(MISSING_EMPTY | ONLY_WHEN_SET).takes(path_chars),
    // The desktop around the window: its notifications, and mervok2's tray icon
    // beside the activity monitor.
    flag(DESKTOP, "Notifications", &G::Notifications, 1).changes(CHANGE_DESKTOP),
    flag(DESKTOP, "TrayIcon", &G::TrayIcon, 1).with(NOT_WINDOWS).changes(CHANGE_DESKTOP),
    // The searchable history beside the settings; MaxAgeDays 0 keeps every line.
    flag(HISTORY, "Keep", &G::KeepHistory, 1).changes(CHANGE_HISTORY),
    number(HISTORY, "MaxAgeDays", &G::HistoryDays, 0)
        .limited(R::in_range, 0, max_history_days)
        .changes(CHANGE_HISTORY)
        .spins(0, max_history_days),

    text(RUN, "programDir", &G::programDir),
    text(RUN, "clientVersion", &G::clientVersion).with(NOT_COPIED),
    address("proxyAddress", &G::proxyAddress, unresolved_address).with(NOT_COPIED),
    port(RUN, "relayPort", &G::relayPort, 0),
    address("relayAddress", &G::relayAddress, unresolved_address),
    // After both names, whose new values it follows.
    text(RUN, "activeUserName", &G::activeUserName).limited(R::active_name, 0),
    text(RUN, "activeUserNameUtf8", &G::activeUserNameUtf8).limited(R::active_name, 0),
    text(RUN, "osDescription", &G::osDescription),
    // The live peer list's own: it moves on while the preferences edit an older copy.
    small(RUN, "offlineIndex", &G::offlineIndex, 0).with(NOT_COPIED),
    number(RUN, "sentLinePos", &G::sentLinePos, 0).with(NOT_COPIED),
    number(RUN, "discoveryRound", &G::discoveryRound, 0).with(NOT_COPIED),  // only grows
    addresses("localAddresses", &G::localAddresses),
};

bool is_mervok(const std::string& s) {
  static const char name[] = "mervok";
  if (s.size() != sizeof name - 1) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != name[i]) return false;
  }
  return true;
}

}  // namespace

bool setting::limit(long long& v) const {
  switch (rule) {
    case setting_rule::at_least: v = std::max(v, min); return true;
    case setting_rule::in_range: return v >= min && v <= max;
    case setting_rule::interval: v = v < 0 ? 0 : v > 0 && v < min ? min : v; return true;
    case setting_rule::count: v = std::min(v, max); return true;
    default: return true;
  }
}

std::string setting::limit(const std::string& v, const std::string& held_name) const {
  switch (rule) {
    case setting_rule::cut: return v.substr(0, static_cast<std::size_t>(max));
    case setting_rule::user_name:
      return (is_mervok(v) ? held_name : v).substr(0, static_cast<std::size_t>(max));
    default: return v;
  }
}

setting_rows settings_table() { return {std::begin(table), std::end(table)}; }

const setting* setting_row(const std::string& key) {
  for (const setting& s : table)
    if (key == s.key) return &s;
  return nullptr;
}

}  // namespace core
