// Writing a file whole: the new bytes replace the old file only once all of them are on the
// disk; a disk that fills up on the way leaves the old file exactly as it was.

#include "core/field/file_io.h"
#include "tests/support/hostile_files.h"
#include "tests/support/puzzles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>

namespace kv {
namespace {

void WriteText(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

std::vector<std::string> FilesIn(const std::string& directory)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        names.push_back(entry.path().filename().string());
    return names;
}

TEST(ReplaceFile, WritesTheNewBytesAndKeepsThePermissions)
{
    test::TempDir dir;
    const std::string path = dir.File("veld.kvf");
    WriteText(path, "old contents");
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    std::string error;
    ASSERT_TRUE(ReplaceFile(path, std::string(3488, 'n'), error)) << error;
    EXPECT_EQ(test::ReadFileBytes(path), std::string(3488, 'n'));
    struct stat info
    { };
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string> { "veld.kvf" });
    // A new file is made too.
    ASSERT_TRUE(ReplaceFile(dir.File("nieuw.kvp"), "M1   1 1\n", error)) << error;
    EXPECT_EQ(test::ReadFileBytes(dir.File("nieuw.kvp")), "M1   1 1\n");
}

TEST(ReplaceFile, AFullDiskKeepsTheOldFile)
{
    test::TempDir dir;
    const std::string path = dir.File("veld.kvf");
    const std::string old(3488, 'o');
    WriteText(path, old);
    std::string error;
    bool replaced = true;
    {
        const test::FileSizeLimit full(1024);
        replaced = ReplaceFile(path, std::string(3488, 'n'), error);
    }
    EXPECT_FALSE(replaced);
    EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
    EXPECT_EQ(test::ReadFileBytes(path), old);
    EXPECT_EQ(FilesIn(dir.path()), std::vector<std::string> { "veld.kvf" });
}

TEST(ReplaceFile, AMissingDirectoryFailsWithoutAFile)
{
    test::TempDir dir;
    std::string error;
    EXPECT_FALSE(ReplaceFile(dir.File("weg/veld.kvf"), "x", error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(FilesIn(dir.path()).empty());
}

} // namespace
} // namespace kv
