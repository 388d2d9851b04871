// What the tests of Mervok.exe's windows in this process stand on: the
// program on a settings file of its own, its main window, the event loop run
// until a condition holds, and a message box answered from another thread.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include "app/program.h"
#include "ini_sections.h"
#include "udp_probe.h"
#include "ui_win32/main_window.h"
#include "ui_win32/win32_desktop.h"

namespace test {

inline std::string text_of(HWND h) {
  std::string s(static_cast<std::size_t>(GetWindowTextLengthA(h)) + 1, '\0');
  s.resize(static_cast<std::size_t>(GetWindowTextA(h, &s[0], static_cast<int>(s.size()))));
  return s;
}

// The window's text as it holds it, in UTF-16.
inline std::wstring wide_text_of(HWND h) {
  std::wstring s(static_cast<std::size_t>(GetWindowTextLengthW(h)) + 1, L'\0');
  s.resize(static_cast<std::size_t>(GetWindowTextW(h, &s[0], static_cast<int>(s.size()))));
  return s;
}

// Answers the next message box of this process with BUTTON and records its
// text, until the object goes.
class box_answer {
 public:
  box_answer(int button, std::string* text) {
    worker_ = std::thread([this, button, text] {
      for (int i = 0; i < 1200 && !done_; ++i) {
        HWND box = FindWindowA("#32770", nullptr);
        DWORD pid = 0;
        if (box) GetWindowThreadProcessId(box, &pid);
        char t[512] = "";
        // The box exists before its text is set.
        if (box && pid == GetCurrentProcessId() && GetDlgItemTextA(box, 0xFFFF, t, sizeof t) > 0) {
          *text = t;
          PostMessageA(box, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), 0);
          return;
        }
        Sleep(25);
      }
    });
  }
  ~box_answer() {
    done_ = true;
    worker_.join();
  }
  box_answer(const box_answer&) = delete;
  box_answer& operator=(const box_answer&) = delete;

 private:
  std::atomic<bool> done_{false};
  std::thread worker_;
};

class win32_test : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmp[MAX_PATH], name[MAX_PATH];
    GetTempPathA(MAX_PATH, tmp);
    GetTempFileNameA(tmp, "mvw", 0, name);
    ini_ = name;
  }
  void TearDown() override {
    if (w_ && w_->hwnd) {
      core::global_var& g = prog_->settings();
      g.Everlasting = 0;
      g.ConfirmQuit = 0;
      SendMessageA(w_->hwnd, WM_CLOSE, 0, 0);
    }
    pump(50);
    if (prog_) prog_->close_network();
    DeleteFileA(ini_.c_str());
  }

  // Never an empty host list: the program would broadcast. The port is one
  // nobody holds: the program binds it at the first apply.
  std::string loopback_hosts() const {
    return "[Network]\r\nHosts=1\r\nHost0=127.0.0.1\r\nPort=" + std::to_string(port_) + "\r\n";
  }
  void write_ini(const std::string& text) { std::ofstream(ini_, std::ios::binary) << text; }
  ini_map read_ini() {
    std::ifstream in(ini_, std::ios::binary);
    std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return parse_ini(s);
  }

  // Starts the program on the test's file and runs up to the first apply.
  void open() {
    prog_ = std::make_unique<app::program>(desk_);
    const char* args[] = {"Mervok", "-f", ini_.c_str()};
    prog_->parse_command_line(3, args);
    RECT desktop{};
    GetWindowRect(GetDesktopWindow(), &desktop);
    ASSERT_TRUE(prog_->load(desktop.bottom));
    w_ = std::make_unique<main_window>();
    ASSERT_TRUE(open_main_window(*w_, GetModuleHandleA(nullptr), desk_, *prog_));
    ASSERT_TRUE(pump_until([this] { return title() != ""; }));
  }

  // The event loop of the program until DONE holds or MS passed; false then.
  bool pump_until(const std::function<bool()>& done, int ms = 3000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) continue;
        if (w_ && route_message(*w_, msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
      if (done()) return true;
      Sleep(5);
    }
    return done();
  }
  void pump(int ms = 100) {
    pump_until([] { return false; }, ms);
  }

  std::string title() const { return text_of(w_->hwnd); }

  std::uint16_t port_ = probe().port;
  std::string ini_;
  win32_desktop desk_;
  std::unique_ptr<app::program> prog_;
  std::unique_ptr<main_window> w_;
};

}  // namespace test
