#!/usr/bin/env python3
"""Appends translations to a po file from a plain list (a helper for writing
them): each English line (C escapes allowed) followed by its translation on a
line that starts with a tab. Entries already in the file are left alone.

usage: po_append.py PO LIST
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from po_table import read_po  # noqa: E402


def unescape(s):
    return s.encode('utf-8').decode('unicode_escape').encode('latin-1').decode('utf-8')


def quote(s):
    return '"' + s.replace('\\', '\\\\').replace('"', '\\"').replace('\r', '\\r').replace(
        '\n', '\\n').replace('\t', '\\t') + '"'


def main():
    po, listing = sys.argv[1], sys.argv[2]
    have = {e['msgid'] for e in read_po(po)}
    lines = open(listing, encoding='utf-8').read().split('\n')
    out = []
    i = 0
    while i < len(lines):
        if not lines[i] or lines[i].startswith('#'):
            i += 1
            continue
        en = unescape(lines[i])
        ru = unescape(lines[i + 1][1:])
        assert lines[i + 1].startswith('\t'), lines[i]
        i += 2
        if en in have:
            continue
        have.add(en)
        out.append('\nmsgid %s\nmsgstr %s\n' % (quote(en), quote(ru)))
    with open(po, 'a', encoding='utf-8') as f:
        f.write(''.join(out))


if __name__ == '__main__':
    main()
