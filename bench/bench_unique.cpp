// Times a search that keeps one solution per symmetry class against the full search, both on
// one thread and writing the report and solutions files, on the side-4 hexagon with the
// trihexes and tetrahexes (147,480 solutions, 12,290 classes, 12 symmetries), and prints the
// ratio of the times and of the nodes.
//
//   bench_unique [--repeat N]
//
// Each side takes the best of N runs (default 3). Run on request; never part of the suite.

#include "core/search/search_session.h"
#include "examples/example_puzzles.h"
#include "tests/support/puzzles.h"
#include "tests/support/silent_host.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using namespace kv;
using Clock = std::chrono::steady_clock;

struct Timed
{
    double seconds = 0;
    SearchStats stats;
};

Timed Run(const FieldRecord& field, const PieceTable& pieces, bool unique)
{
    test::TempDir directory;
    FieldRecord f = field;
    PieceTable table = pieces;
    SearchSession session;
    session.SetBeepOnSolution(false);
    test::SilentHost host;
    SearchOptions options;
    options.directory = directory.path();
    options.unique = unique;
    const auto t0 = Clock::now();
    session.StartSearch(f, table, host, options);
    Timed out;
    out.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    out.stats = session.Stats();
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    int repeat = 3;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc)
            repeat = std::max(1, std::atoi(argv[++i]));
    }
    const auto puzzles = examples::ExamplePuzzles();
    const auto found
        = std::find_if(puzzles.begin(), puzzles.end(), [](const examples::ExamplePuzzle& p) {
              return p.fieldFile == "trihexes-tetrahexes-hexagon4.kvf";
          });
    if (found == puzzles.end())
        return 1;
    PieceTable table {};
    for (std::size_t p = 0; p < found->pieces.size(); ++p)
        table[p] = found->pieces[p];

    Timed full;
    Timed unique;
    for (int k = 0; k < repeat; ++k) {
        const Timed f = Run(found->field, table, false);
        const Timed u = Run(found->field, table, true);
        if (k == 0 || f.seconds < full.seconds)
            full = f;
        if (k == 0 || u.seconds < unique.seconds)
            unique = u;
    }
    std::printf("%-34s %10s %12s %9s\n", "side-4 hexagon, one thread, files", "solutions", "nodes",
        "seconds");
    std::printf("%-34s %10llu %12llu %9.3f\n", "full search",
        static_cast<unsigned long long>(full.stats.solutions),
        static_cast<unsigned long long>(full.stats.nodes), full.seconds);
    std::printf("%-34s %10llu %12llu %9.3f\n", "one per class (12 symmetries)",
        static_cast<unsigned long long>(unique.stats.solutions),
        static_cast<unsigned long long>(unique.stats.nodes), unique.seconds);
    std::printf("ratio: time %.2fx, nodes %.2fx (target: 0.8 x %d = %.1fx)\n",
        full.seconds / std::max(unique.seconds, 1e-9),
        static_cast<double>(full.stats.nodes)
            / std::max<double>(1.0, static_cast<double>(unique.stats.nodes)),
        unique.stats.symmetries, 0.8 * unique.stats.symmetries);
    return 0;
}
