// The sheet's pages as Mervok.exe's resources build them, read back from the
// created dialogs: every control of the model's fields is there, of its kind
// and with the model's label, and every label and id of the pages is the
// model's.
#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "core/ids.h"
#include "desktop/pref_pages.h"

namespace {

using desk::field_kind;
using desk::pref_field;

// Each page is created for real from its dialog template, its child controls are copied into plain
// records, and the dialog is destroyed before anything is compared. One test then walks both ways,
// from the model's fields to the records and back, so an extra entry on either side fails. The
// other compares the order of the about page's static controls. Labels and group boxes are found
// by their place next to a numbered control, so the template's order matters as much as its ids.
struct control {
  int id = 0;  // -1: none
  std::string cls, text;
  LONG style = 0;
};

// TRUE for WM_INITDIALOG leaves the first focus to the dialog manager, and FALSE leaves other
// messages to default handling. Nothing here fills or changes a control, so what is read back
// comes from the template.
INT_PTR CALLBACK quiet_page(HWND, UINT msg, WPARAM, LPARAM) { return msg == WM_INITDIALOG; }

// Class names are not case-sensitive in Windows, so both sides of a comparison are lowered:
// "Button" matches class_of()'s "button". The cast matters because tolower is undefined for a
// negative char.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A text longer than 511 bytes is cut, and a window without text gives an empty string.
std::string window_text(HWND h) {
  char buf[512] = {};
  GetWindowTextA(h, buf, sizeof buf);
  return buf;
}

struct page_read {
  // Tells a dialog that could not be created from one that has no controls.
  bool made = false;
  std::string caption;
  std::vector<control> controls;  // in the template's order
};

page_read read_page(HWND owner, int dialog) {
  page_read r;
  HWND page =
      CreateDialogParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(dialog), owner, quiet_page, 0);
  if (!page) return r;
  r.made = true;
  r.caption = window_text(page);
  // The dialog manager creates the controls in template order and this walk follows the sibling
  // order, so neighbours in the vector are neighbours in the template.
  for (HWND c = GetWindow(page, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    control k;
    const int id = GetDlgCtrlID(c);
    // An id of -1 is stored in 16 bits in a template and can come back as 65535; both forms end up
    // as -1 here.
    k.id = id == 0xFFFF ? -1 : id;
    char cls[64] = {};
    GetClassNameA(c, cls, sizeof cls);
    k.cls = lower(cls);
    k.text = window_text(c);
    k.style = GetWindowLongA(c, GWL_STYLE);
    r.controls.push_back(k);
  }
  DestroyWindow(page);
  return r;
}

// Check boxes, push buttons and group boxes share one window class; only their BS_ style tells
// them apart, which the test looks at separately.
const char* class_of(field_kind k) {
  switch (k) {
    case field_kind::check:
    case field_kind::button:
    case field_kind::group: return "button";
    case field_kind::text:
    case field_kind::password:
    case field_kind::number:
    case field_kind::list_entry: return "edit";
    case field_kind::choice: return "combobox";
    case field_kind::list:
    case field_kind::colour_list: return "listbox";
    default: return "static";
  }
}

// The fields whose label stands in a text of its own in front of the control.
bool labelled_before(const pref_field& f) {
  // A list_entry is left out because its heading is the group box in front of it, and a check box
  // carries its own text.
  return !f.label.empty() && (f.kind == field_kind::text || f.kind == field_kind::password ||
                              f.kind == field_kind::number || f.kind == field_kind::choice);
}

struct prefs_resources : ::testing::Test {
  HWND owner = nullptr;
  void SetUp() override {
    // The up-down class must be registered before a template that uses it is created, or
    // CreateDialogParamA fails and the page counts as not made.
    INITCOMMONCONTROLSEX icc{sizeof icc, ICC_UPDOWN_CLASS | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&icc);
    owner = CreateWindowExA(0, "STATIC", "owner", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                            GetModuleHandleA(nullptr), nullptr);
    ASSERT_NE(owner, nullptr);
  }
  void TearDown() override { DestroyWindow(owner); }
};

}  // namespace

TEST_F(prefs_resources, every_page_holds_the_models_controls_and_labels) {
  const std::vector<desk::pref_page> pages =
      desk::preference_pages(desk::prefs_build::win32, "Mervok v2.3");
  // These controls stand for about lines whose field id is 0, so the search by field id further
  // down cannot find them.
  const std::vector<int> about_spares = {IDC_PREFS_ABOUT_BUILD, IDC_PREFS_ABOUT_THANKS,
                                         IDC_PREFS_ABOUT_RIGHTS, IDC_PREFS_ABOUT_MAIL};
  for (const desk::pref_page& page : pages) {
    SCOPED_TRACE(page.name);
    const page_read r = read_page(owner, page.id);
    ASSERT_TRUE(r.made) << "dialog " << page.id;
    EXPECT_EQ(r.caption, page.name);
    const std::vector<control>& cs = r.controls;
    // Gives cs.size() when no control has the id, so each result needs a range check before it is
    // used as an index.
    auto at = [&](int id) {
      return static_cast<std::size_t>(
          std::find_if(cs.begin(), cs.end(), [&](const control& c) { return c.id == id; }) -
          cs.begin());
    };

    // Model to resources.
    for (std::size_t n = 0; n < page.fields.size(); ++n) {
      const pref_field& f = page.fields[n];
      SCOPED_TRACE(f.id ? std::to_string(f.id) : f.label);
      if (f.kind == field_kind::group) {
        // The group box stands just in front of its list's entry field.
        ASSERT_LT(n + 1, page.fields.size());
        const std::size_t entry = at(page.fields[n + 1].id);
        // With the entry field at index 4 the group box must be at 3. Index 0 is refused because
        // the subtraction below would wrap around.
        ASSERT_TRUE(entry > 0 && entry < cs.size());
        EXPECT_EQ(cs[entry - 1].style & BS_TYPEMASK, BS_GROUPBOX);
        EXPECT_EQ(cs[entry - 1].text, desk::label_text(f.label, '&'));
        continue;
      }
      if (f.id == 0) continue;  // an about line; the spares are checked below
      const std::size_t i = at(f.id);
      ASSERT_LT(i, cs.size()) << "no control " << f.id;
      const control& c = cs[i];
      EXPECT_EQ(c.cls, class_of(f.kind));
      if (f.kind == field_kind::check || f.kind == field_kind::button ||
          f.kind == field_kind::sample) {
        EXPECT_EQ(c.text, desk::label_text(f.label, '&'));
      }
      if (f.kind == field_kind::check) {
        // The mask keeps only the button type, so other style bits such as alignment do not
        // disturb the comparison.
        EXPECT_EQ(c.style & BS_TYPEMASK, BS_AUTOCHECKBOX);
      }
      // This runs for controls of every class, and the low style bits mean something else in each:
      // the same bit puts a check box's text on its left, which would fail here too.
      EXPECT_EQ((c.style & ES_PASSWORD) != 0, f.kind == field_kind::password);
      EXPECT_EQ((c.style & WS_DISABLED) != 0, f.always_disabled);
      if (labelled_before(f)) {
        ASSERT_GT(i, 0u);
        EXPECT_EQ(cs[i - 1].id, -1);
        EXPECT_EQ(cs[i - 1].cls, "static");
        EXPECT_EQ(cs[i - 1].text, desk::label_text(f.label, '&'));
      }
      if (f.kind == field_kind::number) {
        EXPECT_EQ((c.style & ES_READONLY) != 0, !f.typed) << "arrows only";
        const std::size_t spin = at(f.spin);
        ASSERT_LT(spin, cs.size()) << "no spin " << f.spin;
        EXPECT_EQ(cs[spin].cls, lower(UPDOWN_CLASSA));
        // An automatic buddy is the window just before the spin, so an edit at 7 needs its spin at
        // 8; a control slipped in between would be taken instead.
        EXPECT_EQ(spin, i + 1) << "the spin takes the field before it as its buddy";
      }
    }

    // Resources to model: no control or label the model does not know.
    for (std::size_t i = 0; i < cs.size(); ++i) {
      const control& c = cs[i];
      SCOPED_TRACE(c.id == -1 ? c.text : std::to_string(c.id));
      if (c.id != -1) {
        const bool known =
            std::any_of(page.fields.begin(), page.fields.end(),
                        [&](const pref_field& f) { return f.id == c.id || f.spin == c.id; }) ||
            (page.id == IDD_PREFS_ABOUT &&
             std::find(about_spares.begin(), about_spares.end(), c.id) != about_spares.end());
        EXPECT_TRUE(known) << "control " << c.id << " is no field's";
        continue;
      }
      if (c.text.empty()) continue;  // the about page's frame
      // A label: the next control's field carries it.
      ASSERT_LT(i + 1, cs.size());
      // A group box without an id passes here too, so its text must match the label of its list's
      // entry field as well as that of the group field.
      const int next = cs[i + 1].id;
      const auto f = std::find_if(page.fields.begin(), page.fields.end(),
                                  [&](const pref_field& p) { return p.id == next; });
      ASSERT_NE(f, page.fields.end()) << "label \"" << c.text << "\" before control " << next;
      EXPECT_EQ(c.text, desk::label_text(f->label, '&'));
    }
  }
}

// The sheet fills the about lines that have no number in the model, in
// order, into the spare controls of the page.
TEST_F(prefs_resources, the_about_page_has_a_control_for_every_line) {
  // Held by value on purpose: the vector is a temporary, and a reference to its element would
  // dangle after this statement.
  const desk::pref_page about =
      desk::preference_pages(desk::prefs_build::win32, "Mervok v2.3")[desk::PAGE_ABOUT];
  const page_read r = read_page(owner, about.id);
  ASSERT_TRUE(r.made);
  std::vector<int> lines, statics;
  const int spares[] = {IDC_PREFS_ABOUT_BUILD, IDC_PREFS_ABOUT_THANKS, IDC_PREFS_ABOUT_RIGHTS,
                        IDC_PREFS_ABOUT_MAIL};
  std::size_t spare = 0;
  for (const pref_field& f : about.fields) {
    ASSERT_TRUE(f.id != 0 || spare < std::size(spares)) << "more lines than spare controls";
    // A numbered line keeps its id and the others use up the spares in turn: ids 0, 7, 0 become
    // BUILD, 7, THANKS.
    lines.push_back(f.id ? f.id : spares[spare++]);
  }
  // A static control without an id would add -1 to the list and make the comparison fail.
  for (const control& c : r.controls)
    if (c.cls == "static") statics.push_back(c.id);
  EXPECT_EQ(statics, lines) << "top to bottom as the model lists them";
}
