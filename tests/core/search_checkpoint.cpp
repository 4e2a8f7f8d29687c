// Continuing a run from its checkpoint: the checkpoint file byte for byte and every way it can
// be refused, the pending file's records and the work read back from them, files cut back to
// their marks (and left alone when the marks do not match), the plan cut finer, the parallel
// search's item ends, a search stopped at an item and continued into the same bytes, and a
// memoised count continued from the subproblems it had counted.

#include "core/field/little_endian.h"
#include "core/search/count/memo_count.h"
#include "core/search/engine/symmetry.h"
#include "core/search/files/checkpoint.h"
#include "core/search/files/part_file.h"
#include "core/search/files/pending_store.h"
#include "core/search/files/search_files.h"
#include "core/search/parallel/parallel_plan.h"
#include "core/search/parallel/parallel_search.h"
#include "examples/example_puzzles.h"
#include "tests/support/puzzles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

namespace kv {
namespace {

using test::Prepare;
using test::Prepared;
using test::Puzzle;
using Solutions = std::vector<std::vector<std::int32_t>>;

// --- The checkpoint file ---------------------------------------------------------------------

// Little-endian bytes of a value, written out here rather than with the program's codec.
std::string Bytes(std::uint64_t value, int count)
{
    std::string out;
    for (int k = 0; k < count; ++k)
        out += static_cast<char>((value >> (8 * k)) & 0xFF);
    return out;
}

std::uint64_t Fnv(const std::string& bytes)
{
    std::uint64_t h = 14695981039346656037ull;
    for (const char c : bytes) {
        h ^= static_cast<unsigned char>(c);
        h *= 1099511628211ull;
    }
    return h;
}

// The check value at the end made right again after a change.
std::string Resealed(std::string bytes)
{
    bytes.resize(bytes.size() - 8);
    return bytes + Bytes(Fnv(bytes), 8);
}

Checkpoint ShareCheckpoint()
{
    Checkpoint c;
    c.kind = CheckpointKind::Share;
    c.input = 0x0123456789ABCDEFull;
    c.share = 3;
    c.shares = 7;
    c.limit = 1000000;
    c.flags = kCheckpointUnique;
    c.planSubtrees = 224;
    c.first = 61;
    c.end = 95;
    c.items = 1031;
    c.startTime = 1797616272;
    c.solutions = 654321;
    c.nodes = 0x1122334455667788ull;
    c.updates = 0x99AABBCCDDEEFF00ull;
    c.partCheck = 0xFEDCBA9876543210ull;
    c.files = { OutputMark { 12345, 0xA1 }, OutputMark { 678, 0xB1 } };
    c.pending = OutputMark { 400, 0xC1 };
    CheckpointWork subtree;
    subtree.path = { 7, 11 };
    subtree.prefix = 2;
    subtree.estimate = 500;
    CheckpointWork stored;
    stored.type = WorkType::Stored;
    stored.offset = 40;
    stored.count = 3;
    CheckpointWork begun;
    begun.path = { 7, 11, 20, 33 };
    begun.prefix = 2;
    CheckpointWork counted;
    counted.type = WorkType::Counted;
    counted.count = 9;
    counted.placements = 10;
    c.work = { subtree, stored, begun, counted };
    return c;
}

Checkpoint MemoCheckpoint()
{
    Checkpoint c;
    c.kind = CheckpointKind::MemoCount;
    c.input = 42;
    c.itemTarget = 64;
    c.items = 70;
    c.startTime = 5;
    c.counted = { MemoItemCount { 3, 7 },
        MemoItemCount { 69, (static_cast<ExactCount>(0x0102030405060708ull) << 64) | 9 } };
    return c;
}

TEST(CheckpointFile, EveryFieldIsLittleEndianInItsPlace)
{
    std::string expected = std::string("KVCHECK\n", 8) + Bytes(2, 4) + Bytes(2, 4)
        + Bytes(0x0123456789ABCDEFull, 8) + Bytes(3, 4) + Bytes(7, 4) + Bytes(1000000, 8)
        + Bytes(1, 4) + Bytes(2, 4) + Bytes(224, 8) + Bytes(61, 8) + Bytes(95, 8) + Bytes(0, 8)
        + Bytes(1031, 8) + Bytes(4, 8) + Bytes(1797616272, 8) + Bytes(654321, 8)
        + Bytes(0x1122334455667788ull, 8) + Bytes(0x99AABBCCDDEEFF00ull, 8)
        + Bytes(0xFEDCBA9876543210ull, 8) + Bytes(12345, 8) + Bytes(0xA1, 8) + Bytes(678, 8)
        + Bytes(0xB1, 8);
    ASSERT_EQ(expected.size(), 136u + 32u);
    // The pending file's mark, then the work: a subtree, three pending solutions, a subtree
    // begun (its position after its prefix of two), nine solutions counted.
    expected += Bytes(400, 8) + Bytes(0xC1, 8);
    expected
        += Bytes(1, 4) + Bytes(2, 4) + Bytes(500, 8) + Bytes(2, 8) + Bytes(7, 4) + Bytes(11, 4);
    expected += Bytes(2, 4) + Bytes(0, 4) + Bytes(40, 8) + Bytes(3, 8);
    expected += Bytes(1, 4) + Bytes(4, 4) + Bytes(1, 8) + Bytes(2, 8) + Bytes(7, 4) + Bytes(11, 4)
        + Bytes(20, 4) + Bytes(33, 4);
    expected += Bytes(3, 4) + Bytes(0, 4) + Bytes(9, 8) + Bytes(10, 8);
    expected += Bytes(Fnv(expected), 8);
    const std::string bytes = EncodeCheckpoint(ShareCheckpoint());
    EXPECT_EQ(bytes, expected);

    Checkpoint read;
    std::string problem;
    ASSERT_EQ(DecodeCheckpoint(bytes, read, problem), CheckpointStatus::Ok) << problem;
    EXPECT_EQ(EncodeCheckpoint(read), bytes);
    EXPECT_EQ(read.nodes, 0x1122334455667788ull);
    EXPECT_EQ(read.files[1].check, 0xB1u);
    EXPECT_EQ(read.work, ShareCheckpoint().work);
    EXPECT_EQ(read.pending.length, 400u);
    EXPECT_EQ(read.pending.check, 0xC1u);

    // A whole search with no limit: share 0 0 and -1 as eight bytes 0xFF.
    Checkpoint search;
    search.limit = -1;
    const std::string plain = EncodeCheckpoint(search);
    EXPECT_EQ(plain.substr(12, 4), Bytes(1, 4));
    EXPECT_EQ(plain.substr(24, 8), std::string(8, '\0'));
    EXPECT_EQ(plain.substr(32, 8), std::string(8, '\xFF'));
    EXPECT_EQ(plain.size(), 136u + 16u + 8u);
}

TEST(CheckpointFile, AMemoCountListsItsSubproblemsAfterTheFiles)
{
    const std::string bytes = EncodeCheckpoint(MemoCheckpoint());
    ASSERT_EQ(bytes.size(), 136u + 2 * 24u + 8u);
    EXPECT_EQ(bytes.substr(12, 4), Bytes(4, 4));
    EXPECT_EQ(bytes.substr(88, 8), Bytes(2, 8));
    EXPECT_EQ(bytes.substr(136, 48),
        Bytes(3, 8) + Bytes(7, 8) + Bytes(0, 8) + Bytes(69, 8) + Bytes(9, 8)
            + Bytes(0x0102030405060708ull, 8));
    Checkpoint read;
    std::string problem;
    ASSERT_EQ(DecodeCheckpoint(bytes, read, problem), CheckpointStatus::Ok) << problem;
    ASSERT_EQ(read.counted.size(), 2u);
    EXPECT_TRUE(read.counted[1].count == MemoCheckpoint().counted[1].count);
}

TEST(CheckpointFile, EveryCutEveryExtensionAndEveryChangedBitIsRefused)
{
    for (const Checkpoint& c : { ShareCheckpoint(), MemoCheckpoint() }) {
        const std::string bytes = EncodeCheckpoint(c);
        Checkpoint read;
        std::string problem;
        for (std::size_t n = 0; n < bytes.size(); ++n) {
            const CheckpointStatus status = DecodeCheckpoint(bytes.substr(0, n), read, problem);
            EXPECT_EQ(status, CheckpointStatus::Damaged) << "cut to " << n;
        }
        EXPECT_EQ(DecodeCheckpoint(bytes + '\0', read, problem), CheckpointStatus::Damaged);
        EXPECT_EQ(problem, "it goes on after its end");
        for (std::size_t at = 0; at < bytes.size(); ++at) {
            for (int bit = 0; bit < 8; bit += 3) {
                std::string changed = bytes;
                changed[at] = static_cast<char>(changed[at] ^ (1 << bit));
                EXPECT_NE(DecodeCheckpoint(changed, read, problem), CheckpointStatus::Ok)
                    << "byte " << at << " bit " << bit;
            }
        }
    }
}

TEST(CheckpointFile, TellsOtherFilesAndOtherVersionsApart)
{
    Checkpoint read;
    std::string problem;
    EXPECT_EQ(
        DecodeCheckpoint("korvalune-part 2\n", read, problem), CheckpointStatus::NotACheckpoint);
    EXPECT_EQ(DecodeCheckpoint("KVCH", read, problem), CheckpointStatus::Damaged);
    EXPECT_EQ(DecodeCheckpoint("", read, problem), CheckpointStatus::Damaged);
    // Version 1 saved at the ends of plan items only; it is refused as another version.
    std::string other = EncodeCheckpoint(ShareCheckpoint());
    other[8] = 1;
    EXPECT_EQ(DecodeCheckpoint(Resealed(other), read, problem), CheckpointStatus::OtherVersion);
    EXPECT_EQ(problem, "version 1");
}

struct RangeCase
{
    const char* what;
    std::size_t offset;
    std::string bytes;
    const char* problem;
};

void PrintTo(const RangeCase& c, std::ostream* out)
{
    *out << c.what;
}

class CheckpointRanges : public testing::TestWithParam<RangeCase>
{ };

// Values out of range are refused even under a matching check value.
TEST_P(CheckpointRanges, AreRefusedWithTheirReason)
{
    const RangeCase& c = GetParam();
    const Checkpoint base = std::strcmp(c.what, "subproblems") == 0
            || std::strcmp(c.what, "subproblem beyond the items") == 0
        ? MemoCheckpoint()
        : ShareCheckpoint();
    std::string bytes = EncodeCheckpoint(base);
    bytes.replace(c.offset, c.bytes.size(), c.bytes);
    Checkpoint read;
    std::string problem;
    EXPECT_EQ(DecodeCheckpoint(Resealed(bytes), read, problem), CheckpointStatus::Damaged);
    EXPECT_EQ(problem, c.problem);
}

INSTANTIATE_TEST_SUITE_P(Values, CheckpointRanges,
    testing::Values(RangeCase { "kind 0", 12, Bytes(0, 4),
                        "its kind of run is not one korvalune-solve writes" },
        RangeCase {
            "kind 5", 12, Bytes(5, 4), "its kind of run is not one korvalune-solve writes" },
        RangeCase { "flag", 40, Bytes(3, 4), "it has a flag korvalune-solve does not write" },
        RangeCase { "files", 44, Bytes(3, 4), "it names more files than a run writes" },
        RangeCase { "share 0 of 7", 24, Bytes(0, 4), "its share is out of range" },
        RangeCase { "share 8 of 7", 24, Bytes(8, 4), "its share is out of range" },
        RangeCase { "shares 4097", 24, Bytes(1, 4) + Bytes(4097, 4), "its share is out of range" },
        RangeCase { "limit 0", 32, Bytes(0, 8), "its solution limit is out of range" },
        RangeCase {
            "limit -2", 32, Bytes(~std::uint64_t { 1 }, 8), "its solution limit is out of range" },
        RangeCase { "plan beyond 2^17", 48, Bytes(131073, 8), "its plan is out of range" },
        RangeCase { "aim beyond 2^17", 72, Bytes(131073, 8), "its plan is out of range" },
        RangeCase { "first after end", 56, Bytes(96, 8), "its items are out of range" },
        // The work begins after the two files' marks and the pending file's (16 bytes each).
        RangeCase { "work of another type", 184, Bytes(4, 4), "its work is out of range" },
        RangeCase { "path too long", 184 + 4, Bytes(4097, 4), "its work is out of range" },
        RangeCase {
            "prefix longer than its path", 184 + 16, Bytes(3, 8), "its work is out of range" },
        RangeCase { "solutions beyond the pending file", 216 + 8, Bytes(400, 8),
            "its work is out of range" },
        RangeCase { "no solutions", 216 + 16, Bytes(0, 8), "its work is out of range" },
        RangeCase { "start -1", 96, Bytes(~std::uint64_t { 0 }, 8), "its start is out of range" },
        RangeCase { "start after 9999", 96, Bytes(253402300800, 8), "its start is out of range" },
        RangeCase { "limit reached", 104, Bytes(1000000, 8), "it has reached its solution limit" },
        RangeCase {
            "subproblems", 136 + 24, Bytes(3, 8), "its counted subproblems are out of range" },
        RangeCase { "subproblem beyond the items", 136 + 24, Bytes(70, 8),
            "its counted subproblems are out of range" }),
    [](const testing::TestParamInfo<RangeCase>& param) {
        std::string name = param.param.what;
        for (char& ch : name)
            ch = std::isalnum(static_cast<unsigned char>(ch)) != 0 ? ch : '_';
        return name;
    });

TEST(CheckpointFile, IsWrittenWholeThroughATemporaryOfItsOwnAndRemovedWithIt)
{
    test::TempDir dir;
    const std::string path = dir.File("run.kvc");
    Checkpoint read;
    std::string problem;
    EXPECT_EQ(ReadCheckpoint(path, read, problem), CheckpointStatus::Missing);
    EXPECT_EQ(ReadCheckpoint(dir.path(), read, problem), CheckpointStatus::CannotRead);

    // What another user of a shared directory could plant at a fixed temporary name: a file
    // anyone may write, and a link to a file of the run's. The checkpoint goes through neither.
    const std::string planted = path + ".tmp";
    std::ofstream(planted) << "planted";
    std::filesystem::permissions(planted, std::filesystem::perms::all);
    std::ofstream(dir.File("target")) << "target";
    std::filesystem::create_symlink(dir.File("target"), path + ".tmp-link00");
    std::string error;
    ASSERT_TRUE(WriteCheckpoint(path, ShareCheckpoint(), error)) << error;
    ASSERT_TRUE(WriteCheckpoint(path, MemoCheckpoint(), error)) << error;
    EXPECT_EQ(test::ReadFileBytes(planted), "planted");
    EXPECT_EQ(test::ReadFileBytes(dir.File("target")), "target");
    EXPECT_EQ(test::ReadFileBytes(path), EncodeCheckpoint(MemoCheckpoint()));
    EXPECT_EQ(std::filesystem::status(path).permissions(),
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    ASSERT_EQ(ReadCheckpoint(path, read, problem), CheckpointStatus::Ok) << problem;
    EXPECT_EQ(read.counted.size(), 2u);

    // Temporaries that killed runs left behind go with the checkpoint, and so does its pending
    // file; nothing else does.
    std::ofstream(path + ".tmp-a1B2c3") << "left behind";
    std::ofstream(CheckpointPendingPath(path)) << "pending";
    std::filesystem::create_directory(path + ".tmp-dir000");
    std::ofstream(path + ".tmp-longer1") << "not a temporary";
    EXPECT_TRUE(RemoveCheckpoint(path));
    EXPECT_FALSE(test::FileExists(path));
    EXPECT_FALSE(test::FileExists(path + ".tmp-a1B2c3"));
    EXPECT_FALSE(test::FileExists(CheckpointPendingPath(path)));
    for (const std::string kept : { ".tmp", ".tmp-dir000", ".tmp-longer1" })
        EXPECT_TRUE(test::FileExists(path + kept)) << kept;
    EXPECT_TRUE(std::filesystem::is_symlink(path + ".tmp-link00"));
    EXPECT_TRUE(RemoveCheckpoint(path));
}

// A checkpoint that others may write could have been rewritten, check value and all.
TEST(CheckpointFile, OneThatOthersMayWriteIsRefused)
{
    test::TempDir dir;
    const std::string path = dir.File("run.kvc");
    std::string error;
    ASSERT_TRUE(WriteCheckpoint(path, ShareCheckpoint(), error)) << error;
    using std::filesystem::perms;
    struct ModeCase
    {
        perms mode;
        CheckpointStatus status;
    };
    for (const ModeCase& c :
        { ModeCase { perms::owner_read | perms::owner_write, CheckpointStatus::Ok },
            ModeCase {
                perms::owner_read | perms::owner_write | perms::group_read | perms::others_read,
                CheckpointStatus::Ok },
            ModeCase { perms::owner_read | perms::owner_write | perms::group_write,
                CheckpointStatus::NotOwn },
            ModeCase { perms::all, CheckpointStatus::NotOwn } }) {
        std::filesystem::permissions(path, c.mode);
        Checkpoint read;
        std::string problem;
        EXPECT_EQ(ReadCheckpoint(path, read, problem), c.status) << problem;
        if (c.status == CheckpointStatus::NotOwn) {
            EXPECT_EQ(problem, "others may write it");
        }
    }
}

// Another user's checkpoint: only root can make one here, so the case runs only as root.
TEST(CheckpointFile, OneOfAnotherUserIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give a file to another user";
    test::TempDir dir;
    const std::string path = dir.File("run.kvc");
    std::string error;
    ASSERT_TRUE(WriteCheckpoint(path, ShareCheckpoint(), error)) << error;
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    Checkpoint read;
    std::string problem;
    EXPECT_EQ(ReadCheckpoint(path, read, problem), CheckpointStatus::NotOwn);
    EXPECT_EQ(problem, "it belongs to another user");
}

TEST(CheckpointFile, IsHeldByOneRunAtATime)
{
    test::TempDir dir;
    const std::string path = dir.File("run.kvc");
    std::string error;
    CheckpointLock first;
    ASSERT_EQ(first.Acquire(path, error), CheckpointLock::Result::Held) << error;
    CheckpointLock second;
    EXPECT_EQ(second.Acquire(path, error), CheckpointLock::Result::InUse);
    first.Release();
    EXPECT_FALSE(test::FileExists(path + ".lock"));
    EXPECT_EQ(second.Acquire(path, error), CheckpointLock::Result::Held) << error;
    second.Release();
    // A link at the lock file's name is never followed.
    std::ofstream(dir.File("target")) << "target";
    std::filesystem::create_symlink(dir.File("target"), path + ".lock");
    EXPECT_EQ(first.Acquire(path, error), CheckpointLock::Result::CannotLock);
    EXPECT_EQ(test::ReadFileBytes(dir.File("target")), "target");
}

TEST(CheckpointFile, BelongsToTheSameRunWhateverItsProgress)
{
    const Checkpoint base = ShareCheckpoint();
    Checkpoint later = base;
    later.work.pop_back();
    later.pending.length = 4000;
    later.solutions = 999999;
    later.nodes = later.updates = later.partCheck = 1;
    later.startTime = 0;
    later.files[0].length = 1;
    EXPECT_TRUE(SameRun(base, later));
    const std::vector<std::function<void(Checkpoint&)>> changes = {
        [](Checkpoint& c) { c.kind = CheckpointKind::Search; },
        [](Checkpoint& c) { c.input ^= 1; },
        [](Checkpoint& c) { c.share = 2; },
        [](Checkpoint& c) { c.shares = 8; },
        [](Checkpoint& c) { c.limit = -1; },
        [](Checkpoint& c) { c.flags = 0; },
        [](Checkpoint& c) { c.files.pop_back(); },
        [](Checkpoint& c) { c.planSubtrees = 256; },
        [](Checkpoint& c) { c.first = 60; },
        [](Checkpoint& c) { c.end = 96; },
        [](Checkpoint& c) { c.items = 1030; },
    };
    for (std::size_t k = 0; k < changes.size(); ++k) {
        Checkpoint other = base;
        changes[k](other);
        EXPECT_FALSE(SameRun(base, other)) << "change " << k;
    }
}

// --- The pending file ------------------------------------------------------------------------

PlanItem SubtreeItem(std::vector<std::int32_t> prefix, std::uint64_t estimate)
{
    PlanItem item;
    item.path = std::move(prefix);
    item.estimate = estimate;
    return item;
}

PlanItem SolutionItem(std::vector<std::int32_t> placements)
{
    PlanItem item;
    item.solution = true;
    item.path = std::move(placements);
    return item;
}

// Solutions are appended once, as i32 d and d i32 placement numbers; those stored one after the
// other become one entry, and a later pause points at the records already there.
TEST(PendingFile, RecordsEachSolutionOnceAndReadsTheWorkBack)
{
    test::TempDir dir;
    const std::string path = CheckpointPendingPath(dir.File("run.kvc"));
    PendingStore store;
    ASSERT_TRUE(store.Open(path));
    SearchPlan rest;
    rest.items = { SubtreeItem({ 3 }, 40), SolutionItem({ 1, 258 }), SolutionItem({}),
        SubtreeItem({ 4 }, 7), SolutionItem({ 5 }) };
    std::vector<CheckpointWork> work;
    ASSERT_TRUE(store.Keep(rest, work));
    ASSERT_TRUE(store.Sync());
    const std::string records
        = Bytes(2, 4) + Bytes(1, 4) + Bytes(258, 4) + Bytes(0, 4) + Bytes(1, 4) + Bytes(5, 4);
    EXPECT_EQ(test::ReadFileBytes(path), records);
    ASSERT_EQ(work.size(), 4u);
    EXPECT_EQ(work[1].type, WorkType::Stored);
    EXPECT_EQ(work[1].offset, 0u);
    EXPECT_EQ(work[1].count, 2u);
    EXPECT_EQ(work[3].offset, 16u);
    EXPECT_EQ(work[3].count, 1u);

    // A second pause that still holds the last solution stores nothing again.
    rest.items.erase(rest.items.begin(), rest.items.begin() + 3);
    ASSERT_TRUE(store.Keep(rest, work));
    EXPECT_EQ(test::ReadFileBytes(path), records);
    ASSERT_EQ(work.size(), 2u);
    EXPECT_EQ(work[1].offset, 16u);

    SearchPlan read;
    std::string problem;
    ASSERT_TRUE(PendingStore::Load(path, work, 300, 4, read, problem)) << problem;
    ASSERT_EQ(read.items.size(), 2u);
    EXPECT_EQ(read.items[0].path, std::vector<std::int32_t> { 4 });
    EXPECT_EQ(read.items[0].estimate, 7u);
    EXPECT_TRUE(read.items[1].solution);
    EXPECT_EQ(read.items[1].path, std::vector<std::int32_t> { 5 });
    EXPECT_EQ(read.items[1].stored, 17u);
}

struct PendingCase
{
    const char* name;
    std::string records;
    CheckpointWork entry;
    const char* problem;
};

CheckpointWork StoredEntry(std::uint64_t offset, std::uint64_t count)
{
    CheckpointWork entry;
    entry.type = WorkType::Stored;
    entry.offset = offset;
    entry.count = count;
    return entry;
}

void PrintTo(const PendingCase& c, std::ostream* out)
{
    *out << c.name;
}

class PendingRefusals : public testing::TestWithParam<PendingCase>
{ };

// Work this search (placements 0 to 9, at most 3 deep) could not have saved.
TEST_P(PendingRefusals, NameTheirReason)
{
    test::TempDir dir;
    const std::string path = dir.File("run.kvc.pending");
    std::ofstream(path, std::ios::binary) << GetParam().records;
    SearchPlan read;
    std::string problem;
    EXPECT_FALSE(PendingStore::Load(path, { GetParam().entry }, 10, 3, read, problem));
    EXPECT_EQ(problem, GetParam().problem);
}

INSTANTIATE_TEST_SUITE_P(Values, PendingRefusals,
    testing::Values(PendingCase { "record_cut_short", Bytes(2, 4) + Bytes(1, 4), StoredEntry(0, 1),
                        "its pending file is cut short" },
        PendingCase {
            "fewer_records", Bytes(0, 4), StoredEntry(0, 2), "its pending file is cut short" },
        PendingCase { "too_deep", Bytes(4, 4) + std::string(16, '\0'), StoredEntry(0, 1),
            "its pending file holds a solution this search does not have" },
        PendingCase { "negative_count", Bytes(0xFFFFFFFF, 4), StoredEntry(0, 1),
            "its pending file holds a solution this search does not have" },
        PendingCase { "placement_beyond", Bytes(1, 4) + Bytes(10, 4), StoredEntry(0, 1),
            "its pending file holds a solution this search does not have" },
        PendingCase { "subtree_beyond", "",
            [] {
                CheckpointWork entry;
                entry.path = { 2, 11 };
                entry.prefix = 2;
                return entry;
            }(),
            "it names a subtree this search does not have" }),
    [](const testing::TestParamInfo<PendingCase>& param) { return std::string(param.param.name); });

// --- Files cut back to their marks -----------------------------------------------------------

std::string Text(std::size_t length, char seed)
{
    std::string text;
    for (std::size_t k = 0; k < length; ++k)
        text += static_cast<char>(seed + static_cast<char>(k % 23));
    return text;
}

TEST(OutputResume, CutsBackToTheMarkAndWritesOn)
{
    test::TempDir dir;
    const std::string path = dir.File("out");
    // From an empty file to one of several kilobytes.
    for (const std::size_t length :
        { std::size_t { 0 }, std::size_t { 100 }, std::size_t { 5000 }, std::size_t { 9000 } }) {
        OutputMark mark;
        {
            OutputFile file;
            ASSERT_TRUE(file.Open(path, true));
            file.Write(Text(length, 'a'));
            ASSERT_TRUE(file.Sync());
            mark = file.Mark();
            file.Write("written after the checkpoint");
        }
        EXPECT_EQ(mark.length, length);
        OutputFile file;
        ASSERT_EQ(file.Resume(path, mark), ResumeResult::Resumed);
        EXPECT_EQ(file.Length(), length);
        file.Write("more");
        file.Close();
        EXPECT_EQ(test::ReadFileBytes(path), Text(length, 'a') + "more");
    }
}

TEST(OutputResume, LeavesAFileThatDoesNotMatchItsMarkAsItIs)
{
    test::TempDir dir;
    const std::string path = dir.File("out");
    const std::string bytes = Text(20000, 'a');
    OutputMark mark;
    {
        OutputFile file;
        ASSERT_TRUE(file.Open(path, true));
        file.Write(bytes.substr(0, 15000));
        mark = file.Mark();
        file.Write(bytes.substr(15000));
    }
    struct Change
    {
        const char* what;
        std::function<std::string(std::string)> change;
        ResumeResult result;
    };
    const std::vector<Change> changes = {
        { "shorter", [](std::string b) { return b.substr(0, 14999); }, ResumeResult::Shorter },
        { "first byte",
            [](std::string b) {
                b.replace(0, 1, "X");
                return b;
            },
            ResumeResult::Changed },
        { "a byte in the middle, far from either end",
            [](std::string b) {
                b.replace(7500, 1, "X");
                return b;
            },
            ResumeResult::Changed },
        { "last byte before the mark",
            [](std::string b) {
                b.replace(14999, 1, "X");
                return b;
            },
            ResumeResult::Changed },
        { "another file", [](std::string) { return Text(20000, 'b'); }, ResumeResult::Changed },
    };
    for (const Change& c : changes) {
        const std::string found = c.change(bytes);
        std::ofstream(path, std::ios::binary) << found;
        OutputFile file;
        EXPECT_EQ(file.Resume(path, mark), c.result) << c.what;
        EXPECT_FALSE(file.IsOpen());
        EXPECT_EQ(test::ReadFileBytes(path), found) << c.what;
    }
    std::filesystem::remove(path);
    OutputFile file;
    EXPECT_EQ(file.Resume(path, mark), ResumeResult::CannotOpen);
    EXPECT_FALSE(test::FileExists(path));
}

// A mark taken after many solutions, without a sync, covers every byte of them as they stand in
// the files at that moment, and the files hold each solution's record and block as they are
// made one by one (the writer makes its blocks from the picture's codes, each piece's text once).
TEST(OutputResume, AMarkCoversEverySolutionHandedOnBeforeIt)
{
    const Puzzle puzzle = test::PolyhexPuzzle(test::Parallelogram(4, 7), { 4 });
    const Prepared prepared = Prepare(puzzle);
    test::TempDir dir;
    const std::string report = dir.File("report");
    const std::string solutions = dir.File("solutions");
    SolutionFilesWriter writer(puzzle.field, puzzle.table, prepared.model.FreeCellCount());
    ASSERT_TRUE(writer.Open(report, solutions, true));
    writer.Header(1000);
    std::string expectedRecords;
    std::string expectedReport;
    SolutionPicture picture(puzzle.field, puzzle.table);
    const PlacementRecord one[] = { prepared.model.table.records[0] };
    for (int n = 1; n <= 3000; ++n) {
        const int count = n % 3 == 0 ? 0 : 1;
        writer.Add(one, count);
        AppendSolutionRecord(expectedRecords, one, count);
        expectedReport += picture.Block(n, one, count);
        if (n % 1000 != 0)
            continue;
        const OutputMark reportMark = writer.ReportMark();
        const OutputMark solutionsMark = writer.SolutionsMark();
        const std::string reportBytes = test::ReadFileBytes(report);
        const std::string solutionsBytes = test::ReadFileBytes(solutions);
        EXPECT_EQ(solutionsBytes, expectedRecords);
        ASSERT_GT(reportBytes.size(), expectedReport.size());
        EXPECT_EQ(reportBytes.substr(reportBytes.size() - expectedReport.size()), expectedReport);
        Fnv1a64 reportCheck;
        reportCheck.Add(reportBytes);
        Fnv1a64 solutionsCheck;
        solutionsCheck.Add(solutionsBytes);
        EXPECT_EQ(reportMark.length, reportBytes.size());
        EXPECT_EQ(reportMark.check, reportCheck.value);
        EXPECT_EQ(solutionsMark.length, solutionsBytes.size());
        EXPECT_EQ(solutionsMark.check, solutionsCheck.value);
    }
    EXPECT_TRUE(writer.Finish(false, 1000, 1001));
}

TEST(OutputResume, TheSolutionFilesAreBothCheckedBeforeEitherIsCut)
{
    const Puzzle puzzle = test::PolyhexPuzzle(test::Parallelogram(4, 7), { 4 });
    test::TempDir dir;
    const std::string report = dir.File("report");
    const std::string solutions = dir.File("solutions");
    OutputMark reportMark;
    OutputMark solutionsMark;
    {
        SolutionFilesWriter writer(puzzle.field, puzzle.table, 28);
        ASSERT_TRUE(writer.Open(report, solutions, true));
        writer.Header(1000);
        ASSERT_TRUE(writer.Sync());
        reportMark = writer.ReportMark();
        solutionsMark = writer.SolutionsMark();
        std::ofstream(solutions, std::ios::app) << "after";
    }
    const std::string reportBytes = test::ReadFileBytes(report);
    std::string solutionsBytes = test::ReadFileBytes(solutions);
    OutputMark wrong = solutionsMark;
    wrong.length += 100;
    SolutionFilesWriter writer(puzzle.field, puzzle.table, 28);
    EXPECT_EQ(writer.Resume(report, reportMark, solutions, wrong, 0), ResumeResult::Shorter);
    EXPECT_EQ(writer.FailedPath(), solutions);
    EXPECT_EQ(test::ReadFileBytes(report), reportBytes);
    EXPECT_EQ(test::ReadFileBytes(solutions), solutionsBytes);
    EXPECT_EQ(
        writer.Resume(report, reportMark, solutions, solutionsMark, 0), ResumeResult::Resumed);
    EXPECT_EQ(writer.SolutionsLength(), solutionsMark.length);
}

// A checkpoint rewritten by someone else, its check value made right again, may claim fewer
// or more solutions than its files hold at its marks: it is refused, and nothing is cut.
TEST(OutputResume, TheFilesMustHoldTheSolutionsTheCheckpointCounts)
{
    const Puzzle puzzle = test::PolyhexPuzzle(test::Parallelogram(4, 7), { 4 });
    const Prepared prepared = Prepare(puzzle);
    test::TempDir dir;
    const std::string report = dir.File("report");
    const std::string solutions = dir.File("solutions");
    OutputMark reportMark;
    OutputMark solutionsMark;
    {
        SolutionFilesWriter writer(puzzle.field, puzzle.table, 28);
        ASSERT_TRUE(writer.Open(report, solutions, true));
        writer.Header(1000);
        for (std::size_t k = 0; k < 3; ++k)
            writer.Add(&prepared.model.table.records[k], 1);
        reportMark = writer.ReportMark();
        solutionsMark = writer.SolutionsMark();
        writer.Add(&prepared.model.table.records[3], 1);
    }
    const std::string reportBytes = test::ReadFileBytes(report);
    const std::string solutionsBytes = test::ReadFileBytes(solutions);
    struct Claim
    {
        std::uint64_t solutions;
        bool reportOnly;
        std::string failed;
    };
    for (const Claim& c : { Claim { 2, false, report }, Claim { 4, false, report },
             Claim { 2, true, report }, Claim { 0, true, report } }) {
        SolutionFilesWriter writer(puzzle.field, puzzle.table, 28);
        EXPECT_EQ(writer.Resume(report, reportMark, c.reportOnly ? std::string() : solutions,
                      solutionsMark, c.solutions),
            ResumeResult::Mismatch)
            << c.solutions;
        EXPECT_EQ(writer.FailedPath(), c.failed);
        EXPECT_EQ(test::ReadFileBytes(report), reportBytes);
        EXPECT_EQ(test::ReadFileBytes(solutions), solutionsBytes);
    }
    // The report's blocks agree with a solutions file that claims another count.
    SolutionFilesWriter solutionsOnly(puzzle.field, puzzle.table, 28);
    EXPECT_EQ(solutionsOnly.Resume(std::string(), reportMark, solutions, solutionsMark, 2),
        ResumeResult::Mismatch);
    EXPECT_EQ(test::ReadFileBytes(solutions), solutionsBytes);
    SolutionFilesWriter writer(puzzle.field, puzzle.table, 28);
    EXPECT_EQ(
        writer.Resume(report, reportMark, solutions, solutionsMark, 3), ResumeResult::Resumed);
}

// --- The plan cut finer, and the parallel search's item ends ---------------------------------

struct Collected final : ParallelConsumer
{
    Solutions solutions;
    std::uint64_t counted = 0;
    std::vector<std::size_t> items;
    std::vector<std::uint64_t> solutionsAtItem;
    SearchCounters spent;

    bool Solution(int d, const std::int32_t* chosen) override
    {
        solutions.emplace_back(chosen, chosen + d);
        return true;
    }
    bool Counted(std::uint64_t count, int) override
    {
        counted += count;
        return true;
    }
    void ItemDone(std::size_t item, const SearchCounters& counters) override
    {
        items.push_back(item);
        solutionsAtItem.push_back(solutions.size() + counted);
        spent.nodes += counters.nodes;
        spent.updates += counters.updates;
    }
};

SearchPlan PlanFor(const Prepared& prepared, std::size_t subtrees)
{
    const auto engine = MakeCoverSubtreeEngine(prepared.model);
    PlanOptions options;
    options.subtrees = subtrees;
    return BuildSearchPlan(prepared.model, prepared.start, *engine, options);
}

Collected SearchItems(const Prepared& prepared, const SearchPlan& plan, ShareRange range,
    int threads, bool countOnly = false)
{
    ParallelOptions options;
    options.threads = threads;
    options.countOnly = countOnly;
    Collected collected;
    EXPECT_EQ(
        RunParallelSearch(prepared.model, prepared.start, plan, range, options, collected).end,
        ParallelEnd::Done);
    return collected;
}

TEST(PlanItems, AFinerCutOfARangeSearchesTheSameSolutionsAtTheSameCost)
{
    std::mt19937 random(11);
    int cut = 0;
    for (int round = 0; round < 60 && cut < 12; ++round) {
        const Puzzle puzzle = test::RandomPuzzle(random, 5);
        const Prepared prepared = Prepare(puzzle);
        const SearchPlan plan = PlanFor(prepared, 6);
        if (plan.items.size() < 3)
            continue;
        const ShareRange range { 1, plan.items.size() - 1 };
        const auto engine = MakeCoverSubtreeEngine(prepared.model);
        PlanOptions finerOptions;
        finerOptions.subtrees = 40;
        const SearchPlan finer
            = RefineSearchPlan(prepared.model, prepared.start, *engine, plan, range, finerOptions);
        ASSERT_TRUE(finer.valid);
        cut += finer.items.size() > range.end - range.first ? 1 : 0;
        const Collected coarse = SearchItems(prepared, plan, range, 3);
        const Collected fine
            = SearchItems(prepared, finer, ShareRange { 0, finer.items.size() }, 3);
        EXPECT_EQ(fine.solutions, coarse.solutions) << puzzle.description;
        EXPECT_EQ(finer.counters.nodes + fine.spent.nodes, coarse.spent.nodes)
            << puzzle.description;
        EXPECT_EQ(finer.counters.updates + fine.spent.updates, coarse.spent.updates);
    }
    EXPECT_GE(cut, 6);
}

TEST(PlanItems, EveryItemEndsInOrderWithTheSolutionsUpToIt)
{
    const Prepared prepared = Prepare(test::PolyhexPuzzle(test::Hexagon(3, 4, 6), { 1, 2, 3 }));
    const SearchPlan plan = PlanFor(prepared, 30);
    ASSERT_GE(plan.items.size(), 30u);
    const ShareRange all { 0, plan.items.size() };
    const Collected whole = SearchItems(prepared, plan, all, 1);
    ASSERT_GT(whole.solutions.size(), 100u);
    for (const int threads : { 1, 4 }) {
        for (const bool countOnly : { false, true }) {
            const Collected run = SearchItems(prepared, plan, all, threads, countOnly);
            ASSERT_EQ(run.items.size(), plan.items.size());
            std::uint64_t before = 0;
            for (std::size_t i = 0; i < plan.items.size(); ++i) {
                EXPECT_EQ(run.items[i], i);
                // The solutions at item i's end are those of items 0 .. i, searched alone.
                before += SearchItems(prepared, plan, ShareRange { i, i + 1 }, 1).solutions.size();
                EXPECT_EQ(run.solutionsAtItem[i], before) << "item " << i;
            }
            EXPECT_EQ(run.spent.nodes, whole.spent.nodes);
            EXPECT_EQ(run.spent.updates, whole.spent.updates);
        }
    }
}

// A search stopped at some moment goes on from the last item that ended before it, into files
// cut back to that point: the files are those of the search without a stop.
TEST(PlanItems, ASearchStoppedAndContinuedFromAnItemWritesTheSameFiles)
{
    const Puzzle puzzle = test::PolyhexPuzzle(test::Hexagon(3, 4, 6), { 1, 2, 3 });
    const Prepared prepared = Prepare(puzzle);
    const SearchPlan plan = PlanFor(prepared, 40);
    const int freeCells = prepared.model.FreeCellCount();
    test::TempDir dir;

    struct Writing final : ParallelConsumer
    {
        const PlacementModel* model = nullptr;
        SolutionFilesWriter* writer = nullptr;
        std::uint64_t stopAfter = 0; // solutions; 0: never
        std::uint64_t delivered = 0;
        std::size_t itemsDone = 0;
        OutputMark reportMark;
        OutputMark solutionsMark;
        std::uint64_t solutionsAtItem = 0;
        bool Solution(int d, const std::int32_t* chosen) override
        {
            std::vector<PlacementRecord> records;
            for (int j = 0; j < d; ++j)
                records.push_back(model->table.records[static_cast<std::size_t>(chosen[j])]);
            writer->Add(records.data(), d);
            return stopAfter == 0 || ++delivered < stopAfter;
        }
        void ItemDone(std::size_t item, const SearchCounters&) override
        {
            itemsDone = item + 1;
            reportMark = writer->ReportMark();
            solutionsMark = writer->SolutionsMark();
            solutionsAtItem = writer->Solutions();
        }
    };
    const auto files = [&](const std::string& name) {
        return std::make_pair(dir.File(name + ".opl"), dir.File(name + ".opb"));
    };

    // Without a stop.
    const auto [report, solutions] = files("whole");
    {
        SolutionFilesWriter writer(puzzle.field, puzzle.table, freeCells);
        ASSERT_TRUE(writer.Open(report, solutions));
        writer.Header(1000);
        Writing consumer;
        consumer.model = &prepared.model;
        consumer.writer = &writer;
        ParallelOptions options;
        options.threads = 3;
        RunParallelSearch(prepared.model, prepared.start, plan, ShareRange { 0, plan.items.size() },
            options, consumer);
        ASSERT_TRUE(writer.Finish(false, 1000, 2000));
    }
    const std::string wholeReport = test::ReadFileBytes(report);
    const std::string wholeSolutions = test::ReadFileBytes(solutions);

    for (const std::uint64_t stopAfter : { 1u, 57u, 300u, 1000u }) {
        const auto [stoppedReport, stoppedSolutions] = files("stopped" + std::to_string(stopAfter));
        OutputMark reportMark;
        OutputMark solutionsMark;
        std::size_t next = 0;
        std::uint64_t solutionsBefore = 0;
        {
            SolutionFilesWriter writer(puzzle.field, puzzle.table, freeCells);
            ASSERT_TRUE(writer.Open(stoppedReport, stoppedSolutions, true));
            writer.Header(1000);
            Writing consumer;
            consumer.model = &prepared.model;
            consumer.writer = &writer;
            consumer.stopAfter = stopAfter;
            consumer.reportMark = writer.ReportMark();
            consumer.solutionsMark = writer.SolutionsMark();
            ParallelOptions options;
            options.threads = 3;
            RunParallelSearch(prepared.model, prepared.start, plan,
                ShareRange { 0, plan.items.size() }, options, consumer);
            // The files run on past the last item's end; the marks are of that end.
            ASSERT_TRUE(writer.Sync());
            reportMark = consumer.reportMark;
            solutionsMark = consumer.solutionsMark;
            next = consumer.itemsDone;
            solutionsBefore = consumer.solutionsAtItem;
        }
        SolutionFilesWriter writer(puzzle.field, puzzle.table, freeCells);
        ASSERT_EQ(writer.Resume(
                      stoppedReport, reportMark, stoppedSolutions, solutionsMark, solutionsBefore),
            ResumeResult::Resumed);
        Writing consumer;
        consumer.model = &prepared.model;
        consumer.writer = &writer;
        ParallelOptions options;
        options.threads = 2;
        RunParallelSearch(prepared.model, prepared.start, plan,
            ShareRange { next, plan.items.size() }, options, consumer);
        ASSERT_TRUE(writer.Finish(false, 1000, 2000));
        EXPECT_EQ(test::ReadFileBytes(stoppedReport), wholeReport) << "stopped after " << stopAfter;
        EXPECT_EQ(test::ReadFileBytes(stoppedSolutions), wholeSolutions);
    }
}

// --- A search paused anywhere and continued from what it hands back --------------------------

// Pauses the search now and then: at the n-th solution delivered, or at the n-th time it is
// asked, n drawn anew for every run, so that runs stop in the middle of subtrees, with
// solutions found ahead of delivery, and before anything was searched.
struct Pausing final : ParallelConsumer
{
    std::mt19937 random { 5 };
    bool byCalls = false;
    Solutions solutions;
    std::uint64_t counted = 0;
    std::uint64_t left = 0;

    void Draw() { left = 1 + random() % (byCalls ? 24 : 400); }
    bool Solution(int d, const std::int32_t* chosen) override
    {
        solutions.emplace_back(chosen, chosen + d);
        left -= !byCalls && left > 0 ? 1 : 0;
        return true;
    }
    bool Counted(std::uint64_t count, int) override
    {
        counted += count;
        left -= !byCalls ? std::min(left, count) : 0;
        return true;
    }
    bool Pause() override
    {
        if (byCalls && left > 0)
            --left;
        return left == 0;
    }
};

struct PauseCase
{
    int threads;
    bool countOnly;
    bool byCalls;
    bool unique;
};

void PrintTo(const PauseCase& c, std::ostream* out)
{
    *out << c.threads << " threads" << (c.countOnly ? ", counting" : "")
         << (c.byCalls ? ", paused by calls" : ", paused by solutions")
         << (c.unique ? ", unique" : "");
}

class PausedSearch : public testing::TestWithParam<PauseCase>
{ };

// However often it is paused, the search continued from its rest delivers the solutions (or the
// count) of the search without a pause, in its order, at the same cost to the node.
TEST_P(PausedSearch, GoesOnFromItsRestIntoTheSameSolutionsAndCounters)
{
    const PauseCase c = GetParam();
    const Puzzle puzzle = test::PolyhexPuzzle(test::Hexagon(3, 4, 6), { 2, 3, 4 });
    Prepared prepared = Prepare(puzzle);
    if (c.unique)
        prepared.start.symmetry = MakeEstimatedSymmetryReduction(prepared.model, prepared.start);
    const SearchPlan plan = PlanFor(prepared, 8);
    ParallelOptions options;
    options.threads = c.threads;
    options.countOnly = c.countOnly;
    Collected whole;
    const ParallelResult plain = RunParallelSearch(
        prepared.model, prepared.start, plan, ShareRange { 0, plan.items.size() }, options, whole);
    ASSERT_EQ(plain.end, ParallelEnd::Done);
    ASSERT_GT(whole.solutions.size() + whole.counted, 50u);

    Pausing pausing;
    pausing.byCalls = c.byCalls;
    SearchPlan work = plan;
    SearchCounters spent;
    int pauses = 0;
    int resumed = 0;
    for (int round = 0; round < 100000; ++round) {
        pausing.Draw();
        const ParallelResult result = RunParallelSearch(prepared.model, prepared.start, work,
            ShareRange { 0, work.items.size() }, options, pausing);
        spent.nodes += result.counters.nodes;
        spent.updates += result.counters.updates;
        if (result.end != ParallelEnd::Paused) {
            EXPECT_EQ(result.end, ParallelEnd::Done);
            break;
        }
        ASSERT_TRUE(result.rest.valid);
        ++pauses;
        for (const PlanItem& item : result.rest.items)
            resumed += item.resume.empty() ? 0 : 1;
        work = result.rest;
    }
    EXPECT_GE(pauses, 5);
    // Whether a pause finds a worker inside a subtree depends on the timing, on one thread too
    // (a loaded machine may let the worker finish its subtree first), so it is reported, not
    // required: the runs killed again and again end to end go on from positions every time.
    RecordProperty("resumedRuns", resumed);
    EXPECT_EQ(pausing.solutions, whole.solutions);
    EXPECT_EQ(pausing.counted, whole.counted);
    EXPECT_EQ(spent.nodes, plain.counters.nodes);
    EXPECT_EQ(spent.updates, plain.counters.updates);
}

INSTANTIATE_TEST_SUITE_P(Runs, PausedSearch,
    testing::Values(PauseCase { 1, false, false, false }, PauseCase { 1, false, true, false },
        PauseCase { 4, false, false, false }, PauseCase { 4, false, true, false },
        PauseCase { 3, true, false, false }, PauseCase { 1, true, true, false },
        PauseCase { 2, false, true, true }, PauseCase { 1, false, false, true }));

// A part file continued from a mark is the part file written without a stop.
TEST(PlanItems, APartFileContinuedFromItsMarkIsTheSameFile)
{
    const Puzzle puzzle = test::PolyhexPuzzle(test::Parallelogram(4, 7), { 4 });
    const Prepared prepared = Prepare(puzzle);
    test::TempDir dir;
    PartHeader header;
    header.input = 77;
    header.share = 1;
    header.shares = 2;
    header.first = 0;
    header.end = 5;
    header.total = 9;
    header.startTime = 1000;
    header.endTime = 1000;
    const auto& records = prepared.model.table.records;
    const auto add
        = [&](PartFileWriter& part, std::size_t k) { part.Add(&records[k % records.size()], 1); };
    const int freeCells = prepared.model.FreeCellCount();
    PartFileWriter whole;
    ASSERT_TRUE(whole.Open(dir.File("whole"), header, puzzle.field, puzzle.table, freeCells));
    for (std::size_t k = 0; k < 10; ++k)
        add(whole, k);
    ASSERT_TRUE(whole.Finish(false, 2000));

    OutputMark mark;
    std::uint64_t check = 0;
    PartHeader resumed = header;
    {
        PartFileWriter part;
        ASSERT_TRUE(
            part.Open(dir.File("part"), header, puzzle.field, puzzle.table, freeCells, true));
        for (std::size_t k = 0; k < 6; ++k)
            add(part, k);
        ASSERT_TRUE(part.Sync());
        mark = part.Mark();
        check = part.Check();
        resumed.solutions = part.Solutions();
        for (std::size_t k = 6; k < 8; ++k)
            add(part, k); // beyond the mark: cut off again
    }
    // A count of solutions that the records there do not make is refused.
    for (const std::uint64_t claimed : { resumed.solutions - 1, resumed.solutions + 1 }) {
        const std::string bytes = test::ReadFileBytes(dir.File("part"));
        PartHeader other = resumed;
        other.solutions = claimed;
        PartFileWriter refused;
        EXPECT_EQ(refused.Resume(dir.File("part"), other, mark, check), ResumeResult::Mismatch);
        EXPECT_EQ(test::ReadFileBytes(dir.File("part")), bytes);
    }
    PartFileWriter part;
    ASSERT_EQ(part.Resume(dir.File("part"), resumed, mark, check), ResumeResult::Resumed);
    for (std::size_t k = 6; k < 10; ++k)
        add(part, k);
    ASSERT_TRUE(part.Finish(false, 2000));
    EXPECT_EQ(test::ReadFileBytes(dir.File("part")), test::ReadFileBytes(dir.File("whole")));
}

// --- A memoised count continued ----------------------------------------------------------------

TEST(MemoResume, TakesTheCountedSubproblemsAsTheyAreAndCountsTheRest)
{
    Prepared prepared;
    for (const examples::ExamplePuzzle& example : examples::ExamplePuzzles()) {
        if (example.fieldFile != "trihexes-twice-hexagon3.kvf")
            continue;
        PieceTable table {};
        std::copy(example.pieces.begin(), example.pieces.end(), table.begin());
        prepared.model = BuildPlacementModel(
            PreparePlacementTable(example.field, table, example.field.PieceCount));
        prepared.start = MakeSearchStart(table, example.field.PieceCount);
    }
    ASSERT_GT(prepared.model.PlacementCount(), 0);
    // Counting classes, the subproblems of several problems are numbered through all of them.
    SearchStart unique = prepared.start;
    unique.symmetry = MakeSymmetryReduction(prepared.model, unique.copies);
    for (const int threads : { 1, 3 }) {
        for (const SearchStart* start : { &prepared.start, &unique }) {
            MemoCountOptions options;
            options.threads = threads;
            const MemoCountResult whole = CountByMemo(prepared.model, *start, options);
            ASSERT_TRUE(whole.complete);
            if (start == &prepared.start) {
                EXPECT_TRUE(whole.count == 672);
            }
            const MemoCountState& all = whole.state;
            ASSERT_GT(all.items, 10u);
            ASSERT_EQ(all.counted.size(), all.items);
            EXPECT_EQ(
                all.itemTarget, std::max<std::size_t>(64, 32 * static_cast<std::size_t>(threads)));
            for (std::size_t k = 1; k < all.counted.size(); ++k)
                EXPECT_LT(all.counted[k - 1].item, all.counted[k].item);

            // Continued from every other subproblem, from the first half, and from none.
            for (const int pattern : { 0, 1, 2 }) {
                MemoCountOptions next;
                next.threads = threads;
                next.items = all.itemTarget;
                next.itemTotal = all.items;
                for (std::size_t k = 0; k < all.counted.size(); ++k) {
                    if ((pattern == 0 && k % 2 == 0)
                        || (pattern == 1 && 2 * k < all.counted.size()))
                        next.counted.push_back(all.counted[k]);
                }
                MemoCountState last;
                next.itemsCounted = [&](const MemoCountState& state) { last = state; };
                const MemoCountResult continued = CountByMemo(prepared.model, *start, next);
                EXPECT_TRUE(continued.complete);
                EXPECT_TRUE(continued.count == whole.count) << CountDecimal(continued.count);
                EXPECT_EQ(continued.state.counted.size(), all.items);
                EXPECT_TRUE(continued.state.counted.back().count == all.counted.back().count);
                if (!last.counted.empty()) {
                    EXPECT_GE(last.counted.size(), next.counted.size());
                }

                // A count taken as it is: one more in a counted subproblem is more in the total.
                if (!next.counted.empty() && start == &prepared.start) {
                    next.counted[0].count += 1;
                    EXPECT_TRUE(CountByMemo(prepared.model, *start, next).count > whole.count);
                }
            }
        }
    }
}

TEST(MemoResume, SubproblemsOfAnotherCountAreAMismatch)
{
    const Puzzle puzzle = test::PolyhexPuzzle(test::Hexagon(3, 4, 6), { 1, 2, 3 });
    const Prepared prepared = Prepare(puzzle);
    const MemoCountResult whole = CountByMemo(prepared.model, prepared.start, {});
    const std::size_t items = whole.items;
    struct Mismatch
    {
        const char* what;
        std::size_t itemTotal;
        std::vector<MemoItemCount> counted;
    };
    const std::vector<Mismatch> cases = {
        { "another number of subproblems", items + 1, {} },
        { "a subproblem beyond them", items, { MemoItemCount { items, 1 } } },
        { "a subproblem twice", items, { MemoItemCount { 1, 1 }, MemoItemCount { 1, 1 } } },
    };
    for (const Mismatch& c : cases) {
        MemoCountOptions options;
        options.itemTotal = c.itemTotal;
        options.counted = c.counted;
        const MemoCountResult result = CountByMemo(prepared.model, prepared.start, options);
        EXPECT_TRUE(result.mismatch) << c.what;
        EXPECT_FALSE(result.complete) << c.what;
        EXPECT_TRUE(result.count == 0) << c.what;
    }
}

} // namespace
} // namespace kv
