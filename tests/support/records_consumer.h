#pragma once

// Hands every solution the parallel search delivers to a files writer as its placement records,
// as the headless solver writes them: a SolutionFilesWriter (report and solutions file) or a
// PartFileWriter (a share's part file).

#include "core/search/engine/placements.h"
#include "core/search/parallel/parallel_search.h"

#include <cstdint>
#include <vector>

namespace kv::test {

template <class Writer> class RecordsConsumer final : public ParallelConsumer
{
public:
    RecordsConsumer(const PlacementModel& model, Writer& writer)
        : model_(model)
        , writer_(writer)
    { }
    bool Solution(int d, const std::int32_t* chosen) override
    {
        records_.clear();
        for (int j = 0; j < d; ++j)
            records_.push_back(model_.table.records[static_cast<std::size_t>(chosen[j])]);
        writer_.Add(records_.data(), d);
        return true;
    }

private:
    const PlacementModel& model_;
    Writer& writer_;
    std::vector<PlacementRecord> records_;
};

} // namespace kv::test
