// Mervok.exe's dialogs and menus in every language it has: each text of the
// .rc and each text the program puts into a control of it is shown in the
// chosen language, and whole: it fits its control with the dialog's font.
#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ids.h"
#include "core/texts.h"
#include "core/translate.h"
#include "desktop/net_check_dialog.h"
#include "desktop/pref_pages.h"
#include "desktop/transfers.h"
#include "ui_win32/file_ids.h"
#include "ui_win32/localize.h"
#include "ui_win32/wide.h"
#include "win32_fixture.h"

namespace {

INT_PTR CALLBACK translated_page(HWND dlg, UINT msg, WPARAM, LPARAM) {
  if (msg != WM_INITDIALOG) return FALSE;
  translate_dialog(dlg);
  return TRUE;
}

std::wstring class_of(HWND h) {
  wchar_t cls[64] = L"";
  GetClassNameW(h, cls, 64);
  return cls;
}

std::wstring text_of(HWND h) {
  wchar_t t[1024] = L"";
  GetWindowTextW(h, t, 1024);
  return t;
}

// The width TEXT takes in H's font; '&' marks count as the window shows them.
int text_width(HWND h, const std::wstring& text) {
  HDC dc = GetDC(h);
  HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(h, WM_GETFONT, 0, 0)));
  RECT r{};
  DrawTextW(dc, text.c_str(), -1, &r, DT_CALCRECT | DT_SINGLELINE);
  SelectObject(dc, old);
  ReleaseDC(h, dc);
  return r.right - r.left;
}

// The room a control leaves its text: a button's frame, a check box's box, a
// group box's indent, a drop-down list's arrow are not room.
int room_of(HWND h) {
  RECT r{};
  GetClientRect(h, &r);
  const std::wstring cls = class_of(h);
  const LONG style = GetWindowLongW(h, GWL_STYLE);
  if (_wcsicmp(cls.c_str(), L"Button") == 0) {
    switch (style & BS_TYPEMASK) {
      case BS_CHECKBOX:
      case BS_AUTOCHECKBOX:
      case BS_RADIOBUTTON:
      case BS_AUTORADIOBUTTON:
      case BS_3STATE:
      case BS_AUTO3STATE: return r.right - GetSystemMetrics(SM_CXMENUCHECK) - 4;
      case BS_GROUPBOX: return r.right - 2 * text_width(h, L"XX");
      default: return r.right - 2 * GetSystemMetrics(SM_CXEDGE) - 4;
    }
  }
  if (_wcsicmp(cls.c_str(), L"ComboBox") == 0)
    return r.right - GetSystemMetrics(SM_CXVSCROLL) - 2 * GetSystemMetrics(SM_CXEDGE) - 2;
  return r.right;
}

struct shown {
  int dialog;
  int control;        // 0: every labelled control of the dialog as the .rc has it
  std::string label;  // the program's text for CONTROL, '~' before the mnemonic
};

class languages : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    INITCOMMONCONTROLSEX icc{sizeof icc, ICC_WIN95_CLASSES};
    InitCommonControlsEx(&icc);
    core::set_language(GetParam());
    owner_ = CreateWindowExW(0, L"STATIC", L"owner", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                             GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(owner_, nullptr);
  }
  void TearDown() override {
    DestroyWindow(owner_);
    core::set_language("");
  }

  HWND open(int dialog) {
    return CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(dialog), owner_,
                              translated_page, 0);
  }

  // Every text that does not fit, as "dialog/control: text (needs N, has M)".
  void expect_fits(HWND control, const std::wstring& text, int dialog,
                   std::vector<std::string>& misfits) {
    const int need = text_width(control, text), room = room_of(control);
    if (need > room)
      misfits.push_back(std::to_string(dialog) + "/" + std::to_string(GetDlgCtrlID(control)) +
                        ": " + utf8(text) + " (needs " + std::to_string(need) + ", has " +
                        std::to_string(room) + ")");
  }

  HWND owner_ = nullptr;
};

bool labelled(HWND c) {
  const std::wstring cls = class_of(c);
  if (_wcsicmp(cls.c_str(), L"Button") == 0) return true;
  return _wcsicmp(cls.c_str(), L"Static") == 0 &&
         (GetWindowLongW(c, GWL_STYLE) & SS_TYPEMASK) <= SS_RIGHT;
}

}  // namespace

TEST_P(languages, every_dialog_text_is_looked_up_and_fits_its_control) {
  std::vector<int> dialogs = {IDD_MAIN_PANEL, IDD_USER_INFO,  IDD_PEER_LISTING, IDD_NET_CHECK,
                              IDD_TRANSFERS,  IDD_FILE_OFFER, IDD_HISTORY};
  for (int i = 0; i < desk::PAGE_COUNT; ++i) dialogs.push_back(IDD_PREFS_FIRST + 10 * i);
  std::vector<std::string> misfits;
  int seen = 0;
  for (int id : dialogs) {
    SCOPED_TRACE(id);
    HWND dlg = open(id);
    ASSERT_NE(dlg, nullptr);
    for (HWND c = GetWindow(dlg, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
      const std::wstring t = text_of(c);
      if (t.empty() || !labelled(c)) continue;
      ++seen;
      expect_fits(c, t, id, misfits);
    }
    DestroyWindow(dlg);
  }
  EXPECT_GT(seen, 60);
  EXPECT_TRUE(misfits.empty()) << [&] {
    std::string all;
    for (const std::string& m : misfits) all += m + "\n";
    return all;
  }();
}

// What the program itself puts into the controls of its dialogs: the
// labels of the file dialogs and the preferences' drop-down lines.
TEST_P(languages, the_programs_own_texts_fit_their_controls) {
  std::vector<shown> texts = {
      {IDD_TRANSFERS, IDC_TRANSFER_CANCEL, core::text_of(core::TEXT_XFER_CANCEL)},
      {IDD_TRANSFERS, IDC_TRANSFER_RESUME, core::text_of(core::TEXT_XFER_RESUME)},
      {IDD_TRANSFERS, IDC_TRANSFER_OPEN, core::text_of(core::TEXT_XFER_OPEN)},
      {IDD_TRANSFERS, IDC_TRANSFER_CLEAR, core::text_of(core::TEXT_XFER_CLEAR)},
      {IDD_TRANSFERS, IDCANCEL, core::tr(desk::TRANSFERS_CLOSE_LABEL)},
      {IDD_FILE_OFFER, IDC_OFFER_FOLDER_LABEL, core::text_of(core::TEXT_OFFER_FOLDER)},
      {IDD_FILE_OFFER, IDC_OFFER_BROWSE, core::tr(desk::OFFER_BROWSE_LABEL)},
      {IDD_FILE_OFFER, IDC_OFFER_ACCEPT, core::text_of(core::TEXT_OFFER_ACCEPT)},
      {IDD_FILE_OFFER, IDC_OFFER_DECLINE, core::text_of(core::TEXT_OFFER_DECLINE)},
  };
  for (const desk::pref_page& p : desk::preference_pages(desk::prefs_build::win32, "Mervok v2.3"))
    for (const desk::pref_field& f : p.fields)
      if (f.kind == desk::field_kind::choice)
        for (const std::string& line : f.lines) texts.push_back({p.id, f.id, line});
  std::vector<std::string> misfits;
  for (const shown& s : texts) {
    SCOPED_TRACE(s.label);
    HWND dlg = open(s.dialog);
    ASSERT_NE(dlg, nullptr);
    HWND c = GetDlgItem(dlg, s.control);
    ASSERT_NE(c, nullptr);
    expect_fits(c, wide(desk::label_text(s.label, '&')), s.dialog, misfits);
    DestroyWindow(dlg);
  }
  EXPECT_TRUE(misfits.empty()) << [&] {
    std::string all;
    for (const std::string& m : misfits) all += m + "\n";
    return all;
  }();
}

// The menu bar as the program loads it: every item looked up, the key hints
// kept, the placeholder left alone.
TEST_P(languages, the_menu_shows_its_items_in_the_language) {
  HMENU menu = LoadMenuW(GetModuleHandleW(nullptr), L"MERVOKMENU");
  ASSERT_NE(menu, nullptr);
  translate_menu(menu);
  wchar_t t[128] = L"";
  GetMenuStringW(menu, 0, t, 128, MF_BYPOSITION);
  EXPECT_EQ(utf8(t), desk::label_text(core::tr("~File"), '&'));
  GetMenuStringW(menu, CMD_REFRESH, t, 128, MF_BYCOMMAND);
  EXPECT_EQ(utf8(t), desk::label_text(core::tr("~Refresh Userlist"), '&') + "\tF5");
  GetMenuStringW(menu, CMD_NAMES_PLACEHOLDER, t, 128, MF_BYCOMMAND);
  EXPECT_STREQ(t, L"fake");
  if (std::string(GetParam()) == "ru") {
    GetMenuStringW(menu, CMD_EXIT, t, 128, MF_BYCOMMAND);
    EXPECT_NE(utf8(t), "E&xit") << "no Russian for the menu";
  }
  DestroyMenu(menu);
}

TEST(rc_text, marks_and_hints_survive_the_lookup) {
  core::set_language("");
  EXPECT_EQ(translated_rc_text(L"&Refresh Userlist\tF5"), L"&Refresh Userlist\tF5");
  EXPECT_EQ(translated_rc_text(L"Tom && Jerry ~"), L"Tom && Jerry ~");
  EXPECT_EQ(translated_rc_text(L""), L"");
}

INSTANTIATE_TEST_SUITE_P(all, languages, ::testing::Values("", "ru"));

// The running program in Russian: its menu bar and File menu as it loads
// them, and the panel's buttons.
class russian_program : public test::win32_test {
 protected:
  void TearDown() override {
    test::win32_test::TearDown();
    core::set_language("");
  }
};

TEST_F(russian_program, shows_its_menu_and_panel_in_russian) {
  core::set_language("ru");
  ASSERT_EQ(core::language(), "ru");
  write_ini(loopback_hosts() + "IntervalBroadcast=0\r\n[Settings]\r\nEnableMonitor=0\r\n");
  open();
  HMENU bar = GetMenu(w_->hwnd);
  ASSERT_NE(bar, nullptr);
  int items = 0;
  for (HMENU m : {bar, GetSubMenu(bar, 0)}) {
    for (int i = 0; i < GetMenuItemCount(m); ++i) {
      wchar_t t[256] = L"";
      GetMenuStringW(m, static_cast<UINT>(i), t, 256, MF_BYPOSITION);
      if (!*t) continue;  // a separator
      ++items;
      bool cyrillic = false;
      for (const wchar_t* c = t; *c; ++c) cyrillic |= *c >= 0x0400 && *c <= 0x04FF;
      EXPECT_TRUE(cyrillic) << utf8(t);
    }
  }
  EXPECT_GE(items, 10);
  EXPECT_EQ(text_of(GetDlgItem(w_->panel.hwnd, IDC_SEND_ALL)), translated_rc_text(L"Send&All"));
  EXPECT_NE(text_of(GetDlgItem(w_->panel.hwnd, IDC_SEND_ALL)), L"Send&All");
}
