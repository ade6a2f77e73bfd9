/*
 * Checks how database field values become floats, optional numbers and times, and that the field
 * readers let result set errors through. Two case tables supply the float tests: they are compared
 * directly, split again into missing and present numbers, and the text table runs once more under
 * a locale with a decimal comma. Some tests change the process's numeric locale or time zone, so a
 * guard object and a fixture put these settings back for the tests that follow.
 */
#include "db/field_readers.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "db/database_error.h"
#include "db/database_session.h"
#include "db/result_set.h"
#include "fixtures/temporary_folder.h"

namespace qorvin {
namespace {

// The C++ type of the argument decides which kind of field results, which is why the tables spell
// out types such as int16_t{...} or std::u16string.
FieldVariant Field(FieldValue value) {
    return FieldVariant{std::move(value)};
}

// The label in what also serves as a lookup key in the test for missing numbers, so it has to be
// unique across both tables, and renaming one means changing that test too.
struct FloatCase {
    const char* what;
    FieldVariant field;
    float expected;
};

constexpr float kInfinity = std::numeric_limits<float>::infinity();

// Expected values follow one rule: skip leading ASCII whitespace, take the longest prefix that
// forms a number, ignore the rest, and give 0 if there is none. "  -3e2x" loses its blanks, yields
// -3e2 = -300 and stops at x; "0x1Ap1" is 26 * 2 = 52. The text with a zero inside passes its
// length, 3, because the string constructor would otherwise stop at the zero.
std::vector<FloatCase> NumberTextCases() {
    return {
        {"decimal point", Field(std::string("12.5")), 12.5f},
        {"trailing letters", Field(std::string("12.5abc")), 12.5f},
        {"empty", Field(std::string()), 0.0f},
        {"letters only", Field(std::string("abc")), 0.0f},
        {"blanks, sign, exponent", Field(std::string("  -3e2x")), -300.0f},
        {"tab, newline, plus", Field(std::string("\t\n+7.5")), 7.5f},
        {"comma ends the number", Field(std::string("1,5")), 1.0f},
        {"no leading digit", Field(std::string(".5")), 0.5f},
        {"no trailing digit", Field(std::string("5.")), 5.0f},
        {"exponent without digits", Field(std::string("1e")), 1.0f},
        {"sign only", Field(std::string("-")), 0.0f},
        {"two signs", Field(std::string("+-5")), 0.0f},
        {"hexadecimal", Field(std::string("0x1Ap1")), 52.0f},
        {"infinity", Field(std::string("inf")), kInfinity},
        {"beyond double", Field(std::string("-1e400")), -kInfinity},
        {"beyond float", Field(std::string("1e39")), kInfinity},
        {"below double", Field(std::string("1e-400")), 0.0f},
        {"decimal tenth", Field(std::string("0.1")), 0.1f},
        {"zero inside",
         Field(std::string("7\0"
                           "8",
                           3)),
         7.0f},
        {"narrow", Field(NarrowString{"42.5 kg"}), 42.5f},
        {"narrow without number", Field(NarrowString{"x1"}), 0.0f},
        {"wide", Field(std::u16string(u"42.25")), 42.25f},
        {"wide with blanks and exponent", Field(std::u16string(u" -1.5e1")), -15.0f},
        {"wide empty", Field(std::u16string()), 0.0f},
        {"wide ends at non-ASCII", Field(std::u16string(u"12\u00e9")), 12.0f},
        // U+0135 and U+0120 would be '5' and a blank if the high byte were dropped.
        {"wide digit look-alike", Field(std::u16string(u"2\u0135")), 2.0f},
        {"wide blank look-alike", Field(std::u16string(u"\u01205")), 0.0f},
        {"wide no-break space", Field(std::u16string(u"\u00a05")), 0.0f},
    };
}

// Kinds with no numeric meaning give 0, even a binary value whose bytes happen to be the digits
// "12".
std::vector<FloatCase> OtherKindCases() {
    return {
        {"null", Field(std::monostate{}), 0.0f},
        {"true", Field(true), 1.0f},
        {"false", Field(false), 0.0f},
        {"unsigned char", Field(uint8_t{255}), 255.0f},
        {"short", Field(int16_t{-32768}), -32768.0f},
        {"long", Field(int32_t{-123456}), -123456.0f},
        // 2^24 + 1 lies halfway between two floats; the even one wins.
        {"long beyond float digits", Field(int32_t{16777217}), 16777216.0f},
        {"long maximum", Field(int32_t{2147483647}), 2147483648.0f},
        {"single", Field(0.1f), 0.1f},
        {"double tenth", Field(0.1), 0.1f},
        // Three quarters of a float step above 1: rounded up, not cut off.
        {"double rounded up", Field(0x1.0000018p0), 0x1.000002p0f},
        {"double beyond float", Field(1e300), kInfinity},
        {"double below float", Field(-1e-50), 0.0f},
        {"date", Field(DatabaseTimestamp{2024, 1, 15, 10, 0, 0, 0}), 0.0f},
        {"binary", Field(BinaryValue{"12"}), 0.0f},
    };
}

// The comparison is exact, so a result one float step off fails, while -0 and 0 count as equal, as
// for -1e-50. NaN never equals itself and so cannot be a table entry.
void ExpectFloats(const std::vector<FloatCase>& cases) {
    for (const FloatCase& c : cases) {
        EXPECT_EQ(VariantToFloat(c.field), c.expected)
            << c.what << " (kind " << static_cast<int>(c.field.Kind()) << ")";
    }
}

TEST(VariantToFloatTest, ConvertsEachKind) {
    ExpectFloats(OtherKindCases());
}

TEST(VariantToFloatTest, ReadsTheNumberAtTheStartOfTexts) {
    ExpectFloats(NumberTextCases());
}

TEST(VariantToNumberTest, NullAndTextsWithoutANumberAreMissingAndEverythingElseAFloat) {
    const std::set<std::string> missing = {
        "null",
        "empty",
        "letters only",
        "sign only",
        "two signs",
        "wide empty",
        "narrow without number",
        "wide blank look-alike",
        "wide no-break space",
    };
    std::vector<FloatCase> cases = NumberTextCases();
    for (FloatCase& c : OtherKindCases()) {
        cases.push_back(std::move(c));
    }
    std::size_t missed = 0;
    for (const FloatCase& c : cases) {
        // Only null and texts without a number are missing; a date or a binary value still reads
        // as 0.
        if (missing.count(c.what) != 0) {
            EXPECT_EQ(VariantToNumber(c.field), std::nullopt) << c.what;
            ++missed;
        } else {
            EXPECT_EQ(VariantToNumber(c.field), std::optional<float>(c.expected)) << c.what;
        }
    }
    // Catches a label in the set that matches no case, for example after a case was renamed or
    // removed.
    EXPECT_EQ(missed, missing.size());
    EXPECT_EQ(VariantToNumber(Field(std::string("   "))), std::nullopt);
    // A written zero is a number, unlike the blanks above, although VariantToFloat returns 0 for
    // texts without a number as well.
    EXPECT_EQ(VariantToNumber(Field(std::string("0"))), std::optional<float>(0.0f));
}

TEST(VariantToFloatTest, NotANumberStaysOne) {
    EXPECT_TRUE(std::isnan(VariantToFloat(Field(std::string("nan")))));
    EXPECT_TRUE(std::isnan(VariantToFloat(Field(std::numeric_limits<double>::quiet_NaN()))));
}

// Restores the process's numeric locale when it goes.
class NumericLocale {
  public:
    // Passing nullptr only queries the locale. The name is copied because a later setlocale call
    // may overwrite the returned buffer.
    NumericLocale() : saved_(std::setlocale(LC_NUMERIC, nullptr)) {}
    ~NumericLocale() { std::setlocale(LC_NUMERIC, saved_.c_str()); }

    // Switches to the first installed locale whose decimal point is a comma.
    bool UseDecimalComma() {
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "de_DE@euro", "de_AT.UTF-8",
                                 "fr_FR.UTF-8", "fr_FR.utf8", "nl_NL.UTF-8", "ru_RU.UTF-8",
                                 "es_ES.UTF-8", "it_IT.UTF-8", "pt_BR.UTF-8"}) {
            // A locale that is not installed yields null and changes nothing; one that is
            // installed takes effect at once, so its decimal point can be checked.
            if (std::setlocale(LC_NUMERIC, name) != nullptr &&
                std::strcmp(std::localeconv()->decimal_point, ",") == 0) {
                return true;
            }
        }
        // An installed candidate without a comma may still be active here.
        std::setlocale(LC_NUMERIC, saved_.c_str());
        return false;
    }

  private:
    std::string saved_;
};

TEST(VariantToFloatTest, ReadsDecimalPointsWhateverTheProcessLocale) {
    NumericLocale locale;
    if (!locale.UseDecimalComma()) {
        GTEST_SKIP() << "no locale with a decimal comma is installed";
    }
    ExpectFloats(NumberTextCases());
}

class VariantToTimeTest : public ::testing::Test {
  protected:
    // Runs after a skipped or failed test as well, so the zone chosen in a test body does not leak
    // into later ones.
    void TearDown() override { test::UseTimeZone("UTC"); }
};

TEST_F(VariantToTimeTest, OnlyDatesAreTimes) {
    QORVIN_USE_TIME_ZONE_OR_SKIP("Asia/Kolkata");
    // Timestamps are read as local time: 15:30 in Kolkata, at UTC+5:30, is 10:00 UTC, which is
    // 1705312800.
    EXPECT_EQ(VariantToTime(Field(DatabaseTimestamp{2024, 1, 15, 15, 30, 0, 0})), 1705312800);
    // A day past the end of its month rolls over, so 31 April equals 1 May.
    EXPECT_EQ(VariantToTime(Field(DatabaseTimestamp{2024, 4, 31, 0, 0, 0, 0})),
              TimestampToTime(DatabaseTimestamp{2024, 5, 1, 0, 0, 0, 0}));

    // Values that look like a time are refused too, including the very number of seconds expected
    // above.
    const std::pair<const char*, FieldVariant> notTimes[] = {
        {"null", Field(std::monostate{})},
        {"text", Field(std::string("2024-01-15 15:30:00"))},
        {"narrow text", Field(NarrowString{"2024-01-15 15:30:00"})},
        {"wide text", Field(std::u16string(u"2024-01-15 15:30:00"))},
        {"seconds as double", Field(1705312800.0)},
        {"seconds as long", Field(int32_t{1705312800})},
        {"true", Field(true)},
        {"binary", Field(BinaryValue{"2024-01-15"})},
    };
    for (const auto& [what, field] : notTimes) {
        EXPECT_EQ(VariantToTime(field), kNoTime) << what;
    }
}

TEST(FieldReaderTest, PassesOnTheErrorsOfTheResultSet) {
    DatabaseSession session;
    // No query has been run for this result set, so reading column 0 has to throw, and the readers
    // must not turn that into a default value.
    ResultSet result(session);
    const std::pair<const char*, std::function<void()>> readers[] = {
        {"time", [&] { ReadFieldTime(result, 0); }},
        {"float", [&] { ReadFieldFloat(result, 0); }},
        {"number", [&] { ReadFieldNumber(result, 0); }},
        {"text", [&] { ReadFieldText(result, 0); }},
    };
    for (const auto& [what, read] : readers) {
        EXPECT_THROW(read(), DatabaseError) << what;
    }
}

}  // namespace
}  // namespace qorvin
