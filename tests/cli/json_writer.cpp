// The JSON writer of the programs' summaries: members in the order they are added, strings
// escaped so that any bytes give valid JSON.

#include "cli/common/json_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace {

using kv::cli::JsonObject;
using kv::cli::JsonString;

// One chain adds every kind of member, and the whole text is compared at once, so order, commas
// and quoting are checked together. The unsigned and the negative number both go through Number
// and must keep their values. 0.0625 is exact in binary and halfway between 0.062 and 0.063; the
// expected 0.062 takes the even digit. Digits writes 2^128 - 1 from text, without quotes, since it
// fits no 64-bit integer. Appending an empty object must leave no stray comma.
TEST(JsonObject, WritesTheMembersInTheirOrder)
{
    JsonObject extra;
    extra.Number("symmetries", 12).Bool("countComplete", false);
    JsonObject object;
    object.Number("format", 1)
        .String("result", "Klaar")
        .Number("nodes", std::numeric_limits<std::uint64_t>::max())
        .Number("seconds", std::int64_t { -3 })
        .Fixed("wallSeconds", 0.0625, 3)
        .Digits("solutions", "340282366920938463463374607431768211455")
        .Bool("countOverflow", true)
        .Append(JsonObject())
        .Append(extra);
    EXPECT_EQ(object.Text(),
        "{\"format\":1,\"result\":\"Klaar\",\"nodes\":18446744073709551615,\"seconds\":-3,"
        "\"wallSeconds\":0.062,\"solutions\":340282366920938463463374607431768211455,"
        "\"countOverflow\":true,\"symmetries\":12,\"countComplete\":false}");
}

TEST(JsonObject, AppendedToNothingStandsAlone)
{
    JsonObject empty;
    EXPECT_TRUE(empty.Empty());
    EXPECT_EQ(empty.Text(), "{}");
    JsonObject extra;
    extra.String("method", "memo");
    EXPECT_EQ(JsonObject().Append(extra).Text(), "{\"method\":\"memo\"}");
}

struct StringCase
{
    // A std::string with its own length, because one case is a single zero byte that a C string
    // would end at.
    std::string text;
    // The whole JSON text, with the enclosing quotes.
    std::string json;
};

class JsonStrings : public testing::TestWithParam<StringCase>
{ };

TEST_P(JsonStrings, EscapeWhatJsonNeedsAndKeepUtf8)
{
    EXPECT_EQ(JsonString(GetParam().text), GetParam().json);
}

INSTANTIATE_TEST_SUITE_P(Table, JsonStrings,
    testing::Values(StringCase { "", "\"\"" }, StringCase { "a\"b\\c", "\"a\\\"b\\\\c\"" },
        StringCase { std::string("\n\t\x01\x1f", 4), "\"\\u000a\\u0009\\u0001\\u001f\"" },
        StringCase { std::string("\0", 1), "\"\\u0000\"" }, StringCase { "\x7f", "\"\x7f\"" },
        StringCase {
            "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"" },
        // Bytes that are not well-formed UTF-8: each one by its value.
        StringCase { "a\xe9z", "\"a\\u00e9z\"" }, StringCase { "\xc0\xaf", "\"\\u00c0\\u00af\"" },
        StringCase { "\xed\xa0\x80", "\"\\u00ed\\u00a0\\u0080\"" },
        StringCase { "\xf4\x90\x80\x80", "\"\\u00f4\\u0090\\u0080\\u0080\"" },
        StringCase { "\xe2\x82", "\"\\u00e2\\u0082\"" }, StringCase { "\x80", "\"\\u0080\"" }));

} // namespace
