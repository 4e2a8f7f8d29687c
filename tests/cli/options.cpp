// The option table every command-line program reads its options with: both spellings of a
// value, -h, the end of the options, and the usage error of every kind of mistake, each with
// the program's name and usage lines.

#include "cli/common/options.h"
#include "cli/common/program.h"

#include <gtest/gtest.h>

#include <cctype>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace kv::cli;

// Ends with its own newline: the help and the hint of a usage error follow it directly.
constexpr const char* kUsage = "Usage: prog [options] FILE\n";
constexpr const char* kHelp = "Does things.\n";

// What a table of a flag, a text, a bounded number and a checked value made of the arguments.
struct Parsed
{
    // Empty when the program may go on; otherwise the exit code to end with, for a mistake as well
    // as for help or the version.
    std::optional<int> code;
    std::string out;
    std::string err;
    bool flag = false;
    std::string text;
    // Starts outside the bounds 2 to 40, so a -1 afterwards shows that the number's callback never
    // ran.
    long long number = -1;
    std::string pair;
    std::vector<std::string> files;
};

// Runs one table over the arguments and gathers all it did. The callbacks hold references to the
// local result, so the parsing must finish before this returns. Both streams are captured only
// around Parse, and both captures are ended before any check, so a failing case leaves no capture
// open for the next one.
Parsed ParseWithTable(const std::vector<std::string>& arguments)
{
    SetProgram("prog", kUsage);
    Parsed parsed;
    OptionTable options(kHelp, "prog 1.0");
    options.Flag("--flag", [&] { parsed.flag = true; })
        .Value("--text", "needs a text",
            [&](const std::string& value) {
                parsed.text = value;
                // The callback's result decides whether the value is accepted: false for an empty
                // text makes Parse report "--text needs a text".
                return !value.empty();
            })
        .Number("--number", 2, 40, "needs a whole number from 2 to 40",
            [&](long long n) { parsed.number = n; })
        .Value("--pair", "needs A:B", [&](const std::string& value) {
            // A refused value returns before the assignment, so the pair stays empty.
            if (value.find(':') == std::string::npos)
                return false;
            parsed.pair = value;
            return true;
        });
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    parsed.code = options.Parse(arguments, parsed.files);
    parsed.out = testing::internal::GetCapturedStdout();
    parsed.err = testing::internal::GetCapturedStderr();
    return parsed;
}

// Builds the complete text expected on the error stream: the problem after the program's name, the
// usage lines, then the hint. For "unknown option -flag" it begins "prog: unknown option -flag".
std::string UsageErrorText(const std::string& problem)
{
    return "prog: " + problem + "\n" + kUsage + "Try 'prog --help'.\n";
}

// A test's name from its case's words.
template <class Case> std::string CaseName(const testing::TestParamInfo<Case>& param)
{
    // Test names may hold only letters, digits and underscores and must differ within a suite, so
    // every other character becomes an underscore: "= in the value" gives "__in_the_value". Two
    // cases whose words differ only in punctuation would collide.
    std::string name;
    // The cast matters because isalnum is undefined for negative values other than EOF, which a
    // plain char can hold.
    for (const char* p = param.param.what; *p != '\0'; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
}

struct GoodCase
{
    const char* what;
    std::vector<std::string> arguments;
    bool flag;
    // Compared with a std::string, so the characters count and not the pointer. Cases that give no
    // text expect "".
    const char* text;
    long long number;
    std::vector<std::string> files;
};

class GoodOptions : public testing::TestWithParam<GoodCase>
{ };

// Success means no exit code and silence on both streams, besides the right values. The captured
// error text is shown when a case fails, as it names the refused argument.
TEST_P(GoodOptions, SetTheirValuesAndKeepTheFilesInOrder)
{
    const GoodCase& c = GetParam();
    const Parsed parsed = ParseWithTable(c.arguments);
    EXPECT_FALSE(parsed.code.has_value()) << parsed.err;
    EXPECT_EQ(parsed.err, "");
    EXPECT_EQ(parsed.out, "");
    EXPECT_EQ(parsed.flag, c.flag);
    EXPECT_EQ(parsed.text, c.text);
    EXPECT_EQ(parsed.number, c.number);
    EXPECT_EQ(parsed.files, c.files);
}

// A separate value is taken whatever it looks like, so "--text --flag" sets the text and leaves
// the flag false. A lone "-" counts as a file. The first "--" is dropped and ends the options; the
// later "--" and "-h" are then plain files. Cases without a number expect the initial -1.
INSTANTIATE_TEST_SUITE_P(Table, GoodOptions,
    testing::Values(GoodCase { "nothing", {}, false, "", -1, {} },
        GoodCase {
            "separate values", { "--text", "abc", "--number", "7", "--flag" }, true, "abc", 7, {} },
        GoodCase { "values after =", { "--text=abc", "--number=7" }, false, "abc", 7, {} },
        // Only the first "=" splits: the value keeps the rest.
        GoodCase { "= in the value", { "--text=a=b" }, false, "a=b", -1, {} },
        GoodCase {
            "a value that looks like an option", { "--text", "--flag" }, false, "--flag", -1, {} },
        GoodCase { "the lowest number", { "--number", "2" }, false, "", 2, {} },
        GoodCase { "the highest number", { "--number=40" }, false, "", 40, {} },
        GoodCase { "leading zeros", { "--number", "007" }, false, "", 7, {} },
        GoodCase { "the last one counts", { "--number", "3", "--number", "4" }, false, "", 4, {} },
        GoodCase { "files among options", { "a", "--flag", "b", "-", "c" }, true, "", -1,
            { "a", "b", "-", "c" } },
        GoodCase { "files after --", { "a", "--", "--flag", "-h", "--" }, false, "", -1,
            { "a", "--flag", "-h", "--" } }),
    CaseName<GoodCase>);

struct BadCase
{
    const char* what;
    std::vector<std::string> arguments;
    // The message alone, without the program's name or the usage lines, which UsageErrorText adds.
    const char* problem;
};

class BadOptions : public testing::TestWithParam<BadCase>
{ };

// The problem is checked twice: wrapped in the full text on the error stream, and bare through
// LastError. Standard output must stay empty.
TEST_P(BadOptions, AreUsageErrorsNamingTheProblem)
{
    const BadCase& c = GetParam();
    const Parsed parsed = ParseWithTable(c.arguments);
    EXPECT_EQ(parsed.code, std::optional<int>(kExitUsage));
    EXPECT_EQ(parsed.err, UsageErrorText(c.problem));
    EXPECT_EQ(parsed.out, "");
    EXPECT_EQ(LastError(), c.problem);
}

// A refused value gives the option's name followed by its "needs" text, the same for a missing, an
// empty or an out-of-range one. An unknown option is quoted whole, with any "=1" after it. Names
// must match exactly: "--fla" is not completed to "--flag".
INSTANTIATE_TEST_SUITE_P(Table, BadOptions,
    testing::Values(BadCase { "unknown", { "--frobnicate" }, "unknown option --frobnicate" },
        BadCase { "unknown with a value", { "--frobnicate=1" }, "unknown option --frobnicate=1" },
        BadCase { "unknown short", { "-x.kvf" }, "unknown option -x.kvf" },
        BadCase { "a prefix is no option", { "--fla" }, "unknown option --fla" },
        BadCase { "single dash", { "-flag" }, "unknown option -flag" },
        BadCase { "missing value", { "--text" }, "--text needs a text" },
        BadCase { "missing number", { "--number" }, "--number needs a whole number from 2 to 40" },
        BadCase { "empty value", { "--text=" }, "--text needs a text" },
        BadCase { "empty number", { "--number=" }, "--number needs a whole number from 2 to 40" },
        BadCase {
            "below the bounds", { "--number", "1" }, "--number needs a whole number from 2 to 40" },
        BadCase {
            "past the bounds", { "--number=41" }, "--number needs a whole number from 2 to 40" },
        BadCase { "past 64 bits", { "--number", "99999999999999999999" },
            "--number needs a whole number from 2 to 40" },
        BadCase { "a sign", { "--number", "+5" }, "--number needs a whole number from 2 to 40" },
        BadCase { "a minus", { "--number", "-5" }, "--number needs a whole number from 2 to 40" },
        BadCase { "a space", { "--number", " 5" }, "--number needs a whole number from 2 to 40" },
        BadCase {
            "trailing text", { "--number", "5x" }, "--number needs a whole number from 2 to 40" },
        BadCase { "a value the option refuses", { "--pair", "ab" }, "--pair needs A:B" },
        BadCase { "a value for a flag", { "--flag=yes" }, "--flag takes no value" },
        BadCase { "a value for --help", { "--help=yes" }, "--help takes no value" },
        BadCase { "a value for --version", { "--version=1" }, "--version takes no value" },
        // The first mistake ends the reading: what comes after it is not looked at.
        BadCase { "the first mistake", { "--number", "1", "--frobnicate" },
            "--number needs a whole number from 2 to 40" }),
    CaseName<BadCase>);

// The unknown option after the help would be a usage error if it were read, so exit code kExitDone
// and an empty error stream show that the help ends the reading at once.
TEST(Options, HelpAndItsShortFormPrintTheUsageAndTheHelp)
{
    for (const char* help : { "--help", "-h" }) {
        const Parsed parsed = ParseWithTable({ "--flag", help, "--frobnicate" });
        EXPECT_EQ(parsed.code, std::optional<int>(kExitDone)) << help;
        EXPECT_EQ(parsed.out, std::string(kUsage) + kHelp) << help;
        EXPECT_EQ(parsed.err, "") << help;
    }
}

TEST(Options, VersionPrintsTheVersionLine)
{
    const Parsed parsed = ParseWithTable({ "--version" });
    EXPECT_EQ(parsed.code, std::optional<int>(kExitDone));
    EXPECT_EQ(parsed.out, "prog 1.0\n");
}

// Uses the form of Parse that takes main's own arguments. The count 4 leaves out the closing null
// pointer, and reading starts at index 2, so "prog" and "run" must not turn up among the files.
// The value 9 is also the upper bound, which is included.
TEST(Options, ReadsTheArgumentsAfterTheFirstGiven)
{
    SetProgram("prog", kUsage);
    // Writable arrays, because argv holds pointers to non-const char and a string literal does not
    // convert to one.
    char program[] = "prog";
    char command[] = "run";
    char option[] = "--number=9";
    char file[] = "f";
    char* argv[] = { program, command, option, file, nullptr };
    long long number = 0;
    std::vector<std::string> files;
    OptionTable options(kHelp, "prog 1.0");
    options.Number("--number", 0, 9, "needs a digit", [&](long long n) { number = n; });
    EXPECT_FALSE(options.Parse(4, argv, 2, files).has_value());
    EXPECT_EQ(number, 9);
    EXPECT_EQ(files, std::vector<std::string> { "f" });
}

struct NumberCase
{
    const char* text;
    long long low;
    long long high;
    bool good;
    // Read only when the text is good; the refused rows carry a 0 that is not compared.
    long long value;
};

class WholeNumbers : public testing::TestWithParam<NumberCase>
{ };

// The result is preset to -7, a value no row expects. A refused text must leave it untouched, so a
// caller's default survives a failed parse.
TEST_P(WholeNumbers, AreDecimalDigitsWithinTheBounds)
{
    const NumberCase& c = GetParam();
    long long value = -7;
    EXPECT_EQ(ParseWholeNumber(c.text, c.low, c.high, value), c.good) << c.text;
    EXPECT_EQ(value, c.good ? c.value : -7) << c.text;
}

// The largest long long, 9223372036854775807, used as a bound so that overflow and range checks
// meet at the same number.
constexpr long long kMost = std::numeric_limits<long long>::max();

// Both bounds are included: 4096 passes with a maximum of 4096 and 4097 does not. One more than
// kMost must be refused, not wrapped to a negative number. "-0" fails for its sign although zero
// is in range, and a trailing space, a hex prefix or a decimal point fails too, since the whole
// text must be digits.
INSTANTIATE_TEST_SUITE_P(Table, WholeNumbers,
    testing::Values(NumberCase { "0", 0, 0, true, 0 }, NumberCase { "1", 1, kMost, true, 1 },
        NumberCase { "9223372036854775807", 1, kMost, true, kMost },
        NumberCase { "9223372036854775808", 1, kMost, false, 0 },
        NumberCase { "0", 1, kMost, false, 0 }, NumberCase { "4096", 1, 4096, true, 4096 },
        NumberCase { "4097", 1, 4096, false, 0 }, NumberCase { "", 0, 10, false, 0 },
        NumberCase { "1 ", 0, 10, false, 0 }, NumberCase { "0x1", 0, 10, false, 0 },
        NumberCase { "1.0", 0, 10, false, 0 }, NumberCase { "-0", 0, 10, false, 0 }));

} // namespace
