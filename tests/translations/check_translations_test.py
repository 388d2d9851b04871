#!/usr/bin/env python3
"""The missing-text check finds each kind of fault in a small tree."""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'scripts',
                      'check_translations.py')

TEXTS_CPP = r'''
const numbered_text table[] = {
    {TEXT_A, "Could not open %s: error %d"},
    {TEXT_B, "First line\r\nsecond line"},
    {TEXT_LOG_HEADER, "\r\nMervok log started %02d\r\n"},
    {TEXT_MARK, "\xE2\x96\xA3"},
};
'''
MENUS_CPP = r'''
// tr("In a comment: not a text")
item(tr("~File"), 1);
const char* const LABEL = core::tr_mark("Check ~again");
error = core::tr("a long "
                 "text");
'''
RC = '''MERVOKMENU MENU
BEGIN
  POPUP "&Help"
  BEGIN
    MENUITEM "&About...", 306
  END
END
'''
GOOD = '''msgid ""
msgstr "Language: ru\\n"

msgid "Could not open %s: error %d"
msgstr "Не удалось открыть %s: ошибка %d"

msgid "First line\\r\\nsecond line"
msgstr "Первая строка\\r\\nвторая строка"

msgid "~File"
msgstr "~Файл"

msgid "Check ~again"
msgstr "~Проверить снова"

msgid "a long text"
msgstr "длинный текст"
'''


def run(po_text, rc=False):
    with tempfile.TemporaryDirectory() as root:
        for d in ('core', 'desktop', 'po', 'ui_win32'):
            os.makedirs(os.path.join(root, d))
        with open(os.path.join(root, 'core', 'texts.cpp'), 'w') as f:
            f.write(TEXTS_CPP)
        with open(os.path.join(root, 'desktop', 'menus.cpp'), 'w') as f:
            f.write(MENUS_CPP)
        rc_path = os.path.join(root, 'ui_win32', 'mervok.rc')
        with open(rc_path, 'w') as f:
            f.write(RC)
        with open(os.path.join(root, 'po', 'ru.po'), 'w', encoding='utf-8') as f:
            f.write(po_text)
        args = [sys.executable, SCRIPT, root] + (['--rc', rc_path] if rc else [])
        p = subprocess.run(args, capture_output=True, text=True)
        return p.returncode, p.stdout


class check_translations(unittest.TestCase):
    def test_a_complete_translation_passes(self):
        rc, out = run(GOOD)
        self.assertEqual(rc, 0, out)
        self.assertIn('5 texts', out)

    def test_each_fault_is_named(self):
        cases = [
            (GOOD.replace('msgid "a long text"\nmsgstr "длинный текст"\n', ''),
             "missing from ru.po: 'a long text'"),
            (GOOD.replace('msgstr "длинный текст"', 'msgstr ""'), "no translation of 'a long text'"),
            (GOOD.replace('#', '').replace('msgid "a long text"', '#, fuzzy\nmsgid "a long text"'),
             "no translation of 'a long text'"),
            (GOOD.replace('открыть %s: ошибка %d', 'открыть: ошибка %d %s'), 'placeholders'),
            (GOOD.replace('"~Файл"', '"Файл"'), "the mnemonic '~'"),
            (GOOD.replace('строка\\r\\nвторая', 'строка, вторая'), 'break lines differently'),
            (GOOD + '\nmsgid "Gone"\nmsgstr "Нет"\n', "stale: no source uses 'Gone'"),
            (GOOD + '\nmsgid "~File"\nmsgstr "~Файл"\n', 'twice'),
        ]
        for po, problem in cases:
            rc, out = run(po)
            self.assertEqual(rc, 1, problem)
            self.assertIn(problem, out)

    def test_rc_menus_and_dialogs_count_when_named(self):
        rc, out = run(GOOD, rc=True)
        self.assertEqual(rc, 1)
        self.assertIn("'&About...'", out)
        rc, out = run(GOOD + '\nmsgid "&Help"\nmsgstr "&Справка"\n\nmsgid "&About..."\n'
                      'msgstr "&О программе..."\n', rc=True)
        self.assertEqual(rc, 0, out)
        rc, out = run(GOOD + '\nmsgid "&Help"\nmsgstr "Справка"\n\nmsgid "&About..."\n'
                      'msgstr "&О программе..."\n', rc=True)
        self.assertIn("the mnemonic '&'", out)


if __name__ == '__main__':
    unittest.main()
