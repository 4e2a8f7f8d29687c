#include "core/search/files/pending_store.h"

#include "core/field/file_io.h"
#include "core/field/little_endian.h"

#include <algorithm>

#include <fcntl.h>
#include <unistd.h>

namespace kv {

namespace {

bool PathFits(const std::vector<std::int32_t>& path, std::int32_t placements, int maxDepth)
{
    if (path.size() > static_cast<std::size_t>(std::max(maxDepth, 0)))
        return false;
    for (const std::int32_t q : path) {
        if (q < 0 || q >= placements)
            return false;
    }
    return true;
}

} // namespace

std::string CheckpointPendingPath(const std::string& checkpoint)
{
    return checkpoint + ".pending";
}

bool PendingStore::Open(const std::string& path)
{
    return file_.Open(path, true);
}

ResumeResult PendingStore::Resume(const std::string& path, const OutputMark& mark)
{
    return file_.Resume(path, mark);
}

bool PendingStore::Keep(SearchPlan& rest, std::vector<CheckpointWork>& work)
{
    work.clear();
    std::string added;
    for (PlanItem& item : rest.items) {
        if (item.solution && item.count == 0 && item.stored == 0) {
            item.stored = 1 + file_.Length() + added.size();
            AppendLittleEndian(added, static_cast<std::int32_t>(item.path.size()));
            for (const std::int32_t q : item.path)
                AppendLittleEndian(added, q);
        }
    }
    if (!added.empty())
        file_.Write(added);
    if (file_.Failed())
        return false;
    std::uint64_t next = 0; // where the last stored entry's run of records ends
    for (const PlanItem& item : rest.items) {
        if (!item.solution) {
            CheckpointWork entry;
            entry.type = WorkType::Subtree;
            entry.prefix = item.path.size();
            entry.estimate = item.estimate;
            entry.path = item.resume.empty() ? item.path : item.resume;
            work.push_back(std::move(entry));
        } else if (item.count > 0) {
            CheckpointWork entry;
            entry.type = WorkType::Counted;
            entry.count = item.count;
            entry.placements = static_cast<std::uint64_t>(item.placements);
            work.push_back(std::move(entry));
        } else {
            const std::uint64_t offset = item.stored - 1;
            if (!work.empty() && work.back().type == WorkType::Stored && next == offset) {
                ++work.back().count;
            } else {
                CheckpointWork entry;
                entry.type = WorkType::Stored;
                entry.offset = offset;
                entry.count = 1;
                work.push_back(std::move(entry));
            }
            next = offset + 4 * (1 + item.path.size());
        }
    }
    return true;
}

bool PendingStore::Sync()
{
    return file_.Sync();
}

OutputMark PendingStore::Mark() const
{
    return file_.Mark();
}

bool PendingStore::Load(const std::string& path, const std::vector<CheckpointWork>& work,
    std::int32_t placements, int maxDepth, SearchPlan& out, std::string& problem)
{
    out = SearchPlan {};
    int fd = -1;
    const auto fail = [&](const char* why) {
        problem = why;
        if (fd >= 0)
            ::close(fd);
        return false;
    };
    for (const CheckpointWork& entry : work) {
        if (entry.type == WorkType::Subtree) {
            if (!PathFits(entry.path, placements, maxDepth))
                return fail("it names a subtree this search does not have");
            PlanItem item;
            item.path.assign(
                entry.path.begin(), entry.path.begin() + static_cast<std::ptrdiff_t>(entry.prefix));
            if (entry.path.size() > entry.prefix)
                item.resume = entry.path;
            item.estimate = entry.estimate;
            out.items.push_back(std::move(item));
        } else if (entry.type == WorkType::Counted) {
            if (entry.placements > static_cast<std::uint64_t>(std::max(maxDepth, 0)))
                return fail("it counts solutions this search does not have");
            PlanItem item;
            item.solution = true;
            item.count = entry.count;
            item.placements = static_cast<std::int32_t>(entry.placements);
            out.items.push_back(std::move(item));
        } else {
            if (fd < 0) {
                fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
                if (fd < 0)
                    return fail("its pending file cannot be read");
            }
            std::uint64_t at = entry.offset;
            for (std::uint64_t k = 0; k < entry.count; ++k) {
                unsigned char word[4];
                if (!ReadAt(fd, at, word, 4))
                    return fail("its pending file is cut short");
                const auto d = static_cast<std::int32_t>(LoadLittleEndian32(word));
                if (d < 0 || d > maxDepth)
                    return fail("its pending file holds a solution this search does not have");
                PlanItem item;
                item.solution = true;
                item.stored = 1 + at;
                std::string bytes(4 * static_cast<std::size_t>(d), '\0');
                if (!ReadAt(fd, at + 4, bytes.data(), bytes.size()))
                    return fail("its pending file is cut short");
                for (std::int32_t j = 0; j < d; ++j)
                    item.path.push_back(static_cast<std::int32_t>(LoadLittleEndian32(
                        reinterpret_cast<const unsigned char*>(bytes.data()) + 4 * j)));
                if (!PathFits(item.path, placements, maxDepth))
                    return fail("its pending file holds a solution this search does not have");
                at += 4 + bytes.size();
                out.items.push_back(std::move(item));
            }
        }
    }
    if (fd >= 0)
        ::close(fd);
    return true;
}

} // namespace kv
