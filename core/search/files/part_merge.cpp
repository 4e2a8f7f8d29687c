#include "core/search/files/part_merge.h"

#include "core/search/files/search_files.h"
#include "core/search/files/search_report.h"
#include "core/search/files/work_files.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv {

namespace {

// A merged file: written into a temporary file of its own beside its name (made exclusively,
// mode 0600 until it is whole), which takes the name's place only once both merged files are
// whole and on the disk; until then an older file of the name stays as it was, held locked so
// that no search starts writing it meanwhile. A temporary file not put in place is removed.
struct MergedFile
{
    explicit MergedFile(std::string name)
        : path(std::move(name))
    { }
    MergedFile(const MergedFile&) = delete;
    MergedFile& operator=(const MergedFile&) = delete;
    ~MergedFile()
    {
        if (held >= 0)
            ::close(held);
        if (!temporary.empty() && !replaced)
            ::unlink(temporary.c_str());
    }

    // Holds the older file, if there is one, and makes the temporary file.
    ClaimResult Hold()
    {
        ClaimResult claimed = ClaimResult::Claimed;
        held = ClaimOutput(path, false, false, claimed);
        if (claimed == ClaimResult::InUse)
            return claimed;
        struct stat old
        { };
        if (::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
            mode = old.st_mode & 07777;
        } else {
            const mode_t mask = ::umask(0);
            ::umask(mask);
            mode = 0666 & ~mask;
        }
        std::string name = path + ".tmp-XXXXXX";
        const int fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0)
            return ClaimResult::CannotOpen;
        ::close(fd);
        temporary = name;
        return ClaimResult::Claimed;
    }
    // Syncs the written temporary file and gives it the file's mode.
    bool Complete() const
    {
        const int fd = ::open(temporary.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return false;
        const bool done = ::fsync(fd) == 0 && ::fchmod(fd, mode) == 0;
        return ::close(fd) == 0 && done;
    }
    bool Replace()
    {
        replaced = ::rename(temporary.c_str(), path.c_str()) == 0;
        return replaced;
    }

    std::string path;
    std::string temporary;
    int held = -1;
    mode_t mode = 0644;
    bool replaced = false;
};

// Sets the result to a failure about `file` (for MissingShare and DuplicateShare: `share`);
// false, for the steps below to return.
bool Fail(MergeResult& result, MergeStatus status, const std::string& file, int share = 0)
{
    result.status = status;
    result.file = file;
    result.share = share;
    return false;
}

// What the first reading of the part files gathers.
struct ReadParts
{
    std::vector<PartHeader> headers; // in the order of the files
    std::vector<const std::string*> byShare; // the file of each share 1 .. N
    FieldRecord field; // share 1's field and pieces, as searched
    PieceTable pieces {};
    std::int32_t freeCells = 0;
};

// Every file read whole once before anything is written: headers, input and records; the
// shares must be of one search, each there once.
bool ReadAllParts(const std::vector<std::string>& parts, ReadParts& read, MergeResult& result)
{
    read.headers.assign(parts.size(), PartHeader {});
    std::vector<PlacementRecord> records;
    std::string input;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        PartFileReader reader;
        const MergeStatus status = reader.Open(parts[i]);
        if (status != MergeStatus::Ok) {
            result.problem = reader.Problem();
            return Fail(result, status, parts[i]);
        }
        const PartHeader& header = reader.Header();
        if (header.share == 1) {
            read.field = reader.Field();
            read.pieces = reader.Pieces();
            read.freeCells = reader.FreeCells();
        }
        // The file as a whole first, checksum included: a damaged file is called damaged, not
        // another search's.
        std::uint64_t count = 0;
        bool damaged = false;
        while (reader.Next(records, damaged))
            ++count;
        if (!damaged && count != (header.records ? header.solutions : 0)) {
            damaged = true;
            result.problem = "its records do not match its solution count";
        } else if (damaged) {
            result.problem = reader.Problem();
        }
        if (damaged)
            return Fail(result, MergeStatus::Damaged, parts[i]);
        const PartHeader& first = read.headers[0];
        if (i == 0) {
            // The header's share count is at most kMaxShares.
            result.shares = header.shares;
            read.byShare.assign(static_cast<std::size_t>(header.shares), nullptr);
            input = reader.Input();
        } else if (header.input != first.input || header.shares != first.shares
            || header.total != first.total || header.limit != first.limit
            || header.records != first.records || header.symmetries != first.symmetries
            || reader.Input() != input) {
            return Fail(result, MergeStatus::OtherInput, parts[i]);
        }
        const std::string*& slot = read.byShare[static_cast<std::size_t>(header.share - 1)];
        if (slot != nullptr)
            return Fail(result, MergeStatus::DuplicateShare, parts[i], header.share);
        slot = &parts[i];
        read.headers[i] = header;
    }
    for (std::size_t k = 0; k < read.byShare.size(); ++k) {
        if (read.byShare[k] == nullptr)
            return Fail(result, MergeStatus::MissingShare, std::string(), static_cast<int>(k) + 1);
    }
    // The shares of one plan follow each other without a gap.
    std::vector<const PartHeader*> ordered(read.byShare.size(), nullptr);
    for (const PartHeader& header : read.headers)
        ordered[static_cast<std::size_t>(header.share - 1)] = &header;
    std::uint64_t next = 0;
    for (std::size_t k = 0; k < ordered.size(); ++k) {
        if (ordered[k]->first != next)
            return Fail(result, MergeStatus::OtherInput, *read.byShare[k]);
        next = ordered[k]->end;
    }
    if (next != read.headers[0].total)
        return Fail(result, MergeStatus::OtherInput, *read.byShare.back());
    return true;
}

// Counting runs: their counts in share order, up to the limit; no file is written.
void AddCounts(const ReadParts& read, std::int64_t limit, bool interrupted, MergeResult& result)
{
    std::vector<std::uint64_t> solutions(read.byShare.size(), 0);
    for (const PartHeader& header : read.headers)
        solutions[static_cast<std::size_t>(header.share - 1)] = header.solutions;
    std::uint64_t total = 0;
    for (std::size_t k = 0; k < solutions.size(); ++k) {
        if (solutions[k] > std::numeric_limits<std::uint64_t>::max() - total) {
            result.problem = "the shares' solutions add up beyond any count";
            Fail(result, MergeStatus::Damaged, *read.byShare[k]);
            return;
        }
        total += solutions[k];
    }
    const bool reachedLimit = limit > 0 && total >= static_cast<std::uint64_t>(limit);
    result.records = false;
    result.solutions = reachedLimit ? static_cast<std::uint64_t>(limit) : total;
    result.interrupted = interrupted || reachedLimit;
}

// The report and solutions files: the shares' records in share order, up to the limit, written
// beside the files' names, which they take only once both are whole.
bool WriteMerged(const ReadParts& read, const std::string& directory, std::int64_t startTime,
    std::int64_t endTime, bool interrupted, MergeResult& result)
{
    const PartHeader& first = read.headers[0];
    const int width = std::clamp(read.field.width, 0, kMaxFieldSize);
    const int height = std::clamp(read.field.height, 0, kMaxFieldSize);
    result.reportPath = PathInDirectory(directory, ReportFileNameFor(width, height));
    result.solutionsPath = PathInDirectory(directory, SolutionsFileNameFor(width, height));
    // Files that another run is writing are refused; the older files are held until the new
    // ones take their place.
    MergedFile report(result.reportPath);
    MergedFile solutions(result.solutionsPath);
    for (MergedFile* file : { &report, &solutions }) {
        switch (file->Hold()) {
        case ClaimResult::Claimed:
            break;
        case ClaimResult::InUse:
            return Fail(result, MergeStatus::InUse, file->path);
        case ClaimResult::CannotOpen:
            return Fail(result, MergeStatus::CannotWrite, file->path);
        }
    }
    SolutionFilesWriter writer(read.field, read.pieces, read.freeCells);
    if (!writer.Open(report.temporary, solutions.temporary))
        return Fail(result, MergeStatus::CannotWrite,
            writer.FailedPath() == report.temporary ? report.path : solutions.path);
    writer.Header(startTime, first.symmetries);
    const std::int64_t limit = first.limit;
    bool reachedLimit = false;
    std::vector<PlacementRecord> records;
    for (std::size_t k = 0; k < read.byShare.size() && !reachedLimit; ++k) {
        PartFileReader reader;
        if (reader.Open(*read.byShare[k]) != MergeStatus::Ok)
            return Fail(result, MergeStatus::CannotOpen, *read.byShare[k]);
        bool damaged = false;
        while (!reachedLimit && reader.Next(records, damaged)) {
            writer.Add(records.data(), static_cast<int>(records.size()));
            reachedLimit = limit > 0 && writer.Solutions() >= static_cast<std::uint64_t>(limit);
        }
        // Only a file changed since the first reading fails here.
        if (damaged) {
            result.problem = reader.Problem();
            return Fail(result, MergeStatus::Damaged, *read.byShare[k]);
        }
    }
    result.interrupted = interrupted || reachedLimit;
    result.solutions = writer.Solutions();
    if (!writer.Finish(result.interrupted, startTime, endTime))
        return Fail(result, MergeStatus::CannotWrite,
            writer.ReportFailed() ? result.reportPath : result.solutionsPath);
    // Both whole and on the disk before either replaces an older file.
    for (MergedFile* file : { &solutions, &report }) {
        if (!file->Complete())
            return Fail(result, MergeStatus::CannotWrite, file->path);
    }
    for (MergedFile* file : { &solutions, &report }) {
        if (!file->Replace())
            return Fail(result, MergeStatus::CannotWrite, file->path);
    }
    return true;
}

} // namespace

MergeResult MergePartFiles(const std::vector<std::string>& parts, const std::string& directory)
{
    MergeResult result;
    if (parts.empty()) {
        result.status = MergeStatus::NoParts;
        return result;
    }
    ReadParts read;
    if (!ReadAllParts(parts, read, result))
        return result;

    std::int64_t startTime = std::numeric_limits<std::int64_t>::max();
    std::int64_t endTime = std::numeric_limits<std::int64_t>::min();
    bool interrupted = false;
    for (const PartHeader& header : read.headers) {
        startTime = std::min(startTime, header.startTime);
        endTime = std::max(endTime, header.endTime);
        interrupted = interrupted || header.interrupted;
    }
    result.symmetries = read.headers[0].symmetries;
    if (!read.headers[0].records)
        AddCounts(read, read.headers[0].limit, interrupted, result);
    else
        WriteMerged(read, directory, startTime, endTime, interrupted, result);
    return result;
}

bool PartFilesNamedBy(const std::vector<std::string>& arguments, std::vector<std::string>& parts,
    std::string& problem)
{
    namespace fs = std::filesystem;
    parts.clear();
    for (const std::string& argument : arguments) {
        std::error_code error;
        if (!fs::is_directory(argument, error)) {
            parts.push_back(argument);
            continue;
        }
        std::vector<std::string> found;
        fs::directory_iterator entry(argument, error);
        for (; !error && entry != fs::directory_iterator(); entry.increment(error)) {
            const std::string name = entry->path().filename().string();
            const std::string suffix = ".kvpart";
            if (name.size() > suffix.size()
                && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0
                && !entry->is_directory(error))
                found.push_back((fs::path(argument) / name).string());
        }
        if (error) {
            problem = "cannot read the directory " + argument;
            return false;
        }
        if (found.empty()) {
            problem = "the directory " + argument + " holds no part file (*.kvpart)";
            return false;
        }
        std::sort(found.begin(), found.end());
        parts.insert(parts.end(), found.begin(), found.end());
    }
    return true;
}

} // namespace kv
