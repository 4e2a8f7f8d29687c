// The distinct rotations of a piece: their number, their order and their points.

#include "core/pieces/piece_record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <utility>
#include <vector>

namespace kv {

// Builds pieces from links, lets GenerateRotations fill in their orientations and compares these
// with points written out by hand or worked out by separate turn, mirror and shift helpers. Points
// are (column, doubled row) pairs whose sum is even for a real hexagon, and y grows downwards.
// Further tests fill rotation slots directly to check the shift to normal position and the search
// for duplicates on their own. The printing overloads stand in the namespace of their types, where
// GoogleTest finds them by argument-dependent lookup.
void PrintTo(const PiecePoint& p, std::ostream* os)
{
    *os << "(" << p.x << ", " << p.y << ")";
}

namespace {

using Points = std::vector<PiecePoint>;

// Each pair is (reference, direction): link j puts hexagon j + 1 next to the hexagon it refers to.
// Direction 0 is the step (0, -2), and the numbers go on clockwise: 1 is (1, -1), 2 is (1, 1), 3
// is (0, 2). An empty list gives a single hexagon. The list must not exceed kMaxLinks, which is
// not checked here.
PieceRecord PieceFromLinks(const std::vector<std::pair<int, int>>& links)
{
    PieceRecord piece;
    piece.cellCount = static_cast<std::int32_t>(links.size()) + 1;
    for (std::size_t j = 0; j < links.size(); ++j) {
        piece.links[j].reference = static_cast<std::uint8_t>(links[j].first);
        piece.links[j].direction = static_cast<std::uint8_t>(links[j].second);
    }
    return piece;
}

// Copies only the first cellCount points, so whatever lies behind them in the slot plays no part
// in a comparison.
Points RotationPoints(const PieceRecord& piece, int r)
{
    const PiecePoint* p = piece.points[r];
    return Points(p, p + piece.cellCount);
}

struct RotationCase
{
    const char* what;
    std::vector<std::pair<int, int>> links;
    std::vector<Points> rotations; // in the order they are kept, points in hexagon order
};

void PrintTo(const RotationCase& c, std::ostream* os)
{
    *os << c.what;
}

class Rotations : public testing::TestWithParam<RotationCase>
{ };

TEST_P(Rotations, KeepsEachDistinctOrientationOnceInCandidateOrder)
{
    const RotationCase& c = GetParam();
    PieceRecord piece = PieceFromLinks(c.links);
    const PieceRecord before = piece;
    const int count = GenerateRotations(piece);
    // Has to be an ASSERT, because the loop below uses r as an index into the expected rotations.
    ASSERT_EQ(count, static_cast<int>(c.rotations.size()));
    for (int r = 0; r < count; ++r) {
        EXPECT_EQ(RotationPoints(piece, r), c.rotations[static_cast<std::size_t>(r)])
            << "rotation " << r;
        EXPECT_EQ(piece.included[r], 1) << "rotation " << r;
    }
    // Runs over all link slots, so a write to one the piece does not use is noticed as well.
    for (int j = 0; j < kMaxLinks; ++j) {
        EXPECT_EQ(piece.links[j].reference, before.links[j].reference);
        EXPECT_EQ(piece.links[j].direction, before.links[j].direction);
    }
}

// Candidates come as a turn followed by its mirror image, and repeats are dropped. For two
// hexagons upwards, the mirror image of the first equals it and is dropped; the next turn gives
// (1, 1), (2, 0) and its mirror (1, 1), (0, 0). Later candidates cover the same cells again, so
// three remain. The ring looks alike after each turn and keeps one.
INSTANTIATE_TEST_SUITE_P(Shapes, Rotations,
    testing::Values(RotationCase { "single hexagon", {}, { { { 0, 0 } } } },
        RotationCase { "two hexagons upwards", { { 0, 0 } },
            { { { 0, 2 }, { 0, 0 } }, { { 1, 1 }, { 2, 0 } }, { { 1, 1 }, { 0, 0 } } } },
        RotationCase { "bar of three upwards", { { 0, 0 }, { 1, 0 } },
            { { { 0, 4 }, { 0, 2 }, { 0, 0 } }, { { 0, 2 }, { 1, 1 }, { 2, 0 } },
                { { 2, 2 }, { 1, 1 }, { 0, 0 } } } },
        RotationCase { "bar of three to the upper right", { { 0, 1 }, { 1, 1 } },
            { { { 0, 2 }, { 1, 1 }, { 2, 0 } }, { { 2, 2 }, { 1, 1 }, { 0, 0 } },
                { { 0, 0 }, { 0, 2 }, { 0, 4 } } } },
        RotationCase { "triangle", { { 0, 0 }, { 0, 1 } },
            { { { 0, 2 }, { 0, 0 }, { 1, 1 } }, { { 2, 2 }, { 2, 0 }, { 1, 1 } } } },
        RotationCase { "ring of six", { { 0, 0 }, { 1, 1 }, { 2, 2 }, { 3, 3 }, { 4, 4 } },
            { { { 1, 3 }, { 1, 1 }, { 2, 0 }, { 3, 1 }, { 3, 3 }, { 2, 4 } } } }));

// The same normal position, written independently of the code under test.
Points Normalised(Points points)
{
    int mx = 100, my = 100;
    for (const PiecePoint& p : points) {
        mx = std::min(mx, p.x);
        my = std::min(my, p.y);
    }
    // The offset must have an even sum, or the points would leave the grid. Minima 0 and -1 become
    // the offset (-1, -1), which leaves the smallest x at 1. The test against 0 also holds for
    // negative odd sums, whose remainder is -1.
    if ((mx + my) % 2 != 0)
        --mx;
    for (PiecePoint& p : points)
        p = { p.x - mx, p.y - my };
    return points;
}

// A 60-degree clockwise turn in (column, doubled row) coordinates: it takes the step of every
// direction d to the step of direction d + 1.
Points Turned(Points points)
{
    // The step (0, -2) becomes (1, -1). Both halvings are exact because x + y is even, and the
    // braces are evaluated in full before p changes, so the old x serves both.
    for (PiecePoint& p : points)
        p = { (p.x - p.y) / 2, (3 * p.x + p.y) / 2 };
    return points;
}

// Negating x keeps the sums even but can make x negative, so the result needs normalising before
// it is compared.
Points Mirrored(Points points)
{
    for (PiecePoint& p : points)
        p.x = -p.x;
    return points;
}

TEST(Rotations, AsymmetricPieceKeepsAllTwelveInCandidateOrder)
{
    PieceRecord piece = PieceFromLinks({ { 0, 0 }, { 1, 0 }, { 2, 1 } });
    ASSERT_EQ(GenerateRotations(piece), 12);
    Points plain = RotationPoints(piece, 0);
    // Up, up, upper right: the smallest y is -5, so x shifts by one to keep sums even.
    EXPECT_EQ(plain, (Points { { 1, 5 }, { 1, 3 }, { 1, 1 }, { 2, 0 } }));
    for (int turn = 0; turn < 6; ++turn) {
        // Even indices hold the turns and odd ones their mirror images, six of each. This works as
        // an index only because no candidate of this shape is dropped.
        EXPECT_EQ(RotationPoints(piece, 2 * turn), Normalised(plain)) << "turn " << turn;
        EXPECT_EQ(RotationPoints(piece, 2 * turn + 1), Normalised(Mirrored(plain)))
            << "turn " << turn;
        // The turned points are not shifted back here; offsets with an even sum stay even when
        // turned, and Normalised removes them.
        plain = Turned(plain);
    }
}

TEST(Rotations, EveryRotationOfEveryTetrahexLiesInNormalPosition)
{
    // A piece with a link in each direction, and one built from the last hexagon backwards.
    for (const auto& links : std::vector<std::vector<std::pair<int, int>>> {
             { { 0, 0 }, { 0, 1 }, { 0, 2 } }, { { 0, 3 }, { 1, 4 }, { 2, 5 } },
             { { 0, 2 }, { 1, 2 }, { 0, 5 } }, { { 0, 1 }, { 1, 3 }, { 2, 1 } } }) {
        PieceRecord piece = PieceFromLinks(links);
        const int count = GenerateRotations(piece);
        ASSERT_GE(count, 1);
        for (int r = 0; r < count; ++r) {
            const Points points = RotationPoints(piece, r);
            // A rotation already in normal position must come out of normalising unchanged.
            EXPECT_EQ(points, Normalised(points));
            for (const PiecePoint& p : points)
                EXPECT_EQ((p.x + p.y) % 2, 0);
            EXPECT_FALSE(IsDuplicateRotation(piece, r));
        }
    }
}

TEST(NormaliseRotation, LowersAnOddMinimumSoEveryPointStaysOnTheGrid)
{
    PieceRecord piece;
    piece.cellCount = 3;
    piece.points[4][0] = { 5, 9 };
    piece.points[4][1] = { 6, 8 }; // min x 5, min y 8: odd sum
    piece.points[4][2] = { 7, 9 };
    // The offset is (4, 8) instead of (5, 8), so (5, 9) becomes (1, 1) and (6, 8) becomes (2, 0).
    NormaliseRotation(piece, 4);
    EXPECT_EQ(RotationPoints(piece, 4), (Points { { 1, 1 }, { 2, 0 }, { 3, 1 } }));

    piece.points[5][0] = { -3, -1 };
    piece.points[5][1] = { -2, -4 };
    piece.points[5][2] = { -1, -1 };
    NormaliseRotation(piece, 5); // min x -3, min y -4: odd sum, x shifted by 4
    EXPECT_EQ(RotationPoints(piece, 5), (Points { { 1, 3 }, { 2, 0 }, { 3, 3 } }));
}

TEST(IsDuplicateRotation, MatchesTheSamePointsInAnyOrderOnlyAgainstEarlierRotations)
{
    PieceRecord piece;
    piece.cellCount = 3;
    const Points a { { 0, 0 }, { 0, 2 }, { 1, 1 } };
    const Points b { { 1, 1 }, { 0, 0 }, { 0, 2 } }; // a reordered
    const Points c { { 0, 0 }, { 0, 2 }, { 0, 4 } };
    // Slot 0 shares two of its three points with the others, so a partial match must not count as
    // a duplicate.
    std::copy(c.begin(), c.end(), piece.points[0]);
    std::copy(a.begin(), a.end(), piece.points[1]);
    std::copy(b.begin(), b.end(), piece.points[2]);
    EXPECT_FALSE(IsDuplicateRotation(piece, 0)); // never for rotation 0
    // Its twin stands in slot 2, which is later; of two equal rotations the first is the one kept.
    EXPECT_FALSE(IsDuplicateRotation(piece, 1));
    EXPECT_TRUE(IsDuplicateRotation(piece, 2));
}

TEST(PieceName, IsTheTwoCharactersAsTheyStand)
{
    PieceRecord piece;
    piece.name[0] = 'L';
    piece.name[1] = '3';
    EXPECT_EQ(PieceName(piece), "L3");
}

} // namespace
} // namespace kv
