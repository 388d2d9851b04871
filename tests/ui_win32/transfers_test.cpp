// Mervok.exe's windows of files in this process, made from the resources:
// the offer dialog answers, goes when closed elsewhere and takes Escape
// through the event loop; WM_DROPFILES of a DROPFILES made here reaches
// the offer with the row under it; the transfers dialog shows the rows in
// columns wide enough and acts on the selected one.
#include <windows.h>

#include <commctrl.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "arrive.h"
#include "core/ids.h"
#include "file_actions_recorder.h"
#include "net/datagram.h"
#include "ui_win32/main_window.h"
#include "ui_win32/transfers_dialog.h"
#include "ui_win32/wide.h"
#include "win32_fixture.h"

namespace {

using recorder = test::file_actions_recorder;

// The tests feed the window through desk_ calls and window messages, then look at two things: the
// state of the real windows, and the strings that rec_ collects in place of real file actions.
// Each fixture test starts with open(), which creates the window and points its actions at rec_.
// Sent messages have been handled when the call returns, so their effect is checked on the next
// line; posted keys and arriving peers need the event loop and are waited for with pump_until.
core::file_offer offer(std::uint32_t id) { return test::sample_offer(id); }

// Sends the notification a button would send, without touching the button. It therefore gets
// through even when the button is disabled, so the enabled state has to be checked on its own.
void click(HWND dlg, int id) {
  SendMessageW(dlg, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(dlg, id)));
}

// The row travels in wParam and the column in iSubItem. cchTextMax counts characters, not bytes,
// and longer text is cut to fit.
std::wstring list_text(HWND list, int row, int column) {
  wchar_t buf[512] = L"";
  LVITEMW it{};
  it.iSubItem = column;
  it.pszText = buf;
  it.cchTextMax = 512;
  SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&it));
  return buf;
}

class win32_files : public test::win32_test {
 protected:
  void open() {
    write_ini(loopback_hosts() + "IntervalBroadcast=0\r\n[Settings]\r\nEnableMonitor=0\r\n");
    win32_test::open();
    // Set after the base's open(), and before any test step that could call an action.
    w_->actions = &rec_;
  }
  HWND offer_dialog(std::uint32_t id) const {
    // A lookup that does not insert, so asking for an unknown id leaves the map's size as the
    // tests count it.
    auto it = w_->offer_dialogs.find(id);
    return it == w_->offer_dialogs.end() ? nullptr : it->second;
  }
  recorder rec_;
};

TEST_F(win32_files, TheOfferDialogAnswersAndGoesWhenClosedElsewhere) {
  open();
  desk_.offer_files(offer(1));
  desk_.offer_files(offer(1));  // the same again: one dialog
  ASSERT_EQ(w_->offer_dialogs.size(), 1u);
  HWND d = offer_dialog(1);
  ASSERT_TRUE(IsWindow(d));
  EXPECT_TRUE(IsWindowVisible(d));
  EXPECT_TRUE(IsWindowEnabled(w_->hwnd)) << "not modal";
  EXPECT_EQ(utf8(test::wide_text_of(GetDlgItem(d, IDC_OFFER_TEXT))),
            "anna (10.0.0.2) offers 2 files, 12.5 MB\r\n" + offer(1).key_state);
  ASSERT_EQ(SendDlgItemMessageW(d, IDC_OFFER_FILES, LB_GETCOUNT, 0, 0), 2);
  wchar_t line[128] = L"";
  SendDlgItemMessageW(d, IDC_OFFER_FILES, LB_GETTEXT, 1, reinterpret_cast<LPARAM>(line));
  EXPECT_EQ(utf8(line), "photos/b.jpg (12.5 MB)");
  EXPECT_EQ(utf8(test::wide_text_of(GetDlgItem(d, IDC_OFFER_FOLDER))), prog_->download_folder());
  EXPECT_EQ(test::text_of(GetDlgItem(d, IDC_OFFER_ACCEPT)), "&Accept");

  desk_.offer_files(offer(2));
  desk_.offer_files(offer(3));
  desk_.offer_files(offer(4));
  ASSERT_EQ(w_->offer_dialogs.size(), 4u);

  // A refused accept leaves the dialog; the folder's name crosses in UTF-8.
  SetDlgItemTextW(d, IDC_OFFER_FOLDER, L"C:\\\u0434\u0430");
  // The recorder notes a refused accept as well, which is why "accept 1" stands twice in the
  // expected calls.
  rec_.accept_result = false;
  click(d, IDC_OFFER_ACCEPT);
  EXPECT_TRUE(IsWindow(d));
  rec_.accept_result = true;
  click(d, IDC_OFFER_ACCEPT);
  EXPECT_FALSE(IsWindow(d));
  click(offer_dialog(2), IDC_OFFER_DECLINE);
  // A dialog closed from outside goes without an answer, so no call for 3 is expected; 99 has no
  // dialog and must change nothing.
  desk_.offer_closed(3);
  desk_.offer_closed(99);
  // Escape through the event loop: the dialog's own keys reach it.
  HWND four = offer_dialog(4);
  HWND files = GetDlgItem(four, IDC_OFFER_FILES);
  SetForegroundWindow(four);
  SetFocus(files);
  // Posted, not sent: a sent message goes straight to the list box and skips the event loop, where
  // a dialog's keys are turned into commands. The focus is on a child, as it would be for a user.
  PostMessageW(files, WM_KEYDOWN, VK_ESCAPE, 0);
  ASSERT_TRUE(pump_until([&] { return !IsWindow(four); }));
  EXPECT_TRUE(w_->offer_dialogs.empty());
  // Escape counts as declining, hence "decline 4".
  EXPECT_EQ(rec_.calls,
            (std::vector<std::string>{"accept 1 C:\\\xD0\xB4\xD0\xB0",
                                      "accept 1 C:\\\xD0\xB4\xD0\xB0", "decline 2", "decline 4"}));
}

// A DROPFILES of wide names at POINT (the main window's client area), as
// the shell hands it over.
HGLOBAL drop_of(const std::vector<std::wstring>& names, POINT at) {
  // One terminator per name and one more to end the list: names of 4 and 1 characters need 1 + 5 +
  // 2 = 8.
  std::size_t chars = 1;
  for (const std::wstring& n : names) chars += n.size() + 1;
  // GHND zeroes the block, and the copying below relies on it: it writes no terminators and only
  // steps over their places.
  HGLOBAL h = GlobalAlloc(GHND, sizeof(DROPFILES) + chars * sizeof(wchar_t));
  auto* df = static_cast<DROPFILES*>(GlobalLock(h));
  // An offset in bytes from the start of the structure, not a pointer.
  df->pFiles = sizeof(DROPFILES);
  df->pt = at;
  df->fNC = FALSE;
  df->fWide = TRUE;
  auto* p = reinterpret_cast<wchar_t*>(reinterpret_cast<char*>(df) + sizeof(DROPFILES));
  for (const std::wstring& n : names) {
    std::copy(n.begin(), n.end(), p);
    p += n.size() + 1;
  }
  GlobalUnlock(h);
  // The block is handed over unlocked and not freed here; by the convention of WM_DROPFILES the
  // receiver releases it with DragFinish.
  return h;
}

TEST_F(win32_files, DroppedAndChosenFilesAreOfferedToTheSelection) {
  open();
  test::arrive(*prog_, net::build_identity("bob", "OS", 0, "i", "c"), "10.0.0.7");
  test::arrive(*prog_, net::build_identity("cleo", "OS", 0, "i", "c"), "10.0.0.8");
  HWND users = control(*w_, IDC_USERS);
  // The rows are addressed by index from here on, so the list has to be filled first.
  ASSERT_TRUE(pump_until([&] { return SendMessageW(users, LB_GETCOUNT, 0, 0) >= 4; }));
  SendMessageW(users, LB_SETSEL, TRUE, 1);
  SendMessageW(users, LB_SETSEL, TRUE, 2);

  // The last character before the extension lies outside the basic plane: two wchar_t units here
  // and four bytes in UTF-8, so a conversion unit by unit would show.
  const std::wstring name = L"C:\\tmp\\\u0434\u0430 \U0001F600.txt";
  const std::string name8 = utf8(name);
  RECT row{};
  SendMessageW(users, LB_GETITEMRECT, 2, reinterpret_cast<LPARAM>(&row));
  POINT on_cleo{(row.left + row.right) / 2, (row.top + row.bottom) / 2};
  // The item's rectangle is in the list's own coordinates, while the drop point has to be in the
  // main window's.
  MapWindowPoints(users, w_->hwnd, &on_cleo, 1);
  SendMessageW(w_->hwnd, WM_DROPFILES,
               reinterpret_cast<WPARAM>(drop_of({name, L"C:\\tmp\\dir"}, on_cleo)), 0);
  ASSERT_EQ(rec_.calls.size(), 1u);
  EXPECT_EQ(rec_.calls[0], "offer " + name8 + " C:\\tmp\\dir to 2");
  // Rows 1 and 2 were both selected; a drop on row 2 makes it the only one, which is also why the
  // offer went "to 2".
  EXPECT_EQ(SendMessageW(users, LB_GETSEL, 1, 0), 0);
  EXPECT_GT(SendMessageW(users, LB_GETSEL, 2, 0), 0);

  // On the message view: the selection as it is.
  SendMessageW(users, LB_SETSEL, TRUE, 1);
  RECT view{};
  GetWindowRect(control(*w_, IDC_MESSAGES), &view);
  // GetWindowRect gives screen coordinates, so the point is converted before use.
  POINT on_view{view.left + 10, view.top + 10};
  ScreenToClient(w_->hwnd, &on_view);
  SendMessageW(w_->hwnd, WM_DROPFILES, reinterpret_cast<WPARAM>(drop_of({name}, on_view)), 0);
  ASSERT_EQ(rec_.calls.size(), 2u);
  EXPECT_EQ(rec_.calls[1], "offer " + name8 + " to 1 2");

  // The menu's choosers, the tests' own in place of the system's.
  std::vector<bool> asked;
  std::vector<std::wstring> answer{L"C:\\a b.txt"};
  // The chooser reads answer by reference, so each later assignment sets what the next command
  // gets. The flag tells the folder chooser from the one for files.
  w_->choose_files = [&](HWND, bool folder) {
    asked.push_back(folder);
    return answer;
  };
  char item[64] = "";
  GetMenuStringA(w_->menu, CMD_SEND_FILES, item, sizeof item, MF_BYCOMMAND);
  EXPECT_STREQ(item, "Send &files...");
  SendMessageW(w_->hwnd, WM_COMMAND, CMD_SEND_FILES, 0);
  answer = {L"C:\\dir"};
  SendMessageW(w_->hwnd, WM_COMMAND, CMD_SEND_FOLDER, 0);
  // An empty answer is a cancelled chooser: it is asked a third time, but the calls stay at four.
  answer.clear();
  SendMessageW(w_->hwnd, WM_COMMAND, CMD_SEND_FILES, 0);
  EXPECT_EQ(asked, (std::vector<bool>{false, true, false}));
  ASSERT_EQ(rec_.calls.size(), 4u);
  EXPECT_EQ(rec_.calls[2], "offer C:\\a b.txt to 1 2");
  EXPECT_EQ(rec_.calls[3], "offer C:\\dir to 1 2");
}

TEST(win32_file_chooser, MultipleNamesJoinTheirFolder) {
  // The literal's own terminator follows the written one, so the buffer ends in two nulls. A
  // single entry is a full path; with more, the first is the folder of the rest.
  EXPECT_EQ(chosen_paths(L"C:\\one.txt\0"), (std::vector<std::wstring>{L"C:\\one.txt"}));
  EXPECT_EQ(chosen_paths(L"C:\\d\0a\0b c\0"),
            (std::vector<std::wstring>{L"C:\\d\\a", L"C:\\d\\b c"}));
  // A root folder already ends in a backslash, and no second one may be added.
  EXPECT_EQ(chosen_paths(L"C:\\\0a\0b\0"), (std::vector<std::wstring>{L"C:\\a", L"C:\\b"}));
  EXPECT_TRUE(chosen_paths(L"\0").empty());
}

TEST_F(win32_files, TheTransfersDialogShowsRowsAndActsOnTheSelectedOne) {
  open();
  core::transfer_row moving;
  moving.id = 5;
  moving.peer = "anna";
  moving.name = "photos of the summer.zip";
  moving.state = "Interrupted, trying again";
  // The ull suffix makes the product 64 bits wide; 1300 times 2^30 does not fit in 32. The large
  // figures in this row also give wide cells for the column check below.
  moving.total = 1300ull * 1024 * 1024 * 1024;
  moving.done = 3 * 1024 * 1024;
  moving.bytes_per_second = 112.5 * 1024 * 1024;
  // 7500 s is 2 * 3600 + 5 * 60, the "2 h 5 min" expected below.
  moving.seconds_left = 7500;
  moving.files = 1200;
  moving.files_done = 1000;
  moving.can_cancel = true;
  moving.folder = "C:\\";
  core::transfer_row done;
  done.id = 6;
  done.outgoing = true;
  done.peer = "bob";
  done.name = "a.txt";
  done.state = "Done";
  done.total = done.done = 10;
  // Reported before the dialog exists, so it must show rows that were already known when it opens.
  desk_.transfers_report({moving, done});

  SendMessageW(w_->hwnd, WM_COMMAND, CMD_TRANSFERS, 0);
  HWND t = w_->transfers_dialog;
  ASSERT_TRUE(IsWindow(t));
  EXPECT_TRUE(IsWindowEnabled(w_->hwnd)) << "not modal";
  // The command given twice must keep the one dialog, not make a second.
  SendMessageW(w_->hwnd, WM_COMMAND, CMD_TRANSFERS, 0);
  EXPECT_EQ(w_->transfers_dialog, t);
  HWND list = GetDlgItem(t, IDC_TRANSFER_LIST);
  ASSERT_EQ(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0), 2);
  EXPECT_EQ(utf8(list_text(list, 0, 0)), "from anna");
  EXPECT_EQ(utf8(list_text(list, 0, 2)), "1000/1200");
  EXPECT_EQ(utf8(list_text(list, 0, 5)), "2 h 5 min");
  EXPECT_EQ(utf8(list_text(list, 1, 6)), "Done");
  // Every cell fits its column.
  HWND header = reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0));
  ASSERT_EQ(SendMessageW(header, HDM_GETITEMCOUNT, 0, 0), desk::COLUMN_COUNT);
  for (int c = 0; c < desk::COLUMN_COUNT; ++c) {
    const auto width = SendMessageW(list, LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(c), 0);
    for (int r = 0; r < 2; ++r) {
      const std::wstring s = list_text(list, r, c);
      const auto need =
          SendMessageW(list, LVM_GETSTRINGWIDTHW, 0, reinterpret_cast<LPARAM>(s.c_str()));
      // The string width is that of the bare text; the 12 pixels on top leave room for the cell's
      // margins.
      EXPECT_GE(width, need + 12) << c << ": " << utf8(s);
    }
  }

  HWND cancel = GetDlgItem(t, IDC_TRANSFER_CANCEL);
  EXPECT_FALSE(IsWindowEnabled(cancel));
  EXPECT_TRUE(IsWindowEnabled(GetDlgItem(t, IDC_TRANSFER_CLEAR)));
  LVITEMW st{};
  // stateMask names the bits to change; without it the state would be ignored.
  st.stateMask = st.state = LVIS_SELECTED | LVIS_FOCUSED;
  SendMessageW(list, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&st));
  EXPECT_TRUE(IsWindowEnabled(cancel));
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(t, IDC_TRANSFER_RESUME)));
  EXPECT_TRUE(IsWindowEnabled(GetDlgItem(t, IDC_TRANSFER_OPEN)));
  // A new report moves the row down: the selection follows its id.
  core::transfer_row newer = done;
  newer.id = 7;
  desk_.transfers_report({newer, moving, done});
  ASSERT_EQ(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0), 3);
  // Starting at -1 includes the first row in the search. The row with id 5 has moved from 0 to 1,
  // and the cancel below must name the id, not the row.
  EXPECT_EQ(SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED), 1);
  click(t, IDC_TRANSFER_CANCEL);
  click(t, IDC_TRANSFER_CLEAR);
  EXPECT_EQ(rec_.calls, (std::vector<std::string>{"cancel 5", "clear"}));
  desk_.transfers_report({done});
  EXPECT_EQ(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0), 1);
  // The selected transfer is no longer in the report, so there is nothing left to cancel.
  EXPECT_FALSE(IsWindowEnabled(cancel));
  // It grows with its frame and the list with it.
  RECT before{};
  GetWindowRect(list, &before);
  RECT f{};
  GetWindowRect(t, &f);
  SetWindowPos(t, nullptr, 0, 0, f.right - f.left + 100, f.bottom - f.top + 50,
               SWP_NOMOVE | SWP_NOZORDER);
  RECT after{};
  GetWindowRect(list, &after);
  EXPECT_EQ(after.right - after.left, before.right - before.left + 100);
  click(t, IDCANCEL);
  EXPECT_FALSE(IsWindow(t));
  EXPECT_EQ(w_->transfers_dialog, nullptr);
}

}  // namespace
