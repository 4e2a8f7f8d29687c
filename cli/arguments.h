#pragma once

// The settings of one korvalune-solve command: its options and files as read from the command
// line (ParseArguments), completed once with what follows from them (CompleteArguments, in
// main.cpp), then handed as they are to every step of the run.

#include "run_checkpoint.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kv::cli {

struct Arguments
{
    std::string field;
    std::string pieces;
    std::string outputDir;
    bool countOnly = false;
    bool quiet = false;
    bool json = false;
    std::int64_t maxSolutions = -1;
    int threads = 0; // 0: one per core; CompleteArguments makes it the number to search on
    std::size_t memoryBytes = 0; // 0: the default
    int share = 0; // --part K/N; 0: the whole search
    int shares = 0;
    bool merge = false;
    bool unique = false;
    CheckpointSettings checkpoint;
    bool checkpointEvery = false; // --checkpoint-every was given
    std::vector<std::string> positional; // the files given

    // Set by CompleteArguments.
    bool fitThreadsToMemory = false; // no --threads: no more threads than fit in memory
    bool progress = false; // a progress line: not --quiet, and stderr is a terminal
};

} // namespace kv::cli
