// korvalune-render: pictures of the solutions of a search, drawn as the window's solutions viewer
// draws them (the same drawing code), without a window: one PNG or SVG file per solution, or a
// PDF sheet of many solutions in a grid.

#include "cli/common/options.h"
#include "cli/common/program.h"
#include "core/field/field_record.h"
#include "core/field/text_format.h"
#include "core/puzzle/puzzle_input.h"
#include "core/search/files/output_file.h"
#include "core/search/files/search_report.h"
#include "core/search/files/solutions_file.h"
#include "core/search/files/terminal_text.h"
#include "core/search/files/work_files.h"
#include "ui/view/solution_drawing.h"
#include "ui/view/solution_export.h"

#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLatin1String>
#include <QMessageLogContext>
#include <QString>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef KV_VERSION
#define KV_VERSION "unknown"
#endif

namespace {

using kv::cli::kExitDone;
using kv::cli::kExitInput;
using kv::cli::kExitOutput;
using kv::cli::ParseWholeNumber;
using kv::cli::PrintError;
using kv::cli::UsageError;

const char* const kUsage
    = "Usage: korvalune-render [options] [--] FIELD.kvf SOLUTIONS.opb [PIECES.kvp]\n"
      "           --format png|svg|pdf --output PATH\n";

const char* const kHelp
    = "Draws solutions of the solutions file as the program's solutions viewer shows them:\n"
      "the pieces in the colours of their colour indexes with their outlines, on the field's\n"
      "background (in black and white: white pieces on white). Without PIECES.kvp the piece\n"
      "file named in the field is read (a relative name is taken from the field file's\n"
      "directory). A text puzzle (korvalune-puzzle --help), known by its content, holds\n"
      "its pieces itself. Solutions are numbered from 1, as the viewer counts them.\n"
      "\n"
      "Options:\n"
      "  --format png|svg|pdf  png, svg: one picture per solution, PATH/solution-N.png or\n"
      "                        .svg, N zero-padded to the digits of the largest number\n"
      "                        drawn, so that the names sort in order (the directory PATH\n"
      "                        is made when it is not there);\n"
      "                        pdf: one document PATH, A4 pages of solutions in a grid,\n"
      "                        each with its number under it\n"
      "  --output PATH         the directory of the pictures, or the PDF file\n"
      "  --solutions RANGE     the solutions to draw, as numbers and ranges separated by\n"
      "                        commas: 1-100,250 or 500- (to the last); default: all\n"
      "  --bw                  black and white, as \"Toon oplossingen zwart-wit\"\n"
      "  --cell-size PX        the side of a hexagon in pixels, 2 to 100 (default 24; an odd\n"
      "                        size is taken one lower, as the window draws only even sizes).\n"
      "                        A picture is the view in which the window draws the field at\n"
      "                        that size; on a PDF sheet its pixels are 1/150 inch\n"
      "  --columns N           pdf: N pictures across the page, scaled to fill its width\n"
      "                        (default: as many as fit at their own size)\n"
      "  -h, --help            show this text\n"
      "  --version             show the version\n"
      "  --                    end of the options: every argument after it is a file\n"
      "\n"
      "A record that is not where the viewer looks for it is left out, and so is a placement\n"
      "that names no loaded piece, no rotation of it or a cell outside the grid; both are\n"
      "reported on stderr.\n"
      "Exit status: 0 pictures written, 1 usage, 2 unreadable input (field, pieces, a missing\n"
      "solutions file, or no solution to draw), 3 an output that cannot be written.\n";

constexpr int kMaxColumns = 64;
constexpr std::int64_t kLastSolution = std::numeric_limits<std::int64_t>::max();
// Solution numbers listed in a note before it says "and more".
constexpr std::size_t kNumbersShown = 10;

struct Range
{
    std::int64_t first = 0; // from 1
    std::int64_t last = 0; // kLastSolution: to the end
};

struct Arguments
{
    std::string field;
    std::string solutions;
    std::string pieces;
    std::string output;
    bool formatGiven = false;
    PictureFormat format = PictureFormat::Png;
    std::vector<Range> ranges; // empty: all
    bool inColour = true;
    int cellSize = kDefaultPictureCellSize;
    int columns = 0;
};

// "1-100,250,500-": numbers and ranges from 1, in any order, overlapping or not. The result is
// sorted and merged.
bool ParseRanges(const std::string& text, std::vector<Range>& ranges)
{
    const long long most = std::numeric_limits<std::int32_t>::max();
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = text.find(',', start);
        const std::string item
            = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const std::size_t dash = item.find('-');
        long long first = 0;
        long long last = 0;
        if (dash == std::string::npos) {
            if (!ParseWholeNumber(item, 1, most, first))
                return false;
            last = first;
        } else {
            if (!ParseWholeNumber(item.substr(0, dash), 1, most, first))
                return false;
            const std::string tail = item.substr(dash + 1);
            if (tail.empty())
                last = kLastSolution;
            else if (!ParseWholeNumber(tail, first, most, last))
                return false;
        }
        ranges.push_back(Range { first, last });
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    std::sort(ranges.begin(), ranges.end(),
        [](const Range& a, const Range& b) { return a.first < b.first; });
    std::vector<Range> merged;
    for (const Range& range : ranges) {
        if (!merged.empty()
            && (merged.back().last == kLastSolution || range.first <= merged.back().last + 1))
            merged.back().last = std::max(merged.back().last, range.last);
        else
            merged.push_back(range);
    }
    ranges = merged;
    return true;
}

// A solutions file that cannot be read as one.
int MissingSolutions(const std::string& path)
{
    PrintError("cannot read the solutions file " + path + ": " + kv::ReadProblem(path));
    return kExitInput;
}

int CannotWrite(const std::string& path, const std::string& reason)
{
    PrintError("cannot write " + path + ": " + reason);
    return kExitOutput;
}

constexpr const char* kNotRegularReason = "it is not a regular file";
constexpr const char* kLinkReason = "it is a symbolic link, which is not followed";

// Why an output may not go to `path` as it stands: a symbolic link is never followed (in a
// directory others may write it could lead anywhere), and what is there must be a regular file
// (a FIFO would wait for a reader for ever). Empty when the name is free or a regular file.
std::string RefusedOutput(const std::string& path)
{
    struct stat info
    { };
    if (::lstat(path.c_str(), &info) != 0)
        return {};
    if (S_ISLNK(info.st_mode))
        return kLinkReason;
    if (!S_ISREG(info.st_mode))
        return kNotRegularReason;
    return {};
}

// Writes `bytes` into a new or emptied regular file at `path`, the name's bytes as they are,
// never through a link and never waiting on a FIFO. Empty when written, else why not; a file
// that could not be written whole is removed.
std::string WritePictureFile(const std::string& path, const QByteArray& bytes)
{
    const int fd = ::open(
        path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        const int why = errno;
        const std::string refused = RefusedOutput(path);
        return !refused.empty() ? refused : std::string(std::strerror(why));
    }
    struct stat info
    { };
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return kNotRegularReason;
    }
    std::string reason;
    if (!kv::WriteAllBytes(fd, bytes.constData(), static_cast<std::size_t>(bytes.size())))
        reason = std::strerror(errno);
    if (::close(fd) != 0 && reason.empty())
        reason = std::strerror(errno);
    if (!reason.empty())
        ::unlink(path.c_str());
    return reason;
}

// Solution numbers gathered for one note on stderr.
class NumberList
{
public:
    void Add(std::int64_t number)
    {
        if (numbers_.size() < kNumbersShown)
            numbers_.push_back(number);
        ++count_;
    }
    std::int64_t Count() const { return count_; }
    std::string Text() const
    {
        std::string text;
        for (const std::int64_t n : numbers_)
            text += (text.empty() ? "" : ", ") + std::to_string(n);
        if (count_ > static_cast<std::int64_t>(numbers_.size()))
            text += ", ...";
        return text;
    }

private:
    std::vector<std::int64_t> numbers_;
    std::int64_t count_ = 0;
};

const char* Plural(std::int64_t n, const char* one, const char* many)
{
    return n == 1 ? one : many;
}

// Draws the chosen solutions. `draw` is given each solution found where the viewer finds it and
// returns false when its output could not be written (and says so).
struct Renderer
{
    const Arguments& args;
    const kv::SolutionsFileScan& scan;
    NumberList notWhereExpected;
    NumberList withoutSomePlacements;
    std::int64_t drawn = 0;

    std::vector<Range> Chosen() const
    {
        return args.ranges.empty() ? std::vector<Range> { Range { 1, kLastSolution } }
                                   : args.ranges;
    }

    // The largest solution number chosen that the file holds (0 for none).
    std::int64_t LargestNumber() const
    {
        std::int64_t largest = 0;
        for (const Range& range : Chosen()) {
            const std::int64_t last = std::min(range.last, scan.solutions);
            if (last >= range.first)
                largest = std::max(largest, last);
        }
        return largest;
    }

    template <class Draw> int Run(Draw&& draw)
    {
        for (const Range& range : Chosen()) {
            const std::int64_t last = std::min(range.last, scan.solutions);
            for (std::int64_t n = range.first; n <= last; ++n) {
                const kv::SolutionRead read
                    = kv::ReadSolutionRecord(args.solutions, n - 1, scan.lastSize);
                if (read.status == kv::SolutionReadStatus::CannotOpen)
                    return MissingSolutions(args.solutions);
                if (read.status != kv::SolutionReadStatus::Ok) {
                    notWhereExpected.Add(n);
                    continue;
                }
                int leftOut = 0;
                if (!draw(n, read.placements, leftOut))
                    return kExitOutput;
                if (leftOut > 0)
                    withoutSomePlacements.Add(n);
                ++drawn;
            }
        }
        return kExitDone;
    }

    void Report() const
    {
        if (notWhereExpected.Count() > 0)
            PrintError(kv::Format("%lld %s left out, no record of %d placements where the viewer "
                                  "reads %s: %s",
                static_cast<long long>(notWhereExpected.Count()),
                Plural(notWhereExpected.Count(), "solution", "solutions"), scan.lastSize,
                Plural(notWhereExpected.Count(), "it", "them"), notWhereExpected.Text().c_str()));
        if (withoutSomePlacements.Count() > 0)
            PrintError(kv::Format("%lld %s drawn without the placements that name no loaded "
                                  "piece, no rotation of it or a cell outside the grid: %s",
                static_cast<long long>(withoutSomePlacements.Count()),
                Plural(withoutSomePlacements.Count(), "solution", "solutions"),
                withoutSomePlacements.Text().c_str()));
    }
};

int RenderPictures(const Arguments& args, const kv::SolutionsFileScan& scan,
    const kv::FieldRecord& field, const kv::PieceTable& pieces)
{
    // The names go to the system as the bytes given, whatever their encoding.
    std::error_code made;
    std::filesystem::create_directories(args.output, made);
    if (made || !std::filesystem::is_directory(args.output, made))
        return CannotWrite(args.output, std::string("cannot make the directory"));
    SolutionPictures pictures(field, pieces, args.inColour);
    const QSize size = SolutionPictureSize(field, args.cellSize);
    Renderer renderer { args, scan, {}, {}, 0 };
    const std::int64_t largest = renderer.LargestNumber();
    const int code = renderer.Run(
        [&](std::int64_t n, const std::vector<kv::PlacementRecord>& placements, int& leftOut) {
            const std::string path = kv::PathInDirectory(
                args.output, SolutionPictureFileName(n, largest, args.format).toStdString());
            QBuffer buffer;
            buffer.open(QIODevice::WriteOnly);
            if (!pictures.Write(
                    buffer, args.format, size, placements, QStringLiteral("Oplossing %1").arg(n))) {
                CannotWrite(path, std::string("the picture cannot be drawn"));
                return false;
            }
            const std::string reason = WritePictureFile(path, buffer.data());
            if (!reason.empty()) {
                CannotWrite(path, reason);
                return false;
            }
            leftOut = pictures.LeftOut();
            return true;
        });
    renderer.Report();
    if (code != kExitDone)
        return code;
    if (renderer.drawn == 0) {
        PrintError("no solution drawn");
        return kExitInput;
    }
    std::printf("%lld %s in %s\n", static_cast<long long>(renderer.drawn),
        Plural(renderer.drawn, "picture", "pictures"), args.output.c_str());
    return kExitDone;
}

// The sheet is written page by page into a temporary file of its own beside PATH (made
// exclusively, so no other user can hold its name), which takes PATH's place only once it is
// whole and on the disk: an older PDF stays as it was until then. A link at PATH is refused.
int RenderSheet(const Arguments& args, const kv::SolutionsFileScan& scan,
    const kv::FieldRecord& field, const kv::PieceTable& pieces)
{
    if (const std::string refused = RefusedOutput(args.output); !refused.empty())
        return CannotWrite(args.output, refused);
    std::string temporary = args.output + ".tmp-XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return CannotWrite(args.output, std::string(std::strerror(errno)));
    QFile file;
    const auto abandon = [&](const std::string& reason) {
        file.close();
        ::close(fd);
        ::unlink(temporary.c_str());
        return CannotWrite(args.output, reason);
    };
    if (!file.open(fd, QIODevice::WriteOnly, QFileDevice::DontCloseHandle))
        return abandon(file.errorString().toLocal8Bit().toStdString());
    SheetOptions options;
    options.cellSize = args.cellSize;
    options.columns = args.columns;
    options.inColour = args.inColour;
    SolutionSheet sheet(file, field, pieces, options, QStringLiteral("Oplossingen"));
    if (!sheet.IsOpen())
        return abandon("cannot start the PDF");
    Renderer renderer { args, scan, {}, {}, 0 };
    const int code = renderer.Run(
        [&](std::int64_t n, const std::vector<kv::PlacementRecord>& placements, int& leftOut) {
            sheet.Add(static_cast<int>(n), placements);
            leftOut = sheet.LeftOut();
            return true;
        });
    renderer.Report();
    if (code != kExitDone || renderer.drawn == 0) {
        sheet.Finish();
        file.close();
        ::close(fd);
        ::unlink(temporary.c_str());
        if (code != kExitDone)
            return code;
        PrintError("no solution drawn");
        return kExitInput;
    }
    const bool finished = sheet.Finish() && file.flush() && file.error() == QFileDevice::NoError;
    if (!finished)
        return abandon(file.error() != QFileDevice::NoError
                ? file.errorString().toLocal8Bit().toStdString()
                : std::string("cannot finish the PDF"));
    file.close();
    // An older file keeps its mode; a new one gets what the umask leaves of 0666.
    struct stat old
    { };
    mode_t mode = 0;
    if (::stat(args.output.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
        mode = old.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    if (::fsync(fd) != 0 || ::fchmod(fd, mode) != 0)
        return abandon(std::strerror(errno));
    if (::close(fd) != 0) {
        const std::string reason = std::strerror(errno);
        ::unlink(temporary.c_str());
        return CannotWrite(args.output, reason);
    }
    if (::rename(temporary.c_str(), args.output.c_str()) != 0) {
        const std::string reason = std::strerror(errno);
        ::unlink(temporary.c_str());
        return CannotWrite(args.output, reason);
    }
    std::printf("%lld %s on %d %s of %d x %d in %s\n", static_cast<long long>(renderer.drawn),
        Plural(renderer.drawn, "solution", "solutions"), sheet.Pages(),
        Plural(sheet.Pages(), "page", "pages"), sheet.Columns(), sheet.Rows(), args.output.c_str());
    return kExitDone;
}

// Qt's own warnings pass on to its handler, except the one about the runtime directory that
// the platform asks for: a program without a window makes no use of it, and a command line
// tool should not report it at every run.
QtMessageHandler gQtHandler = nullptr;

void FilterQtMessages(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtWarningMsg && message.startsWith(QLatin1String("QStandardPaths: ")))
        return;
    if (gQtHandler)
        gQtHandler(type, context, message);
}

// Reads the options and files into `args`. An exit code when the program ends here: --help,
// --version, or a usage error (printed).
std::optional<int> ParseArguments(int argc, char** argv, Arguments& args)
{
    kv::cli::OptionTable options(kHelp, std::string("korvalune-render ") + KV_VERSION);
    options.Flag("--bw", [&] { args.inColour = false; })
        .Value("--format", "needs png, svg or pdf",
            [&](const std::string& format) {
                if (format == "png")
                    args.format = PictureFormat::Png;
                else if (format == "svg")
                    args.format = PictureFormat::Svg;
                else if (format == "pdf")
                    args.format = PictureFormat::Pdf;
                else
                    return false;
                args.formatGiven = true;
                return true;
            })
        .Value("--output", "needs a path",
            [&](const std::string& path) {
                args.output = path;
                return !path.empty();
            })
        .Value("--solutions",
            "needs numbers and ranges from 1 separated by commas, such as 1-100,250 or 500-",
            [&](const std::string& text) {
                args.ranges.clear();
                return ParseRanges(text, args.ranges);
            })
        .Number("--cell-size", kMinPictureCellSize, kMaxPictureCellSize,
            "needs a whole number from " + std::to_string(kMinPictureCellSize) + " to "
                + std::to_string(kMaxPictureCellSize),
            [&](long long n) { args.cellSize = static_cast<int>(n); })
        .Number("--columns", 1, kMaxColumns,
            "needs a whole number from 1 to " + std::to_string(kMaxColumns),
            [&](long long n) { args.columns = static_cast<int>(n); });
    std::vector<std::string> positional;
    if (const std::optional<int> code = options.Parse(argc, argv, 1, positional))
        return code;
    if (positional.size() < 2)
        return UsageError("a field file and a solutions file are needed");
    if (positional.size() > 3)
        return UsageError("too many files given");
    if (!args.formatGiven)
        return UsageError("--format is needed");
    if (args.output.empty())
        return UsageError("--output is needed");
    if (args.columns > 0 && args.format != PictureFormat::Pdf)
        return UsageError("--columns goes with --format pdf only");
    args.field = positional[0];
    args.solutions = positional[1];
    if (positional.size() == 3)
        args.pieces = positional[2];
    return std::nullopt;
}

// The solutions file's records as the viewer finds them, with notes on stderr about bytes and
// chosen numbers the file does not hold. False (said on stderr) when it cannot be read.
bool ScanSolutions(const Arguments& args, kv::SolutionsFileScan& scan)
{
    // Only a regular file: a FIFO would wait for a writer, a directory holds no records.
    std::error_code status;
    const bool regular = std::filesystem::is_regular_file(args.solutions, status);
    scan = regular ? kv::ScanSolutionsFile(args.solutions) : kv::SolutionsFileScan {};
    if (!scan.opened) {
        MissingSolutions(args.solutions);
        return false;
    }
    if (scan.HasTrailingBytes())
        PrintError(kv::Format(
            "%s: the %lld bytes after solution %lld are no whole solution; they are left out",
            args.solutions.c_str(), static_cast<long long>(scan.fileBytes - scan.recordBytes),
            static_cast<long long>(scan.solutions)));
    const bool beyondTheFile = !args.ranges.empty()
        && (args.ranges.back().first > scan.solutions
            || (args.ranges.back().last != kLastSolution
                && args.ranges.back().last > scan.solutions));
    if (beyondTheFile)
        PrintError(kv::Format("%s holds %lld %s; the numbers above are left out",
            args.solutions.c_str(), static_cast<long long>(scan.solutions),
            Plural(scan.solutions, "solution", "solutions")));
    return true;
}

int Run(int argc, char** argv)
{
    Arguments args;
    if (const std::optional<int> code = ParseArguments(argc, argv, args))
        return *code;

    // No window is ever shown: the offscreen platform needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    gQtHandler = qInstallMessageHandler(FilterQtMessages);
    int qtArgc = 1;
    char* qtArgv[] = { argv[0], nullptr };
    QGuiApplication application(qtArgc, qtArgv);

    // The pieces as the viewer has them: read by the window's reader, with its messages.
    kv::PuzzleInput input;
    if (!kv::cli::LoadPuzzleInput(args.field, args.pieces, input))
        return kExitInput;
    const kv::FieldRecord& field = input.field;
    const kv::PieceTable& pieces = input.pieces;
    kv::SolutionsFileScan scan;
    if (!ScanSolutions(args, scan))
        return kExitInput;
    if (args.format == PictureFormat::Pdf)
        return RenderSheet(args, scan, field, pieces);
    return RenderPictures(args, scan, field, pieces);
}

} // namespace

int main(int argc, char** argv)
{
    kv::cli::SetProgram("korvalune-render", kUsage);
    // A file size limit (ulimit -f) makes a write fail, which is reported, instead of ending
    // the program.
    std::signal(SIGXFSZ, SIG_IGN);
    return kv::cli::FinishStandardOutput(Run(argc, argv));
}
