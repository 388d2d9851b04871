// The .rc keeps its dialogs and menus in English; each text is shown in the
// chosen language by looking it up when its dialog or menu is made, so the
// translations have one source and every dialog one layout for all of them.
#pragma once

#include <windows.h>

#include <string>

// TEXT as the .rc writes it ('&' before the mnemonic, "&&" for '&', a tab
// before a key hint), in the chosen language and written the same way. The
// lookup key is the text as the desktop model writes its labels ('~' before
// the mnemonic), so a label of the .rc and the same label of the model are
// one translation; a key hint stays as it is.
std::wstring translated_rc_text(const std::wstring& text);

// The caption of DLG and the texts of its buttons, check boxes, group boxes
// and labels. What the program fills in later (names, numbers) is its own.
void translate_dialog(HWND dlg);

// Every item of MENU and of its submenus.
void translate_menu(HMENU menu);
