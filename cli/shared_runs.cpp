#include "shared_runs.h"

#include "headless_host.h"
#include "solve_common.h"

#include "core/search/parallel/parallel_plan.h"
#include "core/search/parallel/parallel_search.h"
#include "core/search/parallel/part_file.h"
#include "core/search/parallel/part_merge.h"
#include "core/search/search_files.h"
#include "core/search/search_report.h"
#include "core/search/work_files.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <ctime>
#include <memory>
#include <new>
#include <utility>

namespace kv::cli {

namespace {

std::int32_t ShownCount(std::uint64_t solutions)
{
    return static_cast<std::int32_t>(
        std::min<std::uint64_t>(solutions, static_cast<std::uint64_t>(INT32_MAX)));
}

std::string FileName(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Writes the delivered solutions into the share's report and part file.
class ShareWriter final : public ParallelConsumer
{
public:
    ShareWriter(const PlacementModel& model, SolutionFilesWriter* report, PartFileWriter& part,
        ProgressLine& progress)
        : model_(model)
        , report_(report)
        , part_(part)
        , progress_(progress)
    { }

    bool Solution(int d, const std::int32_t* chosen) override
    {
        records_.clear();
        for (int j = 0; j < d; ++j)
            records_.push_back(model_.table.records[static_cast<std::size_t>(chosen[j])]);
        if (report_ != nullptr)
            report_->Add(records_.data(), d);
        part_.Add(records_.data(), d);
        return true;
    }
    bool Counted(std::uint64_t count, int) override
    {
        part_.Count(count);
        return true;
    }
    bool Poll() override
    {
        if (report_ != nullptr)
            report_->FlushIfDue();
        return InterruptRequested();
    }
    void Progress(const ParallelProgress& progress) override { progress_.Show(progress); }

private:
    const PlacementModel& model_;
    SolutionFilesWriter* report_;
    PartFileWriter& part_;
    ProgressLine& progress_;
    std::vector<PlacementRecord> records_;
};

} // namespace

int RunShare(const ShareRun& run, const FieldRecord& field, const PieceTable& table)
{
    const auto wallStart = std::chrono::steady_clock::now();
    InstallInterruptHandler();

    // A share keeps its placements in memory: it needs no work files.
    PlacementModel model;
    std::unique_ptr<SubtreeEngine> planner;
    SearchPlan plan;
    SearchStart start = MakeSearchStart(table, field.PieceCount);
    // Ctrl-C while the placements are prepared or the plan is made ends the share at once as
    // interrupted, with nothing searched; such a part file belongs to no plan of the others.
    bool stopped = false;
    const StopCheck stop = [] { return InterruptRequested(); };
    try {
        PlacementTable placements
            = PreparePlacementTable(field, table, field.PieceCount, stop, &stopped);
        const std::int32_t freeCellsFound = placements.freeCellCount;
        if (!stopped)
            model = BuildPlacementModel(std::move(placements), stop, &stopped);
        if (stopped) {
            model = PlacementModel {};
            model.table.freeCellCount = freeCellsFound;
        } else {
            // One solution per class: every machine finds the same group and representatives,
            // and the plan cuts the reduced search.
            if (run.unique)
                start.symmetry = MakeSymmetryReduction(model, start.copies);
            planner = MakeCoverSubtreeEngine(model);
            PlanOptions planOptions;
            planOptions.subtrees = SubtreesForShares(run.shares);
            planOptions.stop = stop;
            plan = BuildSearchPlan(model, start, *planner, planOptions);
            stopped = plan.stopped;
            if (stopped)
                plan = SearchPlan {};
        }
    } catch (const std::bad_alloc&) {
        PrintMessage(kCaptionOei, kOutOfMemoryText);
        return kExitOutput;
    }
    const int freeCells = model.FreeCellCount();
    const ShareRange range = PlanShare(plan, run.share, run.shares);

    const int width = std::clamp(field.width, 0, kMaxFieldSize);
    const int height = std::clamp(field.height, 0, kMaxFieldSize);
    const std::string reportPath = run.countOnly
        ? std::string()
        : PathInDirectory(
            run.outputDir, PartReportFileNameFor(width, height, run.share, run.shares));
    const std::string partPath
        = PathInDirectory(run.outputDir, PartFileNameFor(width, height, run.share, run.shares));

    SolutionFilesWriter report(field, table, freeCells);
    if (!run.countOnly && !report.Open(reportPath, std::string())) {
        PrintMessage(FileName(reportPath), kCannotWriteFileText);
        return kExitOutput;
    }
    const std::int64_t startTime = static_cast<std::int64_t>(std::time(nullptr));
    PartHeader header;
    header.input = SearchInputIdentity(field, table, freeCells, start);
    header.share = run.share;
    header.shares = run.shares;
    header.first = range.first;
    header.end = range.end;
    header.total = plan.items.size();
    header.limit = run.maxSolutions;
    header.startTime = startTime;
    header.endTime = startTime;
    header.records = !run.countOnly;
    // A share stopped before its placements were made knows no group: its files are those of
    // a plain search, as a stopped search in the window writes them.
    header.symmetries = start.symmetry != nullptr ? start.symmetry->GroupSize() : 0;
    PartFileWriter part;
    if (!part.Open(partPath, header, field, table, freeCells)) {
        PrintMessage(FileName(partPath), kCannotWriteFileText);
        return kExitOutput;
    }
    report.Header(startTime, header.symmetries);

    ProgressLine progress(run.progress);
    ShareWriter writer(model, run.countOnly ? nullptr : &report, part, progress);
    ParallelOptions options;
    options.threads = std::max(run.threads, 1);
    options.countOnly = run.countOnly;
    options.maxSolutions = run.maxSolutions;
    options.progressMilliseconds = run.progress ? kProgressMilliseconds : 0;
    options.fitThreadsToMemory = run.fitThreadsToMemory;
    ParallelResult result;
    result.end = ParallelEnd::Interrupted;
    if (!stopped)
        result = RunParallelSearch(model, start, plan, range, options, writer);
    progress.End();

    const std::int64_t endTime = static_cast<std::int64_t>(std::time(nullptr));
    const bool interrupted = result.end != ParallelEnd::Done;
    const std::string word = interrupted ? kInterruptedWord : kDoneWord;
    int failures = 0;
    if (!run.countOnly && !report.Finish(interrupted, startTime, endTime)) {
        PrintMessage(FileName(reportPath), kCannotWriteFileText);
        ++failures;
    }
    if (!part.Finish(interrupted, endTime)) {
        PrintMessage(FileName(partPath), kCannotWriteFileText);
        ++failures;
    }
    if (result.end == ParallelEnd::OutOfMemory || result.end == ParallelEnd::MemoryExhausted) {
        PrintMessage(kCaptionOei, kOutOfMemoryText);
        ++failures;
    }
    if (result.spoolFailed || !result.valid) {
        std::fprintf(stderr, "korvalune-solve: the spool files could not be %s\n",
            result.valid ? "written; the solutions were kept in memory" : "read back");
        failures += result.valid ? 0 : 1;
    }
    if (!run.quiet)
        PrintMessage(word, CountText(ShownCount(result.solutions)));

    Summary summary;
    summary.word = word;
    summary.solutions = result.solutions;
    summary.nodes = result.counters.nodes + (run.share == 1 ? plan.counters.nodes : 0);
    summary.updates = result.counters.updates + (run.share == 1 ? plan.counters.updates : 0);
    summary.seconds = endTime - startTime;
    summary.wallSeconds
        = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    summary.placements = model.PlacementCount();
    summary.freeCells = freeCells;
    summary.reportFile = reportPath;
    summary.solutionsFile = partPath;
    summary.share = std::to_string(run.share) + "/" + std::to_string(run.shares);
    if (run.unique) {
        summary.moreJson = ",\"symmetries\":" + std::to_string(header.symmetries);
        summary.moreText = ", symmetries " + std::to_string(header.symmetries);
    }
    PrintSummary(summary, run.json);
    return failures > 0 ? kExitOutput : kExitDone;
}

int RunMerge(const std::vector<std::string>& parts, const std::string& outputDir, bool quiet,
    bool json, bool unique)
{
    const auto reject = [](const std::string& problem) {
        std::fprintf(stderr, "korvalune-solve: %s\n", problem.c_str());
        return kExitInput;
    };
    // With --unique the shares must have kept one solution per class. The merge checks that
    // all shares agree, so the first one speaks for them; a file it cannot read is left to the
    // merge to report.
    if (unique && !parts.empty()) {
        PartFileReader first;
        if (first.Open(parts.front()) == MergeStatus::Ok && first.Header().symmetries == 0)
            return reject(parts.front() + " is a share of a search without --unique");
    }
    const MergeResult merged = MergePartFiles(parts, outputDir);
    switch (merged.status) {
    case MergeStatus::Ok:
        break;
    case MergeStatus::NoParts:
        return reject("--merge needs the part files");
    case MergeStatus::CannotOpen:
        return reject("cannot read " + merged.file);
    case MergeStatus::NotAPart:
        return reject(merged.file + " is not a part file"
            + (merged.problem.empty() ? std::string() : ": " + merged.problem));
    case MergeStatus::OtherVersion:
        return reject(merged.file + " is a part file of another version of korvalune-solve");
    case MergeStatus::Damaged:
        return reject(merged.file + " is damaged or cut short"
            + (merged.problem.empty() ? std::string() : ": " + merged.problem));
    case MergeStatus::OtherInput:
        return reject(merged.file + " belongs to another search or another split");
    case MergeStatus::MissingShare:
        return reject("share " + std::to_string(merged.share) + " of "
            + std::to_string(merged.shares) + " is missing");
    case MergeStatus::DuplicateShare:
        return reject(
            "share " + std::to_string(merged.share) + " is given twice (" + merged.file + ")");
    case MergeStatus::CannotWrite:
        PrintMessage(FileName(merged.file), kCannotWriteFileText);
        return kExitOutput;
    }
    const std::string word = merged.interrupted ? kInterruptedWord : kDoneWord;
    if (!quiet)
        PrintMessage(word, CountText(ShownCount(merged.solutions)));
    // Shares that kept one solution per class say so, as a single such search does.
    std::string moreJson;
    std::string moreText;
    if (merged.symmetries > 0) {
        moreJson = ",\"symmetries\":" + std::to_string(merged.symmetries);
        moreText = ", symmetries " + std::to_string(merged.symmetries);
    }
    if (json) {
        std::printf("{\"solutions\":%llu,\"result\":%s,\"shares\":%d,\"reportFile\":%s,"
                    "\"solutionsFile\":%s%s}\n",
            static_cast<unsigned long long>(merged.solutions), JsonString(word).c_str(),
            merged.shares, JsonString(merged.reportPath).c_str(),
            JsonString(merged.solutionsPath).c_str(), moreJson.c_str());
    } else {
        std::printf("%s: %llu solutions from %d shares%s\n", word.c_str(),
            static_cast<unsigned long long>(merged.solutions), merged.shares, moreText.c_str());
    }
    return kExitDone;
}

} // namespace kv::cli
