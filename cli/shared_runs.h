#pragma once

// A search spread over several machines: one share of it (--part K/N), and the merge of every
// share's part file into the two files one search would have written (--merge).
//
// A share plans the whole search from its input alone (parallel_plan.h), so every machine cuts
// the same input into the same subtrees and the same N shares, and runs only share K, on as
// many threads as it is given. It writes the share's report "korvaluneWWHH.part-K-of-N.opl"
// (its solutions numbered from 1) and its part file "korvaluneWWHH.part-K-of-N.kvpart"
// (part_file.h). The counters of the subtrees' plan are added to share 1, so the shares'
// nodes add up to those of one search.
//
// A run that keeps a checkpoint (run_checkpoint.h) runs the same way, a whole search as the one
// share of one (but writing the report and solutions file a search writes, or, counting, none):
// its share of the plan is cut finer (RefineSearchPlan), the items are searched and delivered in
// order, and after an item the files hold exactly what the items so far found. That is where it
// saves its checkpoint, and where the same command with the same checkpoint goes on.

#include "run_checkpoint.h"

#include "core/field/field_record.h"
#include "core/pieces/piece_record.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kv::cli {

struct ShareRun
{
    int share = 1; // 0: the whole search (with a checkpoint only)
    int shares = 1;
    int threads = 1;
    bool fitThreadsToMemory = false; // the default thread count: no more than fit in memory
    std::string outputDir;
    bool countOnly = false;
    bool quiet = false;
    bool json = false;
    bool progress = false;
    std::int64_t maxSolutions = -1;
    bool unique = false; // one solution per symmetry class
    CheckpointSettings checkpoint;
};

int RunShare(const ShareRun& run, const FieldRecord& field, const PieceTable& table);

int RunMerge(
    const std::vector<std::string>& parts, const std::string& outputDir, bool quiet, bool json);

} // namespace kv::cli
