// Mervok.exe's history search in this process, made from the resources, over
// a real store on the disk: Enter finds through the dialog's own keys, the
// results with their times, the chosen line among its neighbours, a bad
// date, history off; Ctrl+F of the main window opens one and raises it.
#include <windows.h>

#include <commctrl.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "arrive.h"
#include "core/ids.h"
#include "net/datagram.h"
#include "test_files.h"
#include "ui_win32/history_dialog.h"
#include "ui_win32/main_window.h"
#include "ui_win32/wide.h"
#include "win32_fixture.h"

namespace {

// Moscow: three hours east of UTC all year.
const desk::fixed_zone msk(3 * 3600);
// Shown in msk as 03:00:00, so the line added with i == 7 reads 03:07:00.
constexpr std::int64_t dec26 = 1798243200;  // 2026-12-26 00:00 UTC

std::wstring list_text(HWND list, int row, int column) {
  wchar_t buf[512] = L"";
  LVITEMW it{};
  // The row travels in the message's wParam, the column here.
  it.iSubItem = column;
  it.pszText = buf;
  it.cchTextMax = 512;
  SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&it));
  return buf;
}

// The text of the edit's line that holds its selection.
std::wstring selected_line(HWND edit) {
  // Taken through pointers because the message's return value has only 16 bits for each position.
  DWORD start = 0, end = 0;
  SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  const LRESULT line = SendMessageW(edit, EM_LINEFROMCHAR, start, 0);
  // EM_GETLINE reads the buffer's capacity from its first WORD and adds no closing zero, so the
  // length has to come from its result.
  wchar_t buf[512] = L"";
  *reinterpret_cast<WORD*>(buf) = 511;
  const LRESULT n =
      SendMessageW(edit, EM_GETLINE, static_cast<WPARAM>(line), reinterpret_cast<LPARAM>(buf));
  // Cut to the selection's length, so a selection that covers less than the whole line gives a
  // shorter text and fails the comparison.
  return std::wstring(buf, static_cast<std::size_t>(n)).substr(0, end - start);
}

// The store is declared after the directory that holds its file, so it is destroyed first. The
// dialog keeps dlg_ up to date through the address given to it: the handle becomes null when the
// window goes.
class win32_history : public ::testing::Test {
 protected:
  void SetUp() override {
    hist::opened o = hist::open_store(dir_.file("history.db"));
    ASSERT_TRUE(o.db) << o.error;
    db_ = std::move(o.db);
    // Ten lines a minute apart; "apple" in the 3rd and the 8th.
    for (int i = 0; i < 10; ++i) {
      hist::line l;
      l.time = dec26 + 60 * i;
      // Even lines come from Анна and odd ones from Bob, so the two apple lines have different
      // senders.
      l.dir = i % 2 ? hist::direction::sent : hist::direction::received;
      l.sender = i % 2 ? "Bob" : "\xD0\x90\xD0\xBD\xD0\xBD\xD0\xB0";  // "Анна"
      l.text = (i == 2 || i == 7) ? "an apple, " + std::to_string(i) : "line " + std::to_string(i);
      // The delivered state is what puts the check mark after "an apple, 7" in the results.
      if (i == 7) l.state = hist::delivery::delivered;
      db_->add(l);
    }
    // Done before the dialog opens, so all ten lines are there to be found.
    db_->flush();
    // The dialog gets a function, not the store itself, so a test can turn history off and on
    // under an open dialog by changing on_.
    dlg_ = open_history_dialog(
        GetModuleHandleW(nullptr), nullptr, [this] { return on_ ? db_.get() : nullptr; }, &dlg_,
        msk);
    ASSERT_TRUE(dlg_);
  }
  void TearDown() override {
    if (dlg_) DestroyWindow(dlg_);
    EXPECT_EQ(dlg_, nullptr);
  }

  // Gives up after three seconds without failing, so the caller has to check the outcome itself.
  void pump_until(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!done() && std::chrono::steady_clock::now() < end) {
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        // The dialog gets each message first; one it has handled must not be dispatched a second
        // time.
        if (route_to_history_dialog(dlg_, msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
      Sleep(5);
    }
  }
  HWND item(int id) const { return GetDlgItem(dlg_, id); }
  int rows() const {
    return static_cast<int>(SendMessageW(item(IDC_FIND_RESULTS), LVM_GETITEMCOUNT, 0, 0));
  }
  std::string status() const { return test::text_of(item(IDC_FIND_STATUS)); }
  // Enter typed in FIELD, as the user's key comes through the dialog.
  void enter_in(int field) {
    SetFocus(item(field));
    // The dash marks the status as old. The search writes its own text over it, and that change
    // ends the wait below.
    SendMessageW(item(IDC_FIND_STATUS), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"-"));
    // Posted, not sent: only a queued key passes through route_to_history_dialog in the loop,
    // where Enter is turned into a search.
    PostMessageW(item(field), WM_KEYDOWN, VK_RETURN, 1);
    // The two top bits mark a release of a key that was down; the low word is the repeat count of
    // 1.
    PostMessageW(item(field), WM_KEYUP, VK_RETURN, 0xC0000001);
    pump_until([this] { return status() != "-"; });
  }
  // Sent straight to the dialog, so the search is over when this returns and the results can be
  // read without pumping messages.
  void find() {
    SendMessageW(dlg_, WM_COMMAND, MAKEWPARAM(IDC_FIND_GO, BN_CLICKED),
                 reinterpret_cast<LPARAM>(item(IDC_FIND_GO)));
  }

  test::temp_dir dir_;
  std::unique_ptr<hist::store> db_;
  bool on_ = true;
  HWND dlg_ = nullptr;
};

}  // namespace

TEST_F(win32_history, EnterFindsAndTheChosenResultShowsItsSurroundings) {
  EXPECT_EQ(test::text_of(dlg_), "Search history");
  // Each label comes right before its control, which screen readers name by it.
  const struct {
    int control;
    const char* label;
  } named[] = {{IDC_FIND_TEXT, "&Text:"},     {IDC_FIND_SENDER, "&Sender:"},
               {IDC_FIND_FROM, "F&rom:"},     {IDC_FIND_TO, "T&o:"},
               {IDC_FIND_RESULTS, "Results"}, {IDC_FIND_AROUND, "Around the selected line"}};
  for (const auto& n : named)
    EXPECT_EQ(test::text_of(GetWindow(item(n.control), GW_HWNDPREV)), n.label) << n.control;
  EXPECT_EQ(test::text_of(item(IDC_FIND_GO)), "&Find");
  EXPECT_EQ(test::text_of(item(IDCANCEL)), "&Close");

  // Stored in lower case, so finding it shows that the search ignores case.
  SetWindowTextW(item(IDC_FIND_TEXT), L"APPLE");
  enter_in(IDC_FIND_TEXT);
  ASSERT_EQ(rows(), 2);
  EXPECT_EQ(status(), "Lines found: 2");
  HWND list = item(IDC_FIND_RESULTS);
  // Newest first: i == 7 comes before i == 2. Its time is 00:07 UTC plus three hours.
  EXPECT_EQ(list_text(list, 0, desk::COL_TIME), L"2026-12-26 03:07:00");
  EXPECT_EQ(list_text(list, 0, desk::COL_SENDER), L"Bob");
  EXPECT_EQ(list_text(list, 0, desk::COL_TO), L"all");
  EXPECT_EQ(list_text(list, 0, desk::COL_TEXT), L"an apple, 7 \u2713");
  EXPECT_EQ(list_text(list, 1, desk::COL_SENDER), L"\u0410\u043d\u043d\u0430");

  // The newest is chosen, its line selected among its neighbours.
  HWND around = item(IDC_FIND_AROUND);
  // Fewer than the ten lines stored: the view holds the neighbourhood, not the whole conversation.
  EXPECT_EQ(SendMessageW(around, EM_GETLINECOUNT, 0, 0), 8);
  EXPECT_EQ(selected_line(around), L"\u25B6 2026-12-26 03:07:00 (Bob): an apple, 7 \u2713");

  // Another result chosen: its own surroundings.
  LVITEMW st{};
  st.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  st.state = LVIS_SELECTED | LVIS_FOCUSED;
  // The list notifies the dialog while this call runs, so the surroundings have already changed
  // when they are read next.
  SendMessageW(list, LVM_SETITEMSTATE, 1, reinterpret_cast<LPARAM>(&st));
  EXPECT_EQ(selected_line(around),
            L"\u25B6 2026-12-26 03:02:00 (\u0410\u043d\u043d\u0430): an apple, 2");
  // Neighbours are indented by two spaces where the chosen line has its arrow.
  EXPECT_NE(test::wide_text_of(around).find(L"  2026-12-26 03:00:00 "), std::wstring::npos);
}

TEST_F(win32_history, ABadDateIsSaidAndItsFieldTakesTheFocus) {
  SetWindowTextW(item(IDC_FIND_TEXT), L"apple");
  find();
  // Results must be there first, so that the empty list after the bad date shows they were
  // cleared.
  ASSERT_EQ(rows(), 2);
  SetWindowTextW(item(IDC_FIND_FROM), L"2026-12-32");
  // Enter is pressed in the text field, so the focus found in the From field afterwards was moved
  // there by the dialog.
  enter_in(IDC_FIND_TEXT);
  EXPECT_EQ(rows(), 0);
  EXPECT_EQ(test::text_of(item(IDC_FIND_AROUND)), "");
  EXPECT_EQ(status(), "2026-12-32 is not a date; write it as YYYY-MM-DD");
  EXPECT_EQ(GetFocus(), item(IDC_FIND_FROM));
  SetWindowTextW(item(IDC_FIND_FROM), L"2026-12-26");
  // The same day at both ends still finds both lines, at 03:02 and 03:07, so the last day counts
  // in full.
  SetWindowTextW(item(IDC_FIND_TO), L"2026-12-26");
  find();
  EXPECT_EQ(rows(), 2);
  // The To field still says the 26th, so the range is now reversed; this time the focus goes to
  // To.
  SetWindowTextW(item(IDC_FIND_FROM), L"2026-12-27");
  find();
  EXPECT_EQ(status(), "The range ends before it starts");
  EXPECT_EQ(GetFocus(), item(IDC_FIND_TO));
}

TEST_F(win32_history, WithHistoryOffItSaysSoAndHowToTurnItOn) {
  on_ = false;
  SetWindowTextW(item(IDC_FIND_TEXT), L"apple");
  find();
  EXPECT_EQ(rows(), 0);
  EXPECT_EQ(status(),
            "History is off. Turn it on in Preferences to keep and search the conversation.");
  // The same dialog, its text untouched, finds again as soon as the store is back.
  on_ = true;
  find();
  EXPECT_EQ(rows(), 2);
}

TEST_F(win32_history, EscapeClosesIt) {
  PostMessageW(item(IDC_FIND_TEXT), WM_KEYDOWN, VK_ESCAPE, 1);
  // Closing sets dlg_ to null, which ends the wait and leaves TearDown nothing to destroy.
  pump_until([this] { return dlg_ == nullptr; });
  EXPECT_EQ(dlg_, nullptr);
}

namespace {

class win32_history_main : public test::win32_test {
 protected:
  void start(const char* keep) {
    // The settings have to be on the disk before open() starts the program. KEEP goes in as
    // written: "1" keeps history, "0" does not.
    write_ini(loopback_hosts() + "IntervalBroadcast=0\r\n[Settings]\r\nEnableMonitor=0\r\n" +
              "[History]\r\nKeep=" + keep + "\r\n");
    open();
  }
};

}  // namespace

TEST_F(win32_history_main, CtrlFAndTheMenuOpenOneSearchBesideTheChat) {
  start("1");
  // Ctrl+F in the accelerator table, the item in the Info menu.
  HACCEL table = LoadAcceleratorsW(GetModuleHandleW(nullptr), L"MERVOKACC");
  ACCEL keys[32];
  const int n = CopyAcceleratorTableW(table, keys, 32);
  bool has = false;
  // The mask leaves out flags that do not change the keys, while an added Shift or Alt would make
  // it another shortcut.
  for (int i = 0; i < n; ++i)
    has = has || (keys[i].cmd == CMD_FIND && keys[i].key == 'F' &&
                  (keys[i].fVirt & (FVIRTKEY | FCONTROL | FALT | FSHIFT)) == (FVIRTKEY | FCONTROL));
  EXPECT_TRUE(has);
  wchar_t item[64] = L"";
  GetMenuStringW(w_->menu, CMD_FIND, item, 64, MF_BYCOMMAND);
  EXPECT_STREQ(item, L"&Search history...\tCtrl-F");

  test::arrive(*prog_, net::build_message(net::datagram_kind::message, "ann", "a pear").bytes,
               "127.0.0.2", 1);
  // The store is not there at once, so messages are pumped until it is; the flush then comes
  // before the search.
  ASSERT_TRUE(pump_until([this] { return prog_->history() != nullptr; }));
  prog_->history()->flush();

  SendMessageW(w_->hwnd, WM_COMMAND, CMD_FIND, 0);
  HWND dlg = w_->history_dialog;
  ASSERT_TRUE(dlg);
  EXPECT_TRUE(IsWindowVisible(dlg));
  // A modal dialog would have disabled its owner.
  EXPECT_TRUE(IsWindowEnabled(w_->hwnd)) << "modeless: the chat goes on";
  SetWindowTextW(GetDlgItem(dlg, IDC_FIND_TEXT), L"pear");
  SendMessageW(dlg, WM_COMMAND, MAKEWPARAM(IDC_FIND_GO, BN_CLICKED), 0);
  HWND list = GetDlgItem(dlg, IDC_FIND_RESULTS);
  ASSERT_EQ(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0), 1);
  EXPECT_EQ(list_text(list, 0, desk::COL_SENDER), L"ann");
  EXPECT_NE(test::wide_text_of(GetDlgItem(dlg, IDC_FIND_AROUND)).find(L"(ann): a pear"),
            std::wstring::npos);

  // Opened again: the same one.
  SendMessageW(w_->hwnd, WM_COMMAND, CMD_FIND, 0);
  EXPECT_EQ(w_->history_dialog, dlg);
  // Cancel destroys the window and clears the main window's handle before the call returns.
  SendMessageW(dlg, WM_COMMAND, IDCANCEL, 0);
  EXPECT_EQ(w_->history_dialog, nullptr);
  EXPECT_FALSE(IsWindow(dlg));
}

TEST_F(win32_history_main, WithHistoryOffTheDialogSaysHowToTurnItOn) {
  start("0");
  SendMessageW(w_->hwnd, WM_COMMAND, CMD_FIND, 0);
  ASSERT_TRUE(w_->history_dialog);
  // Find is not pressed here: the dialog says it as soon as it opens.
  EXPECT_EQ(test::text_of(GetDlgItem(w_->history_dialog, IDC_FIND_STATUS)),
            "History is off. Turn it on in Preferences to keep and search the conversation.");
}
