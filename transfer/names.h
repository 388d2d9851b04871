// Names that come from a peer, made into names a folder here can hold.
// A name from the network is a file name only: it never leaves the folder
// the user chose, never names a device, and never replaces a file.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "transfer/manifest.h"

namespace xfer {

enum class name_verdict { ok, made_safe, refused };

// One relative path from an offer ('/' between components, UTF-8) as the
// components to create. Refused (the whole offer with it): empty, not
// UTF-8, absolute ("/x", "\x"), a drive letter ("C:x"), an empty component,
// "." or "..", longer than max_path_bytes. Made safe, in each component:
// control characters and the characters Windows refuses in names
// (< > : " / \ | ? *) become '_'; trailing dots and blanks go; a device
// name (CON, PRN, AUX, NUL, COM1..COM9, LPT1..LPT9, with or without an
// extension, any case) gets a '_' in front; a component longer than 200
// bytes is cut at a character boundary, keeping its extension.
name_verdict safe_path(const std::string& path, std::vector<std::string>& components);

// Where each entry of M goes below a chosen folder: TARGETS gets, index for
// index, a relative path ('/' between components) that is safe (as above),
// unique within the offer (compared without case when FOLD, as Windows
// names are), and whose first component does not exist in the folder yet
// (EXISTS tells: it is given a first component and answers whether anything
// is there, a link included; a file's part name is asked too). A clash gets "name (2).ext", "name
// (3).ext"... False with the refused path in BAD when any entry is refused; then the offer is
// refused as a whole. MADE_SAFE counts the entries changed.
bool plan_targets(const manifest& m, bool fold,
                  const std::function<bool(const std::string&)>& exists,
                  std::vector<std::string>& targets, std::string& bad, int& made_safe);

// "name (N).ext" for NAME ("archive.tar.gz" -> "archive (2).tar.gz"; a
// name that starts with a dot keeps it: ".profile" -> ".profile (2)").
std::string numbered_name(const std::string& name, int n);

// A part file's name beside its target: TARGET + ".part".
std::string part_name(const std::string& target);

}  // namespace xfer
