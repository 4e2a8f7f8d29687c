#pragma once

// The command-line programs' options, read by one table so that every program takes them the
// same way:
//   --name VALUE and --name=VALUE are the same; an option without a value takes no "=VALUE";
//   -h is --help; --help and --version print and end the program (exit status 0);
//   "--" ends the options: every argument after it is a file; so is "-" and any argument that
//   does not start with "-";
//   a value is the next argument whatever it looks like, so a file name may start with "-".
// Every usage error is printed as "program: problem" with the usage lines (UsageError): an
// option the program does not know ("unknown option --x"), a value that is missing, empty or
// not right ("--threads needs a whole number from 1 to 4096"), or a value given to an option
// that takes none ("--quiet takes no value").

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kv::cli {

// A whole number in [low, high] (low >= 0) written in decimal digits only, nothing else: no
// sign, no space. False when `text` is not one.
bool ParseWholeNumber(const std::string& text, long long low, long long high, long long& out);

class OptionTable
{
public:
    // `help` is printed after the usage lines (ProgramUsage) for --help and -h; `version`
    // ("korvalune-solve 1.1.0") for --version.
    OptionTable(std::string help, std::string version);

    // An option without a value.
    OptionTable& Flag(const std::string& name, std::function<void()> set);
    // An option with a value: `take` is false when the value is not right, and then the usage
    // error is "NAME NEEDS" (needs: "needs a file"). An empty value is given to `take` too.
    OptionTable& Value(const std::string& name, const std::string& needs,
        std::function<bool(const std::string&)> take);
    // An option whose value is a whole number from `low` to `high` (ParseWholeNumber).
    OptionTable& Number(const std::string& name, long long low, long long high,
        const std::string& needs, std::function<void(long long)> take);

    // Reads the arguments argv[first] to argv[argc - 1]: the options through the table, the
    // files into `files` in their order. An exit code when the program ends here: --help,
    // --version, or a usage error (printed).
    std::optional<int> Parse(
        int argc, char** argv, int first, std::vector<std::string>& files) const;
    std::optional<int> Parse(
        const std::vector<std::string>& arguments, std::vector<std::string>& files) const;

private:
    struct Option
    {
        std::string name;
        bool takesValue = false;
        std::string needs;
        std::function<bool(const std::string&)> take;
    };
    const Option* Find(const std::string& name) const;

    std::string help_;
    std::string version_;
    std::vector<Option> options_;
};

} // namespace kv::cli
