#!/usr/bin/env python3
"""Fails when a text the programs show has no good translation.

usage: check_translations.py ROOT [--rc FILE.rc]...

The texts are taken from the sources under ROOT: the numbered table
(core/texts.cpp), every tr("...") and tr_mark("...") call with a literal, and
the menus and dialogs of each .rc file named. Every po/LANG.po must give each
of them a non-empty translation with the same printf placeholders in the same
order, the same number of mnemonic marks ('~', and '&' in the .rc texts) and
of line breaks; and it must hold nothing that no source uses any more.
"""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from po_table import read_po  # noqa: E402

SOURCE_DIRS = ['core', 'config', 'net', 'conversation', 'app', 'desktop', 'transfer', 'cli',
               'history', 'ui_pm', 'ui_win32', 'platform']
LITERALS = r'((?:"(?:[^"\\\n]|\\.)*"\s*)+)'
TR_CALL = re.compile(r'\btr(?:_mark)?\(\s*' + LITERALS + r'\)')
NUMBERED = re.compile(r'\{\s*(TEXT_\w+),\s*' + LITERALS + r'\}')
# Texts that only the log file holds: it stays English.
ENGLISH_ONLY = {'TEXT_LOG_HEADER'}
PLACEHOLDER = re.compile(r'%[-+ #0-9]*(?:hh|h|ll|l)?[sdiuxXcfgp%]')
RC_TEXT = re.compile(r'^\s*(?:CAPTION|MENUITEM|POPUP|LTEXT|RTEXT|CTEXT|PUSHBUTTON|DEFPUSHBUTTON|'
                     r'GROUPBOX|CHECKBOX|AUTOCHECKBOX|RADIOBUTTON|AUTORADIOBUTTON|CONTROL)\s+'
                     r'"((?:[^"]|"")*)"')
ESCAPES = {'n': '\n', 't': '\t', 'r': '\r', '"': '"', '\\': '\\', "'": "'", '?': '?', 'a': '\a'}


def c_literals(text):
    """The value of adjacent C string literals."""
    out = []
    for lit in re.findall(r'"((?:[^"\\\n]|\\.)*)"', text):
        i = 0
        b = bytearray()
        while i < len(lit):
            c = lit[i]
            if c == '\\':
                n = lit[i + 1]
                if n in ESCAPES:
                    b += ESCAPES[n].encode()
                    i += 2
                elif n == 'x':
                    j = i + 2
                    while j < len(lit) and lit[j] in '0123456789abcdefABCDEF':
                        j += 1
                    b.append(int(lit[i + 2:j], 16) & 0xFF)
                    i = j
                elif n in '01234567':
                    j = i + 1
                    while j < len(lit) and j < i + 4 and lit[j] in '01234567':
                        j += 1
                    b.append(int(lit[i + 1:j], 8) & 0xFF)
                    i = j
                else:
                    raise ValueError('unknown escape \\' + n)
            else:
                b += c.encode('utf-8')
                i += 1
        out.append(bytes(b))
    return b''.join(out).decode('utf-8', errors='replace')


def strip_comments(code):
    # Line comments and block comments, strings kept whole.
    pattern = re.compile(r'//[^\n]*|/\*.*?\*/|"(?:[^"\\\n]|\\.)*"|\'(?:[^\'\\\n]|\\.)*\'',
                         re.S)
    return pattern.sub(lambda m: m.group(0) if m.group(0)[0] in '"\'' else ' ', code)


def wants_translation(text):
    # A text of placeholders, blanks and marks alone reads the same everywhere.
    return re.search(r'[A-Za-z]', PLACEHOLDER.sub('', text)) is not None


def source_texts(root, rc_files):
    """msgid -> the first place that uses it."""
    found = {}

    def add(text, where):
        if text and wants_translation(text):
            found.setdefault(text, where)

    for d in SOURCE_DIRS:
        base = os.path.join(root, d)
        for dirpath, _, files in os.walk(base):
            for name in sorted(files):
                if not name.endswith(('.cpp', '.h')):
                    continue
                path = os.path.join(dirpath, name)
                with open(path, encoding='utf-8') as f:
                    code = strip_comments(f.read())
                rel = os.path.relpath(path, root)
                for m in TR_CALL.finditer(code):
                    add(c_literals(m.group(1)), rel)
                if rel == os.path.join('core', 'texts.cpp'):
                    for m in NUMBERED.finditer(code):
                        if m.group(1) not in ENGLISH_ONLY:
                            add(c_literals(m.group(2)), rel)
    for rc in rc_files:
        with open(rc, encoding='utf-8') as f:
            for n, line in enumerate(f, 1):
                m = RC_TEXT.match(line)
                if m:
                    text = m.group(1).replace('""', '"').replace('\\t', '\t').replace('\\n', '\n')
                    add(text, '%s:%d' % (os.path.relpath(rc, root), n))
    return found


def marks(text, mark):
    """How many single MARK characters (a doubled one is the character itself)."""
    return len(re.findall(re.escape(mark) + '(?!' + re.escape(mark) + ')',
                          text.replace(mark * 2, '')))


def check_language(po, texts):
    problems = []
    entries = read_po(po)
    seen = {}
    for e in entries:
        msgid = e['msgid']
        if not msgid:
            continue
        where = '%s:%d' % (po, e['line'])
        if msgid in seen:
            problems.append('%s: %r is there twice (also line %d)' % (where, msgid, seen[msgid]))
            continue
        seen[msgid] = e['line']
        if msgid not in texts:
            problems.append('%s: stale: no source uses %r' % (where, msgid))
            continue
        msgstr = e.get('msgstr', '')
        if not msgstr or 'fuzzy' in e['flags']:
            problems.append('%s: no translation of %r' % (where, msgid))
            continue
        if PLACEHOLDER.findall(msgid) != PLACEHOLDER.findall(msgstr):
            problems.append('%s: placeholders %s in %r but %s in %r' % (
                where, PLACEHOLDER.findall(msgid), msgid, PLACEHOLDER.findall(msgstr), msgstr))
        for mark in '~&':
            if marks(msgid, mark) != marks(msgstr, mark):
                problems.append('%s: the mnemonic %r of %r is lost in %r' % (
                    where, mark, msgid, msgstr))
        if msgid.count('\n') != msgstr.count('\n'):
            problems.append('%s: %r and %r break lines differently' % (where, msgid, msgstr))
    for msgid, used in sorted(texts.items(), key=lambda kv: kv[1]):
        if msgid not in seen:
            problems.append('%s: missing from %s: %r (used in %s)' % (po, os.path.basename(po),
                                                                      msgid, used))
    return problems


def main():
    args = sys.argv[1:]
    if not args:
        raise SystemExit(__doc__)
    root, rc_files = args[0], []
    i = 1
    while i < len(args):
        if args[i] == '--rc' and i + 1 < len(args):
            rc_files.append(args[i + 1])
            i += 2
        else:
            raise SystemExit(__doc__)
    texts = source_texts(root, rc_files)
    po_dir = os.path.join(root, 'po')
    pos = sorted(os.path.join(po_dir, n) for n in os.listdir(po_dir) if n.endswith('.po'))
    problems = []
    for po in pos:
        problems += check_language(po, texts)
    for p in problems:
        print(p)
    print('%d texts, %d language(s), %d problem(s)' % (len(texts), len(pos), len(problems)))
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
