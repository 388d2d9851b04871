#!/usr/bin/env python3
"""Turns the translation sources po/LANG.po into one C++ table per language.

usage: po_table.py OUT.cpp PO...

The tables are sorted by their English text (bytes, as strcmp orders them)
so that core::tr finds a text by binary search. Entries without a
translation and fuzzy ones are left out: such a text shows in English.
"""
import os
import sys


def unquote(s, where):
    if len(s) < 2 or s[0] != '"' or s[-1] != '"':
        raise SystemExit("%s: not a quoted string: %s" % (where, s))
    out = []
    i, body = 0, s[1:-1]
    escapes = {'n': '\n', 't': '\t', 'r': '\r', '"': '"', '\\': '\\', 'a': '\a', 'b': '\b',
               'f': '\f', 'v': '\v'}
    while i < len(body):
        c = body[i]
        if c == '\\' and i + 1 < len(body):
            n = body[i + 1]
            if n in escapes:
                out.append(escapes[n])
                i += 2
                continue
            if n in '01234567':
                j = i + 1
                while j < len(body) and j < i + 4 and body[j] in '01234567':
                    j += 1
                out.append(chr(int(body[i + 1:j], 8)))
                i = j
                continue
            raise SystemExit("%s: unknown escape \\%s" % (where, n))
        out.append(c)
        i += 1
    return ''.join(out)


def read_po(path):
    """The entries of a po file: dicts with msgid, msgstr, flags, line, context."""
    entries = []
    cur = None
    field = None

    def finish():
        if cur is not None and 'msgid' in cur:
            entries.append(cur)

    with open(path, encoding='utf-8') as f:
        for n, raw in enumerate(f, 1):
            line = raw.strip()
            where = "%s:%d" % (path, n)
            if not line:
                finish()
                cur, field = None, None
                continue
            if cur is None:
                cur = {'flags': set(), 'line': n}
            if line.startswith('#,'):
                cur['flags'].update(x.strip() for x in line[2:].split(','))
            elif line.startswith('#'):
                continue
            elif line.startswith('msgctxt '):
                field = 'msgctxt'
                cur[field] = unquote(line[8:].strip(), where)
            elif line.startswith('msgid_plural '):
                field = 'msgid_plural'
                cur[field] = unquote(line[13:].strip(), where)
            elif line.startswith('msgid '):
                if 'msgid' in cur:
                    finish()
                    cur = {'flags': set(), 'line': n}
                field = 'msgid'
                cur[field] = unquote(line[6:].strip(), where)
            elif line.startswith('msgstr[0] '):
                field = 'msgstr'
                cur[field] = unquote(line[10:].strip(), where)
            elif line.startswith('msgstr['):
                field = None  # further plural forms: not used by the programs
            elif line.startswith('msgstr '):
                field = 'msgstr'
                cur[field] = unquote(line[7:].strip(), where)
            elif line.startswith('"'):
                if field is None:
                    continue
                cur[field] = cur.get(field, '') + unquote(line, where)
            else:
                raise SystemExit("%s: cannot read: %s" % (where, line))
    finish()
    return entries


def c_string(s):
    out = ['"']
    for b in s.encode('utf-8'):
        ch = chr(b)
        if ch == '"' or ch == '\\':
            out.append('\\' + ch)
        elif 0x20 <= b < 0x7F and ch != '?':
            out.append(ch)
        else:
            # Octal escapes end by themselves after three digits.
            out.append('\\%03o' % b)
    out.append('"')
    return ''.join(out)


def main():
    if len(sys.argv) < 2:
        raise SystemExit(__doc__)
    out_path, pos = sys.argv[1], sys.argv[2:]
    languages = []
    for po in sorted(pos):
        code = os.path.splitext(os.path.basename(po))[0]
        table = {}
        for e in read_po(po):
            if not e['msgid'] or 'fuzzy' in e['flags'] or not e.get('msgstr'):
                continue
            if e['msgid'] in table and table[e['msgid']] != e['msgstr']:
                raise SystemExit("%s:%d: a second, different translation of %r" %
                                 (po, e['line'], e['msgid']))
            table[e['msgid']] = e['msgstr']
        languages.append((code, sorted(table.items(), key=lambda kv: kv[0].encode('utf-8'))))

    lines = ['// Made by scripts/po_table.py from po/*.po; edit those instead.',
             '#include "core/translations.h"', '', 'namespace core {', '', 'namespace {', '']
    for code, items in languages:
        lines.append('const translation table_%s[] = {' % code)
        for k, v in items:
            lines.append('    {%s,\n     %s},' % (c_string(k), c_string(v)))
        if not items:
            lines.append('    {"", ""},')
        lines.append('};')
        lines.append('')
    lines.append('const language_table all[] = {')
    for code, items in languages:
        lines.append('    {"%s", table_%s, %d},' % (code, code, len(items)))
    lines.append('    {nullptr, nullptr, 0},')
    lines.append('};')
    lines += ['', '}  // namespace', '', 'const language_table* language_tables() { return all; }',
              '', '}  // namespace core', '']
    text = '\n'.join(lines)
    # Leave an unchanged file alone: nothing then rebuilds.
    try:
        with open(out_path, encoding='utf-8') as f:
            if f.read() == text:
                return
    except OSError:
        pass
    with open(out_path, 'w', encoding='utf-8') as f:
        f.write(text)


if __name__ == '__main__':
    main()
