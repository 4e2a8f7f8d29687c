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

} // namespace

MergeResult MergePartFiles(const std::vector<std::string>& parts, const std::string& directory)
{
    MergeResult result;
    if (parts.empty()) {
        result.status = MergeStatus::NoParts;
        return result;
    }
    const auto fail = [&](MergeStatus status, const std::string& file, int share = 0) {
        result.status = status;
        result.file = file;
        result.share = share;
        return result;
    };

    // Every file read whole once before anything is written: headers, input and records.
    std::vector<PartHeader> headers(parts.size());
    std::vector<const std::string*> byShare;
    std::vector<PlacementRecord> records;
    FieldRecord field;
    PieceTable pieces {};
    std::int32_t freeCells = 0;
    std::string input;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        PartFileReader reader;
        const MergeStatus status = reader.Open(parts[i]);
        if (status != MergeStatus::Ok) {
            result.problem = reader.Problem();
            return fail(status, parts[i]);
        }
        const PartHeader& header = reader.Header();
        if (header.share == 1) {
            field = reader.Field();
            pieces = reader.Pieces();
            freeCells = reader.FreeCells();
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
            return fail(MergeStatus::Damaged, parts[i]);
        if (i == 0) {
            // The header's share count is at most kMaxShares.
            result.shares = header.shares;
            byShare.assign(static_cast<std::size_t>(header.shares), nullptr);
            input = reader.Input();
        } else if (header.input != headers[0].input || header.shares != headers[0].shares
            || header.total != headers[0].total || header.limit != headers[0].limit
            || header.records != headers[0].records || header.symmetries != headers[0].symmetries
            || reader.Input() != input) {
            return fail(MergeStatus::OtherInput, parts[i]);
        }
        const std::string*& slot = byShare[static_cast<std::size_t>(header.share - 1)];
        if (slot != nullptr)
            return fail(MergeStatus::DuplicateShare, parts[i], header.share);
        slot = &parts[i];
        headers[i] = header;
    }
    for (std::size_t k = 0; k < byShare.size(); ++k) {
        if (byShare[k] == nullptr)
            return fail(MergeStatus::MissingShare, std::string(), static_cast<int>(k) + 1);
    }
    // The shares of one plan follow each other without a gap.
    std::vector<const PartHeader*> ordered(byShare.size(), nullptr);
    for (const PartHeader& header : headers)
        ordered[static_cast<std::size_t>(header.share - 1)] = &header;
    std::uint64_t next = 0;
    for (std::size_t k = 0; k < ordered.size(); ++k) {
        if (ordered[k]->first != next)
            return fail(MergeStatus::OtherInput, *byShare[k]);
        next = ordered[k]->end;
    }
    if (next != headers[0].total)
        return fail(MergeStatus::OtherInput, *byShare.back());

    std::int64_t startTime = std::numeric_limits<std::int64_t>::max();
    std::int64_t endTime = std::numeric_limits<std::int64_t>::min();
    bool interrupted = false;
    for (const PartHeader& header : headers) {
        startTime = std::min(startTime, header.startTime);
        endTime = std::max(endTime, header.endTime);
        interrupted = interrupted || header.interrupted;
    }
    const std::int64_t limit = headers[0].limit;
    result.symmetries = headers[0].symmetries;
    if (!headers[0].records) {
        // Counting runs: their counts in share order, up to the limit.
        std::uint64_t total = 0;
        for (std::size_t k = 0; k < ordered.size(); ++k) {
            if (ordered[k]->solutions > std::numeric_limits<std::uint64_t>::max() - total) {
                result.problem = "the shares' solutions add up beyond any count";
                return fail(MergeStatus::Damaged, *byShare[k]);
            }
            total += ordered[k]->solutions;
        }
        const bool reachedLimit = limit > 0 && total >= static_cast<std::uint64_t>(limit);
        result.records = false;
        result.solutions = reachedLimit ? static_cast<std::uint64_t>(limit) : total;
        result.interrupted = interrupted || reachedLimit;
        return result;
    }

    const int width = std::clamp(field.width, 0, kMaxFieldSize);
    const int height = std::clamp(field.height, 0, kMaxFieldSize);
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
            return fail(MergeStatus::InUse, file->path);
        case ClaimResult::CannotOpen:
            return fail(MergeStatus::CannotWrite, file->path);
        }
    }
    SolutionFilesWriter writer(field, pieces, freeCells);
    if (!writer.Open(report.temporary, solutions.temporary))
        return fail(MergeStatus::CannotWrite,
            writer.FailedPath() == report.temporary ? report.path : solutions.path);
    writer.Header(startTime, headers[0].symmetries);
    bool reachedLimit = false;
    for (std::size_t k = 0; k < byShare.size() && !reachedLimit; ++k) {
        PartFileReader reader;
        if (reader.Open(*byShare[k]) != MergeStatus::Ok)
            return fail(MergeStatus::CannotOpen, *byShare[k]);
        bool damaged = false;
        while (!reachedLimit && reader.Next(records, damaged)) {
            writer.Add(records.data(), static_cast<int>(records.size()));
            reachedLimit = limit > 0 && writer.Solutions() >= static_cast<std::uint64_t>(limit);
        }
        // Only a file changed since the first reading fails here.
        if (damaged) {
            result.problem = reader.Problem();
            return fail(MergeStatus::Damaged, *byShare[k]);
        }
    }
    result.interrupted = interrupted || reachedLimit;
    result.solutions = writer.Solutions();
    if (!writer.Finish(result.interrupted, startTime, endTime))
        return fail(MergeStatus::CannotWrite,
            writer.ReportFailed() ? result.reportPath : result.solutionsPath);
    // Both whole and on the disk before either replaces an older file.
    for (MergedFile* file : { &solutions, &report }) {
        if (!file->Complete())
            return fail(MergeStatus::CannotWrite, file->path);
    }
    for (MergedFile* file : { &solutions, &report }) {
        if (!file->Replace())
            return fail(MergeStatus::CannotWrite, file->path);
    }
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
