#include "core/search/files/checkpoint.h"

#include "core/field/file_io.h"
#include "core/field/little_endian.h"
#include "core/search/files/fnv1a.h"
#include "core/search/parallel/share.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv {

namespace {

constexpr char kMagic[8] = { 'K', 'V', 'C', 'H', 'E', 'C', 'K', '\n' };
constexpr std::uint32_t kVersion = kCheckpointVersion;
constexpr std::size_t kFixedBytes = 136;
constexpr std::size_t kMarkBytes = 16;
constexpr std::size_t kCountedBytes = 24;
constexpr std::size_t kWorkBytes = 24; // an entry of the work without its placements
constexpr std::size_t kCheckBytes = 8;
// Calendar seconds up to the end of the year 9999, as in part files.
constexpr std::int64_t kLatestTime = 253402300799;
// No checkpoint is longer than this.
constexpr std::size_t kMaxBytes = std::size_t { 1 } << 30;

void Append32(std::string& out, std::uint32_t value)
{
    AppendLittleEndian(out, static_cast<std::int32_t>(value));
}

// Reads the fields in order from a buffer whose size has been checked.
class Fields
{
public:
    explicit Fields(std::string_view bytes)
        : bytes_(reinterpret_cast<const unsigned char*>(bytes.data()))
    { }
    std::uint32_t U32()
    {
        const std::uint32_t value = LoadLittleEndian32(bytes_ + at_);
        at_ += 4;
        return value;
    }
    std::int32_t I32() { return static_cast<std::int32_t>(U32()); }
    std::uint64_t U64()
    {
        const std::uint64_t value = LoadLittleEndian64(bytes_ + at_);
        at_ += 8;
        return value;
    }
    std::int64_t I64() { return static_cast<std::int64_t>(U64()); }
    std::size_t At() const { return at_; }

private:
    const unsigned char* bytes_;
    std::size_t at_ = 8;
};

// The counts in the fixed part that the rest of the file follows from.
struct Counts
{
    std::uint32_t kind = 0;
    std::uint32_t files = 0;
    std::uint64_t entries = 0;

    bool Memo() const { return kind == static_cast<std::uint32_t>(CheckpointKind::MemoCount); }
};

CheckpointStatus Damaged(std::string& problem, const char* what)
{
    problem = what;
    return CheckpointStatus::Damaged;
}

// The first bytes: a checkpoint of this version, of a length it can have. Ok when they are.
CheckpointStatus CheckHeader(std::string_view bytes, std::string& problem)
{
    if (bytes.empty())
        return Damaged(problem, "it is empty");
    if (bytes.size() < sizeof kMagic || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) {
        // A checkpoint cut short within its first bytes is still recognised as one.
        if (bytes.size() < sizeof kMagic && std::memcmp(bytes.data(), kMagic, bytes.size()) == 0)
            return Damaged(problem, "it is cut short");
        problem = "it does not begin as a checkpoint does";
        return CheckpointStatus::NotACheckpoint;
    }
    if (bytes.size() < sizeof kMagic + 4)
        return Damaged(problem, "it is cut short");
    if (const std::uint32_t version
        = LoadLittleEndian32(reinterpret_cast<const unsigned char*>(bytes.data()) + 8);
        version != kVersion) {
        problem = "version " + std::to_string(version);
        return CheckpointStatus::OtherVersion;
    }
    if (bytes.size() < kFixedBytes + kCheckBytes)
        return Damaged(problem, "it is cut short");
    if (bytes.size() > kMaxBytes)
        return Damaged(problem, "it is longer than a checkpoint can be");
    return CheckpointStatus::Ok;
}

// The fixed part after the version, into `c` but for its kind, which is checked first.
Counts ReadFixedPart(Fields& f, Checkpoint& c)
{
    Counts counts;
    counts.kind = f.U32();
    c.input = f.U64();
    c.share = f.I32();
    c.shares = f.I32();
    c.limit = f.I64();
    c.flags = f.U32();
    counts.files = f.U32();
    c.planSubtrees = f.U64();
    c.first = f.U64();
    c.end = f.U64();
    c.itemTarget = f.U64();
    c.items = f.U64();
    counts.entries = f.U64();
    c.startTime = f.I64();
    c.solutions = f.U64();
    c.nodes = f.U64();
    c.updates = f.U64();
    c.partCheck = f.U64();
    return counts;
}

// The length follows from the counts; a wrong length is a file cut short or run on, as long as
// the counts themselves are in range. What is wrong, or null when the length is right.
const char* LengthProblem(std::string_view bytes, const Counts& counts)
{
    if (counts.files > kMaxCheckpointFiles)
        return "it names more files than a run writes";
    if (counts.Memo() && counts.entries > kMaxCheckpointSubproblems)
        return "it lists more subproblems than a count has";
    if (!counts.Memo() && counts.entries > kMaxCheckpointWork)
        return "its work has more entries than a run saves";
    // The work's entries give their own lengths: walk them to find where the file ends.
    std::size_t expected = kFixedBytes + counts.files * kMarkBytes;
    if (counts.Memo()) {
        expected += static_cast<std::size_t>(counts.entries) * kCountedBytes;
    } else {
        expected += kMarkBytes;
        for (std::uint64_t k = 0; k < counts.entries; ++k) {
            if (bytes.size() < expected + kWorkBytes + kCheckBytes)
                return "it is cut short";
            const std::uint32_t length = LoadLittleEndian32(
                reinterpret_cast<const unsigned char*>(bytes.data()) + expected + 4);
            if (length > kMaxCheckpointPath)
                return "its work is out of range";
            expected += kWorkBytes + std::size_t { 4 } * length;
        }
    }
    expected += kCheckBytes;
    if (bytes.size() < expected)
        return "it is cut short";
    if (bytes.size() > expected)
        return "it goes on after its end";
    return nullptr;
}

// What the fixed part names out of range, or null when it is all in range.
const char* RunProblem(const Checkpoint& c, const Counts& counts)
{
    if (counts.kind < 1 || counts.kind > 4)
        return "its kind of run is not one korvalune-solve writes";
    if ((c.flags & ~kCheckpointUnique) != 0)
        return "it has a flag korvalune-solve does not write";
    if (!((c.share == 0 && c.shares == 0)
            || (c.share >= 1 && c.share <= c.shares && c.shares <= kMaxShares)))
        return "its share is out of range";
    if (c.limit == 0 || c.limit < -1)
        return "its solution limit is out of range";
    if (c.planSubtrees > kMaxCheckpointPlan || c.itemTarget > kMaxCheckpointPlan)
        return "its plan is out of range";
    if (c.first > c.end || (counts.Memo() && counts.entries > c.items))
        return "its items are out of range";
    if (c.startTime < 0 || c.startTime > kLatestTime)
        return "its start is out of range";
    if (c.limit > 0 && c.solutions >= static_cast<std::uint64_t>(c.limit))
        return "it has reached its solution limit";
    return nullptr;
}

OutputMark ReadMark(Fields& f)
{
    OutputMark mark;
    mark.length = f.U64();
    mark.check = f.U64();
    return mark;
}

// One entry of the work; false when it is out of range for a checkpoint whose pending file has
// `pendingLength` bytes.
bool ReadWorkEntry(Fields& f, std::uint64_t pendingLength, CheckpointWork& entry)
{
    const std::uint32_t type = f.U32();
    const std::uint32_t length = f.U32();
    const std::uint64_t a = f.U64();
    const std::uint64_t b = f.U64();
    for (std::uint32_t j = 0; j < length; ++j)
        entry.path.push_back(f.I32());
    bool sound = true;
    switch (type) {
    case static_cast<std::uint32_t>(WorkType::Subtree):
        entry.estimate = a;
        entry.prefix = b;
        sound = b <= length;
        break;
    case static_cast<std::uint32_t>(WorkType::Stored):
        entry.offset = a;
        entry.count = b;
        sound = length == 0 && b >= 1 && a < pendingLength;
        break;
    case static_cast<std::uint32_t>(WorkType::Counted):
        entry.count = a;
        entry.placements = b;
        sound = length == 0 && a >= 1 && b <= kMaxCheckpointPath;
        break;
    default:
        sound = false;
    }
    entry.type = static_cast<WorkType>(type);
    return sound;
}

// The pending file's mark and the work of a searching run; what is wrong, or null.
const char* ReadWork(Fields& f, std::uint64_t entries, Checkpoint& c)
{
    c.pending = ReadMark(f);
    c.work.reserve(static_cast<std::size_t>(entries));
    for (std::uint64_t k = 0; k < entries; ++k) {
        CheckpointWork entry;
        if (!ReadWorkEntry(f, c.pending.length, entry))
            return "its work is out of range";
        c.work.push_back(std::move(entry));
    }
    return nullptr;
}

// The subproblems a count with the memo has finished; what is wrong, or null.
const char* ReadCounted(Fields& f, std::uint64_t entries, Checkpoint& c)
{
    c.counted.reserve(static_cast<std::size_t>(entries));
    for (std::uint64_t k = 0; k < entries; ++k) {
        MemoItemCount item;
        item.item = f.U64();
        const std::uint64_t low = f.U64();
        const std::uint64_t high = f.U64();
        item.count = (static_cast<ExactCount>(high) << 64) | low;
        if (item.item >= c.items || (!c.counted.empty() && item.item <= c.counted.back().item))
            return "its counted subproblems are out of range";
        c.counted.push_back(item);
    }
    return nullptr;
}

} // namespace

bool SameRun(const Checkpoint& a, const Checkpoint& b)
{
    return a.kind == b.kind && a.input == b.input && a.share == b.share && a.shares == b.shares
        && a.limit == b.limit && a.flags == b.flags && a.files.size() == b.files.size()
        && a.planSubtrees == b.planSubtrees && a.first == b.first && a.end == b.end
        && (a.kind != CheckpointKind::MemoCount || a.itemTarget == b.itemTarget)
        && a.items == b.items;
}

std::string EncodeCheckpoint(const Checkpoint& c)
{
    std::string out(kMagic, sizeof kMagic);
    Append32(out, kVersion);
    Append32(out, static_cast<std::uint32_t>(c.kind));
    AppendLittleEndian64(out, c.input);
    AppendLittleEndian(out, c.share);
    AppendLittleEndian(out, c.shares);
    AppendLittleEndian64(out, static_cast<std::uint64_t>(c.limit));
    Append32(out, c.flags);
    Append32(out, static_cast<std::uint32_t>(c.files.size()));
    AppendLittleEndian64(out, c.planSubtrees);
    AppendLittleEndian64(out, c.first);
    AppendLittleEndian64(out, c.end);
    AppendLittleEndian64(out, c.itemTarget);
    AppendLittleEndian64(out, c.items);
    const bool memo = c.kind == CheckpointKind::MemoCount;
    AppendLittleEndian64(out, static_cast<std::uint64_t>(memo ? c.counted.size() : c.work.size()));
    AppendLittleEndian64(out, static_cast<std::uint64_t>(c.startTime));
    AppendLittleEndian64(out, c.solutions);
    AppendLittleEndian64(out, c.nodes);
    AppendLittleEndian64(out, c.updates);
    AppendLittleEndian64(out, c.partCheck);
    for (const OutputMark& mark : c.files) {
        AppendLittleEndian64(out, mark.length);
        AppendLittleEndian64(out, mark.check);
    }
    if (!memo) {
        AppendLittleEndian64(out, c.pending.length);
        AppendLittleEndian64(out, c.pending.check);
        for (const CheckpointWork& entry : c.work) {
            Append32(out, static_cast<std::uint32_t>(entry.type));
            Append32(out, static_cast<std::uint32_t>(entry.path.size()));
            switch (entry.type) {
            case WorkType::Subtree:
                AppendLittleEndian64(out, entry.estimate);
                AppendLittleEndian64(out, entry.prefix);
                break;
            case WorkType::Stored:
                AppendLittleEndian64(out, entry.offset);
                AppendLittleEndian64(out, entry.count);
                break;
            case WorkType::Counted:
                AppendLittleEndian64(out, entry.count);
                AppendLittleEndian64(out, entry.placements);
                break;
            }
            for (const std::int32_t q : entry.path)
                AppendLittleEndian(out, q);
        }
    } else {
        for (const MemoItemCount& item : c.counted) {
            AppendLittleEndian64(out, item.item);
            AppendLittleEndian64(out, static_cast<std::uint64_t>(item.count));
            AppendLittleEndian64(out, static_cast<std::uint64_t>(item.count >> 64));
        }
    }
    Fnv1a64 check;
    check.Add(out);
    AppendLittleEndian64(out, check.value);
    return out;
}

CheckpointStatus DecodeCheckpoint(std::string_view bytes, Checkpoint& out, std::string& problem)
{
    if (const CheckpointStatus status = CheckHeader(bytes, problem); status != CheckpointStatus::Ok)
        return status;
    Fields f(bytes);
    f.U32(); // the version
    Checkpoint c;
    const Counts counts = ReadFixedPart(f, c);
    if (const char* what = LengthProblem(bytes, counts))
        return Damaged(problem, what);
    Fnv1a64 check;
    check.Add(bytes.data(), bytes.size() - kCheckBytes);
    if (check.value
        != LoadLittleEndian64(
            reinterpret_cast<const unsigned char*>(bytes.data()) + bytes.size() - kCheckBytes))
        return Damaged(problem, "its check value does not match");
    if (const char* what = RunProblem(c, counts))
        return Damaged(problem, what);
    c.kind = static_cast<CheckpointKind>(counts.kind);
    for (std::uint32_t k = 0; k < counts.files; ++k)
        c.files.push_back(ReadMark(f));
    if (const char* what
        = counts.Memo() ? ReadCounted(f, counts.entries, c) : ReadWork(f, counts.entries, c))
        return Damaged(problem, what);
    out = std::move(c);
    return CheckpointStatus::Ok;
}

CheckpointStatus ReadCheckpoint(const std::string& path, Checkpoint& out, std::string& problem)
{
    struct stat info
    { };
    if (::stat(path.c_str(), &info) != 0 && errno == ENOENT)
        return CheckpointStatus::Missing;
    InputFile file;
    switch (file.Open(path)) {
    case OpenResult::Opened:
        break;
    case OpenResult::CannotOpen:
        problem = std::strerror(errno);
        return CheckpointStatus::CannotRead;
    case OpenResult::Directory:
        problem = "it is a directory";
        return CheckpointStatus::CannotRead;
    case OpenResult::NotRegular:
        problem = "it is not a regular file";
        return CheckpointStatus::CannotRead;
    }
    // Another user's file, or one that others may write, may say anything.
    if (::fstat(file.Descriptor(), &info) != 0) {
        problem = std::strerror(errno);
        return CheckpointStatus::CannotRead;
    }
    if (info.st_uid != ::geteuid()) {
        problem = "it belongs to another user";
        return CheckpointStatus::NotOwn;
    }
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        problem = "others may write it";
        return CheckpointStatus::NotOwn;
    }
    // Read up to one byte more than the longest checkpoint, which tells a file that runs on.
    std::string bytes;
    char buffer[65536];
    while (bytes.size() <= kMaxBytes) {
        const std::ptrdiff_t got = file.Read(buffer, sizeof buffer);
        if (got < 0) {
            problem = "it cannot be read";
            return CheckpointStatus::CannotRead;
        }
        if (got == 0)
            break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return DecodeCheckpoint(bytes, out, problem);
}

bool ProbeCheckpoint(const std::string& path, std::string& error)
{
    std::vector<char> temporary(path.begin(), path.end());
    const std::string suffix = ".tmp-XXXXXX";
    temporary.insert(temporary.end(), suffix.begin(), suffix.end());
    temporary.push_back('\0');
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        error = "cannot create a file beside " + path + ": " + std::strerror(errno);
        return false;
    }
    ::close(fd);
    ::unlink(temporary.data());
    return true;
}

bool WriteCheckpoint(const std::string& path, const Checkpoint& checkpoint, std::string& error)
{
    if (!ReplacePrivateFile(path, EncodeCheckpoint(checkpoint), error))
        return false;
    // The rename itself is on the disk only once the directory is.
    if (!SyncDirectoryOf(path)) {
        error = "cannot sync the directory of " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool RemoveCheckpoint(const std::string& path)
{
    RemoveReplacementLeftovers(path);
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return false;
    // Only once no checkpoint points into it.
    ::unlink((path + ".pending").c_str());
    return true;
}

// ---------------------------------------------------------------------------------------------

CheckpointLock::~CheckpointLock()
{
    Release();
}

CheckpointLock::Result CheckpointLock::Acquire(const std::string& path, std::string& error)
{
    Release();
    const std::string lockPath = path + ".lock";
    // A lock file that a run removed while this one opened it is no lock: the name must still
    // lead to the file locked.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            error = "cannot make " + lockPath + ": " + std::strerror(errno);
            return Result::CannotLock;
        }
        struct stat held
        { };
        if (::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode) || held.st_uid != ::geteuid()) {
            ::close(fd);
            error = lockPath + " is not a lock file of this user";
            return Result::CannotLock;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int why = errno;
            if (why == EWOULDBLOCK) {
                ::close(fd);
                return Result::InUse;
            }
            if (why != EINTR) {
                // No locks on this file system: the run goes on without one.
                ::close(fd);
                return Result::Held;
            }
            ::close(fd);
            continue;
        }
        struct stat named
        { };
        if (::lstat(lockPath.c_str(), &named) == 0 && named.st_dev == held.st_dev
            && named.st_ino == held.st_ino) {
            fd_ = fd;
            lockPath_ = lockPath;
            return Result::Held;
        }
        ::close(fd);
    }
    error = "cannot lock " + lockPath;
    return Result::CannotLock;
}

void CheckpointLock::Release()
{
    if (fd_ < 0)
        return;
    // Removed while still locked, so no run can take a lock on a file about to go.
    ::unlink(lockPath_.c_str());
    ::close(fd_);
    fd_ = -1;
    lockPath_.clear();
}

} // namespace kv
