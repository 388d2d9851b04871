/*
 * Replaces the English texts of dialogs and menus in place with the chosen language's. Both
 * walkers pass each text through translated_rc_text, which converts the mnemonic marks for the
 * lookup and back to '&' afterwards. The language must be set beforehand, as each text is looked
 * up once, during the call.
 */
#include "ui_win32/localize.h"

#include "core/ids.h"
#include "core/translate.h"
#include "desktop/pref_pages.h"
#include "ui_win32/wide.h"

namespace {

// "&&" is '&', "&x" marks x, and a '~' of the text is "~~" in the model's form.
std::string model_form(const std::string& rc) {
  std::string out;
  for (std::size_t i = 0; i < rc.size(); ++i) {
    const char c = rc[i];
    // "&Save && ~x" becomes "~Save & ~~x"; a lone '&' at the very end has nothing to mark and is
    // copied as it is.
    if (c == '&' && i + 1 < rc.size()) {
      ++i;
      if (rc[i] != '&') out += '~';
      if (rc[i] == '~') out += '~';
      out += rc[i];
    } else {
      if (c == '~') out += '~';
      out += c;
    }
  }
  return out;
}

bool takes_translation(HWND control) {
  wchar_t cls[32] = L"";
  GetClassNameW(control, cls, 32);
  const LONG style = GetWindowLongW(control, GWL_STYLE);
  if (lstrcmpiW(cls, L"Button") == 0) return true;
  if (lstrcmpiW(cls, L"Static") != 0) return false;
  // For these kinds the control shows an image, not its text.
  const LONG kind = style & SS_TYPEMASK;
  return kind != SS_ICON && kind != SS_BITMAP && kind != SS_ENHMETAFILE;
}

void translate_text(HWND h) {
  const std::wstring text = wide_window_text(h);
  if (text.empty()) return;
  const std::wstring shown = translated_rc_text(text);
  if (shown != text) SetWindowTextW(h, shown.c_str());
}

}  // namespace

std::wstring translated_rc_text(const std::wstring& text) {
  const std::string all = utf8(text);
  // "&Find\tCtrl+F" is looked up as "~Find", then "\tCtrl+F" is appended unchanged; without a tab
  // the whole text is the label.
  const std::size_t tab = all.find('\t');
  const std::string label = all.substr(0, tab);
  std::string out = desk::label_text(core::tr(model_form(label)), '&');
  if (tab != std::string::npos) out += all.substr(tab);
  return wide(out);
}

void translate_dialog(HWND dlg) {
  translate_text(dlg);
  for (HWND c = GetWindow(dlg, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
    if (takes_translation(c)) translate_text(c);
}

void translate_menu(HMENU menu) {
  const int count = GetMenuItemCount(menu);
  for (int i = 0; i < count; ++i) {
    wchar_t buf[256] = L"";
    MENUITEMINFOW mi{};
    mi.cbSize = sizeof mi;
    mi.fMask = MIIM_STRING | MIIM_SUBMENU | MIIM_ID | MIIM_FTYPE;
    mi.dwTypeData = buf;
    mi.cch = 256;
    if (!GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &mi)) continue;
    // Done before the skips below, so a submenu is translated even when its own item's text stays.
    if (mi.hSubMenu) translate_menu(mi.hSubMenu);
    // The placeholder goes at the first apply, unseen.
    if ((mi.fType & MFT_SEPARATOR) || buf[0] == L'\0' || mi.wID == CMD_NAMES_PLACEHOLDER) continue;
    const std::wstring shown = translated_rc_text(buf);
    if (shown == buf) continue;
    MENUITEMINFOW set{};
    set.cbSize = sizeof set;
    // With only the string flagged, the item keeps its id, state and submenu.
    set.fMask = MIIM_STRING;
    set.dwTypeData = const_cast<wchar_t*>(shown.c_str());
    SetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &set);
  }
}
