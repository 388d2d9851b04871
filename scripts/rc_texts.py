#!/usr/bin/env python3
"""Lists the texts Mervok.exe's resource scripts show: dialog captions,
control texts and menu items, one a line, as the program looks them up
(ui_win32/localize.cpp): '~' before the mnemonic instead of the .rc's '&',
without the key hint after a tab.

usage: rc_texts.py FILE.rc...

The missing-text check takes these with the core::tr("...") texts of the
sources; the placeholder item "fake" is never shown and is left out.
"""
import re
import sys

# Statements whose first string is shown: captions, menus, controls.
SHOWN = re.compile(r'^\s*(CAPTION|MENUITEM|POPUP|LTEXT|RTEXT|CTEXT|PUSHBUTTON|DEFPUSHBUTTON|'
                   r'AUTOCHECKBOX|CHECKBOX|AUTORADIOBUTTON|RADIOBUTTON|GROUPBOX|CONTROL)\s+'
                   r'"((?:[^"]|"")*)"')
NEVER_SHOWN = {"fake"}


def model_form(rc):
    """'&x' marks x; "&&" is '&'; a tilde is doubled, as the model writes it."""
    out, i = [], 0
    while i < len(rc):
        c = rc[i]
        if c == '&' and i + 1 < len(rc):
            i += 1
            out.append(rc[i] if rc[i] == '&' else '~' + rc[i])
        else:
            out.append('~~' if c == '~' else c)
        i += 1
    return ''.join(out)


def rc_texts(path):
    texts = []
    in_version = False
    with open(path, encoding='utf-8') as f:
        for line in f:
            if 'VERSIONINFO' in line:
                in_version = True  # its strings are the file's properties, not shown
            if in_version:
                continue
            m = SHOWN.match(line)
            if not m:
                continue
            text = m.group(2).replace('""', '"').replace('\\t', '\t')
            text = model_form(text.split('\t')[0])
            if text and text not in NEVER_SHOWN:
                texts.append(text)
    return texts


def main():
    seen = set()
    for path in sys.argv[1:]:
        for t in rc_texts(path):
            if t not in seen:
                seen.add(t)
                print(t)


if __name__ == '__main__':
    main()
