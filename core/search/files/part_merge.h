#pragma once

// The merge of every share's part file (part_file.h) into the report and solutions files that
// one single-thread search of the whole input would have written.

#include "core/search/files/part_file.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kv {

struct MergeResult
{
    MergeStatus status = MergeStatus::Ok;
    std::string file; // the file the status is about
    std::string problem; // for NotAPart and Damaged: what is wrong with it, when known
    int share = 0; // for MissingShare and DuplicateShare
    int shares = 0; // N, once a part file was read
    std::uint64_t solutions = 0;
    bool interrupted = false;
    bool records = true; // false: the parts only counted, and no file was written
    int symmetries = 0; // the field's, when the shares kept one solution per symmetry class
    std::string reportPath;
    std::string solutionsPath;
};

// Checks that the part files hold every share 1 .. N of one search exactly once, then writes
// into `directory` (empty: the working directory) the report and solutions files that a
// single-thread search of the whole input would have written: the solutions of the shares in
// share order, numbered throughout, with the earliest start and the latest end of the shares
// as the search's times, and the piece file named as share 1 names it; shares that kept one
// solution per symmetry class give the report the header line such a search writes. The
// closing word is "Onderbroken" when any share was interrupted or the run's solution limit was
// reached. Parts of counting runs (no records) are only added up: no file is written. Nothing
// is written when a check fails, and nothing is replaced unless both files could be written
// whole: they are written beside their names and take their places only then. A file that
// another run is writing is refused (InUse).
MergeResult MergePartFiles(const std::vector<std::string>& parts, const std::string& directory);

// The part files that the merge's arguments name: a file stands for itself, and a directory
// (such as a share's --output-dir) for every file directly in it whose name ends in ".kvpart",
// in name order. False when a directory cannot be read or holds no part file; `problem` then
// names it and says why.
bool PartFilesNamedBy(const std::vector<std::string>& arguments, std::vector<std::string>& parts,
    std::string& problem);

} // namespace kv
