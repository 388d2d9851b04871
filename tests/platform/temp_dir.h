// The shared file helpers, as the platform and runtime tests name them.
#pragma once

#include "test_files.h"

using test::entries_in;
using test::file_text;
using test::make_read_only;
using test::temp_dir;
using test::write_file;
