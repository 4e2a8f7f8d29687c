#include "merge.h"

#include "solve_common.h"

#include "core/search/files/part_file.h"
#include "core/search/files/part_merge.h"
#include "core/search/files/search_report.h"
#include "core/search/files/terminal_text.h"

#include <cstdio>
#include <string>
#include <vector>

namespace kv::cli {

int MergeParts(const Arguments& args)
{
    const auto reject = [](const std::string& problem) {
        PrintError(problem);
        return kExitInput;
    };
    // A directory stands for the part files in it.
    std::vector<std::string> parts;
    if (std::string problem; !PartFilesNamedBy(args.positional, parts, problem))
        return reject(problem);
    // With --unique the shares must have kept one solution per class. The merge checks that
    // all shares agree, so the first one speaks for them; a file it cannot read is left to the
    // merge to report.
    if (args.unique && !parts.empty()) {
        PartFileReader first;
        if (first.Open(parts.front()) == MergeStatus::Ok && first.Header().symmetries == 0)
            return reject(parts.front() + " is a share of a search without --unique");
    }
    const MergeResult merged = MergePartFiles(parts, args.outputDir);
    switch (merged.status) {
    case MergeStatus::Ok:
        break;
    case MergeStatus::NoParts:
        return reject("--merge needs the part files");
    case MergeStatus::CannotOpen:
        return reject("cannot read " + merged.file);
    case MergeStatus::NotAPart:
        return reject(merged.file + " is not a part file"
            + (merged.problem.empty() ? std::string() : ": " + merged.problem));
    case MergeStatus::OtherVersion:
        return reject(merged.file + " is a part file of another version of korvalune-solve");
    case MergeStatus::Damaged:
        return reject(merged.file + " is damaged or cut short"
            + (merged.problem.empty() ? std::string() : ": " + merged.problem));
    case MergeStatus::OtherInput:
        return reject(merged.file + " belongs to another search or another split");
    case MergeStatus::MissingShare:
        return reject("share " + std::to_string(merged.share) + " of "
            + std::to_string(merged.shares) + " is missing");
    case MergeStatus::DuplicateShare:
        return reject(
            "share " + std::to_string(merged.share) + " is given twice (" + merged.file + ")");
    case MergeStatus::CannotWrite:
        PrintMessage(FileName(merged.file), kCannotWriteFileText);
        return kExitOutput;
    case MergeStatus::InUse:
        PrintMessage(kCaptionOei, FileInUseText(FileName(merged.file)));
        return kExitOutput;
    }
    const std::string word = merged.interrupted ? kInterruptedWord : kDoneWord;
    if (!args.quiet)
        PrintMessage(word, CountText(merged.solutions));
    JsonObject summary;
    summary.Number("format", kJsonFormat)
        .String("solutionsDecimal", std::to_string(merged.solutions))
        .Number("solutions", merged.solutions)
        .String("result", word)
        .Number("shares", merged.shares)
        .String("reportFile", merged.reportPath)
        .String("solutionsFile", merged.solutionsPath);
    // Shares that kept one solution per class say so, as a single such search does.
    std::string moreText;
    if (merged.symmetries > 0) {
        AppendSymmetries(summary, moreText, merged.symmetries);
    }
    MarkSummaryPrinted();
    if (args.json) {
        std::printf("%s\n", summary.Text().c_str());
    } else {
        std::printf("%s: %llu solutions from %d shares%s\n", EnglishOutcome(word).c_str(),
            static_cast<unsigned long long>(merged.solutions), merged.shares, moreText.c_str());
    }
    return kExitDone;
}

} // namespace kv::cli
