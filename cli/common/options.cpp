/*
 * Turns a command line into calls of the callbacks that a program registered by name. The
 * registering methods return the table, so they chain, and they store entries of one shape, with
 * or without a value. Parse then walks the arguments once from left to right and runs a callback
 * as soon as its option is met, so those of earlier options have already run when a later one ends
 * the program. The table has to be complete before Parse is called.
 */
#include "options.h"

#include "program.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace kv::cli {

// strtoll alone would accept leading spaces and a sign, so the digit test comes first. A number
// too big for long long sets errno, which is why errno is cleared beforehand. With low 1 and high
// 4096, "4096" is taken and "4097" or "+5" is refused; `out` is untouched on refusal.
bool ParseWholeNumber(const std::string& text, long long low, long long high, long long& out)
{
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    errno = 0;
    char* end = nullptr;
    const long long n = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || n < low || n > high)
        return false;
    out = n;
    return true;
}

OptionTable::OptionTable(std::string help, std::string version)
    : help_(std::move(help))
    , version_(std::move(version))
{ }

OptionTable& OptionTable::Flag(const std::string& name, std::function<void()> set)
{
    options_.push_back(Option { name, false, {}, [set = std::move(set)](const std::string&) {
                                   set();
                                   return true;
                               } });
    return *this;
}

OptionTable& OptionTable::Value(
    const std::string& name, const std::string& needs, std::function<bool(const std::string&)> take)
{
    options_.push_back(Option { name, true, needs, std::move(take) });
    return *this;
}

OptionTable& OptionTable::Number(const std::string& name, long long low, long long high,
    const std::string& needs, std::function<void(long long)> take)
{
    return Value(name, needs, [=, take = std::move(take)](const std::string& text) {
        long long n = 0;
        if (!ParseWholeNumber(text, low, high, n))
            return false;
        take(n);
        return true;
    });
}

const OptionTable::Option* OptionTable::Find(const std::string& name) const
{
    // The first entry of a name wins, so a second registration of it is never reached. The pointer
    // refers into options_ and holds until another option is added.
    for (const Option& option : options_) {
        if (option.name == name)
            return &option;
    }
    return nullptr;
}

std::optional<int> OptionTable::Parse(
    int argc, char** argv, int first, std::vector<std::string>& files) const
{
    std::vector<std::string> arguments;
    for (int i = first; i < argc; ++i)
        arguments.emplace_back(argv[i]);
    return Parse(arguments, files);
}

std::optional<int> OptionTable::Parse(
    const std::vector<std::string>& arguments, std::vector<std::string>& files) const
{
    bool optionsEnded = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& arg = arguments[i];
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            files.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        // --name=value: the name up to the first "=".
        const std::size_t equals = arg.rfind("--", 0) == 0 ? arg.find('=') : std::string::npos;
        // "--threads=4" gives the name "--threads". Without a split, equals is npos and substr
        // takes the whole argument, so "-x=3" stays one name.
        const std::string name = arg.substr(0, equals);
        if (name == "--help" || name == "-h" || name == "--version") {
            if (equals != std::string::npos)
                return UsageError(name + " takes no value");
            if (name == "--version") {
                std::printf("%s\n", version_.c_str());
            } else {
                std::fputs(ProgramUsage(), stdout);
                std::fputs(help_.c_str(), stdout);
            }
            return kExitDone;
        }
        const Option* option = Find(name);
        if (option == nullptr)
            return UsageError("unknown option " + arg);
        if (!option->takesValue) {
            if (equals != std::string::npos)
                return UsageError(name + " takes no value");
            option->take(std::string());
            continue;
        }
        std::string value;
        // "--name=" hands over an empty value and leaves the next argument alone; ++i uses that
        // argument up, so the loop does not read it as an option.
        if (equals != std::string::npos)
            value = arg.substr(equals + 1);
        else if (i + 1 < arguments.size())
            value = arguments[++i];
        else
            return UsageError(name + " " + option->needs);
        if (!option->take(value))
            return UsageError(name + " " + option->needs);
    }
    return std::nullopt;
}

} // namespace kv::cli
