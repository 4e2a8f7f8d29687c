#pragma once

// The merge of every share's part file into the report and solutions files that one search of
// the whole would have written (--merge), into the output directory.

#include "arguments.h"

namespace kv::cli {

// The part files are the files given. With --unique, part files of shares that kept every
// solution are refused. The exit status.
int MergeParts(const Arguments& args);

} // namespace kv::cli
