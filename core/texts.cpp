#include "core/texts.h"

#include <cstdio>
#include <cstring>

namespace core {

namespace {

struct numbered_text {
  int number;
  const char* text;
};

const numbered_text table[] = {
    {1, "WinInitialize() failed!"},
    {2, "WinCreateMsgQueue() failed!"},
    {3, "Could not register class"},
    {4, "Could not create main window"},
    {5, "Could not load menu"},
    {6, "Could not load accelerator table"},
    {7, "Could not sets the window-accelerator table"},
    {8, "Could not add an icon to the status area"},
    {9, "Could not create dialog"},
    {10, "Could not create user info dialog"},
    {11, "Could not create error log dialog"},
    {12, "Could not create monitor (frame): rc = 0x%x"},
    {13, "Could not create monitor (shape): rc = 0x%x"},
    {14, "Monitor: could not create bitmaps"},
    {20, "CreateThread() error: rc = %u"},
    {21, "KillThread() error."},
    {22, "Could not create event semaphore"},
    {30, "WSAStartup() error: rc = %d"},
    {31, "socket() error: rc = %d"},
    {32, "bind() error: rc = %d\r\nMervok now running?"},
    {33, "setsockopt(SO_BROADCAST) error: rc = %d"},
    {34, "Error %d when getting local host name."},
    {35, "Can't find SOCKS5 server: rc = %d"},
    {36, "ioctl() error: rc = %d"},
    {37, "sendto() error"},
    {38, "send() error: rc = %d"},
    {40, "Could not connect to proxy server: rc = %d"},
    {41, "select returned with no fds"},
    {42, "socks5 error: no acceptable methods"},
    {43, "socks5 error: authentication failed"},
    {44, "socks5 error: SOCKS request"},
    {45, "General SOCKS server failure"},
    {46, "Connection not allowed by ruleset"},
    {47, "Network unreachable"},
    {48, "Host unreachable"},
    {49, "Connection refused"},
    {50, "TTL expired"},
    {51, "Command not supported"},
    {52, "Address type not supported"},
    // Ours: the SOCKS5 time limit and the length check of the credentials.
    {56, "socks5 error: the server did not answer in time"},
    {57, "socks5 error: user name or password longer than 255 bytes"},
    {60, "No selected users"},
    {61, "Could not load WPCONFIG"},
    {62, "No MMPM/2 installed, sound device not found"},
    {63, "Unable to find %s procedure in %s.Dll"},
    {64, "MCI error (%d): %s"},
    {65, "Could not open Log file, error %d"},
    {71, "%s. User: %s (%s)"},
    {72, "Welcome to %s, the serverless chat of your network."},
    {73, "%s. %d user(s)"},
    {74, "Are you sure you want to exit Mervok?"},
    {75, "\r\nMervok log started %02d/%02d/%d at %02d:%02d:%02d\r\n"},
    {80, "--- Online ---"},
    {81, "--- Offline ---"},
    {82, "has connected (%s)"},
    {83, "has disconnected"},
    // Ours: SOCKS5 replies that cannot be used, and the end of the association.
    {84, "socks5 error: malformed reply from the server"},
    {85, "socks5 error: the relay address is not an IPv4 address"},
    {86, "socks5 error: the relay port is 0"},
    {87, "socks5 error: the server closed the control connection; the UDP relay has ended"},
    // Ours: a save that could not be written leaves the file as it was.
    {88, "Could not save the settings to %s, error %d"},
};

}  // namespace

std::string text_of(int number) {
  for (const auto& t : table)
    if (t.number == number) return t.text;
  return {};
}

std::string text_with_code(int number, long long code) {
  std::string fmt = text_of(number);
  char buf[1024];
  if (fmt.find("%u") != std::string::npos)
    std::snprintf(buf, sizeof buf, fmt.c_str(), static_cast<unsigned>(code));
  else if (fmt.find("%x") != std::string::npos)
    std::snprintf(buf, sizeof buf, fmt.c_str(), static_cast<unsigned>(code));
  else if (fmt.find("%d") != std::string::npos)
    std::snprintf(buf, sizeof buf, fmt.c_str(), static_cast<int>(code));
  else
    return fmt;
  return buf;
}

void error_box(reporter& r, const std::string& text) {
  r.message_box(text, "Error", box_buttons::ok, box_icon::error);
}

void report_text(reporter& r, int number) { error_box(r, text_of(number)); }

void report_text_code(reporter& r, int number, long long code) {
  error_box(r, text_with_code(number, code));
}

int caption_box(reporter& r, const std::string& text, const std::string& caption,
                box_buttons buttons, box_icon icon) {
  return r.message_box(text, caption.empty() ? "Error" : caption, buttons, icon);
}

const char* status_name(int status) {
  switch (status) {
    case 0: return "Online";
    case 1: return "Away";
    case 2: return "DND";
    default: return "";
  }
}

}  // namespace core
