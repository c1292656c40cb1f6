// Version text parsing and ordering.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "image/VersionInfo.h"

namespace nv::tests {
namespace {

using host::image::VersionInfo;

// These tests pin the path from version text to comparison, one function at a time. DashField cuts
// a text at its dashes, ExtractNumber and ParseBuildNumber turn pieces into numbers, and
// MakeVersionRecord fills a whole record from the version and build texts. VersionLessOrEqual then
// orders two such records by their numbers. Text that yields no number counts as 0 and is not an
// error.
TEST(ExtractNumber, FirstDecimalNumber) {
  struct Row {
    const char16_t* text;
    double value;
  };
  // Signs and exponents are no part of the number: "-7" gives 7 and "1e5" gives 1. A second dot
  // ends it, so "2.3.4" gives 2.3, while a dot at either end is allowed, as in "5." and ".5".
  const Row rows[] = {
      {u"3.10", 3.1},  {u"rel01.20b", 1.2}, {u"2.3.4", 2.3}, {u"12a5", 12.0},
      {u"x.y7", 7.0},  {u"5.", 5.0},        {u".5", 0.5},    {u"RC", 0.0},
      {u"", 0.0},      {u".", 0.0},         {u"..5", 0.0},   {u"a.b.c", 0.0},
      {u"-7", 7.0},    {u"00012", 12.0},    {u"1e5", 1.0},   {u" 3.06 ", 3.06},
      {u"v.1", 0.1},   {u"99999999999999999999", 1e20},
  };
  for (const Row& row : rows) {
    // The comparison is exact, so the result must be the very double that the compiler makes of
    // the literal.
    EXPECT_EQ(host::image::ExtractNumber(row.text), row.value)
        << "text: " << std::string(row.text, row.text + std::char_traits<char16_t>::length(row.text));
  }
  // 1 with 400 zeros is above the largest double, about 1.8e308, and becomes infinity. The next
  // line is its counterpart: 1e-401 is below the smallest double and becomes 0.
  EXPECT_EQ(host::image::ExtractNumber(u"1" + std::u16string(400, u'0')), std::numeric_limits<double>::infinity());
  EXPECT_EQ(host::image::ExtractNumber(u"0." + std::u16string(400, u'0') + u"1"), 0.0);
}

TEST(ParseBuildNumber, LastParentheses) {
  struct Row {
    const char16_t* text;
    double value;
  };
  // The number is read behind the last '(' as long as a ')' stands somewhere, even in front of it:
  // ")(3" gives 3, but "(12" gives 0.
  const Row rows[] = {
      {u"Build (125)", 125.0}, {u"(12) x (7", 7.0}, {u"()", 0.0},      {u"no parentheses", 0.0},
      {u"(1)(2)", 2.0},        {u")(3", 3.0},       {u"a)b(", 0.0},    {u"(v1.5b)", 1.5},
      {u"(12", 0.0},           {u"12)", 0.0},       {u"PLT-3.06-AB-2-XY-9-REL (118)", 118.0},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(host::image::ParseBuildNumber(row.text), row.value)
        << "text: " << std::string(row.text, row.text + std::char_traits<char16_t>::length(row.text));
  }
}

TEST(MakeVersionRecord, FieldsFromDashesAndParentheses) {
  struct Row {
    const char* name;
    std::u16string versionText;
    std::u16string buildText;
    double major, minor, revision, build;
    std::u16string tag1, tag2;
  };
  // Counted from 0, field 1 is major, 2 tag1, 3 minor, 4 tag2 and 5 revision, and a field counts
  // only with a dash behind it. So "A-1-B-2-D-3" leaves revision at 0, since nothing follows the
  // 3, and "PLT-3.10-AB" has no tag1.
  const Row rows[] = {
      {"image worked example", u"PLT-3.10-AB-2-XY-7-REL", u"Build (125)", 3.1, 2, 7, 125, u"AB", u"XY"},
      {"device text as both", u"PLT-3.06-AB-2-XY-9-REL (118)", u"PLT-3.06-AB-2-XY-9-REL (118)", 3.06, 2, 9,
       118, u"AB", u"XY"},
      {"two dashes", u"PLT-3.10-AB", u"", 3.1, 0, 0, 0, u"", u""},
      {"one dash", u"PLT-3.10", u"", 0, 0, 0, 0, u"", u""},
      {"five dashes", u"A-1-B-2-D-3", u"", 1, 2, 0, 0, u"B", u"D"},
      {"no dash", u"3.10", u"(4)", 0, 0, 0, 4, u"", u""},
      {"empty", u"", u"", 0, 0, 0, 0, u"", u""},
      {"only dashes", u"-------", u"", 0, 0, 0, 0, u"", u""},
      {"fields beyond six ignored", u"X-1-a-2-c-3-e-9-f-", u"", 1, 2, 3, 0, u"a", u"c"},
      {"tags verbatim", u"P-1- ab -2-Xy_z-3-", u"", 1, 2, 3, 0, u" ab ", u"Xy_z"},
      {"text numbers in fields", u"P-rel01.20b-T-x.y7-U-5.-", u"", 1.2, 7, 5, 0, u"T", u"U"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    VersionInfo record;
    // No row expects -1, so the record returned has to replace this value even where there is no
    // build text.
    record.build = -1;
    record = host::image::MakeVersionRecord(row.versionText, row.buildText);
    EXPECT_EQ(record.major, row.major);
    EXPECT_EQ(record.minor, row.minor);
    EXPECT_EQ(record.revision, row.revision);
    EXPECT_EQ(record.build, row.build);
    EXPECT_EQ(record.tag1, row.tag1);
    EXPECT_EQ(record.tag2, row.tag2);
  }
}

TEST(ParseVersionText, LeavesBuildAndTags) {
  VersionInfo record;
  // In contrast to MakeVersionRecord, ParseVersionText writes into a record that exists already,
  // so these two values must survive it.
  record.build = 9;
  record.tag1 = u"keep";
  // The dash at the end is needed: without it the 3 would not be a field and revision would be 0.
  host::image::ParseVersionText(u"P-1-A-2-B-3-", record);
  EXPECT_EQ(record.major, 1);
  EXPECT_EQ(record.revision, 3);
  EXPECT_EQ(record.build, 9);
  EXPECT_EQ(record.tag1, u"keep");
}

TEST(DashField, ExistsOnlyWithADashBehind) {
  EXPECT_EQ(host::image::DashField(u"a-b-c", 0), u"a");
  EXPECT_EQ(host::image::DashField(u"a-b-c", 1), u"b");
  EXPECT_EQ(host::image::DashField(u"a-b-c", 2), u"");
  // Here field 2 exists but is empty, so the result is the same as for the missing field above.
  EXPECT_EQ(host::image::DashField(u"a-b--", 2), u"");
  EXPECT_EQ(host::image::DashField(u"a-b-c", -1), u"");
}

// Leaves both tags empty; the rows below are decided by the four numbers alone.
VersionInfo Record(double major, double minor, double revision, double build) {
  VersionInfo r;
  r.major = major;
  r.minor = minor;
  r.revision = revision;
  r.build = build;
  return r;
}

TEST(VersionLessOrEqual, OrdersByNumbersThenBuild) {
  struct Row {
    const char* name;
    VersionInfo device, image;
    bool lessOrEqual;
  };
  // Versions compare as decimal numbers and not part by part: 3.10 is 3.1 and so lies below 3.9.
  // The first field that differs decides, which is why 2, 9, 9, 9 is below 3, 0, 0, 0; the build
  // counts only when the other three are equal.
  const Row rows[] = {
      {"device 3.06 below image 3.1", Record(3.06, 2, 9, 118), Record(3.1, 2, 7, 125), true},
      {"same version, same build", Record(3.1, 2, 7, 125), Record(3.1, 2, 7, 125), true},
      {"same numbers, device build higher", Record(3.1, 2, 7, 125), Record(3.1, 2, 7, 124), false},
      {"image 3.9 above device 3.10", Record(3.1, 0, 0, 0), Record(3.9, 0, 0, 0), true},
      {"device 3.9 above image 3.10", Record(3.9, 0, 0, 0), Record(3.1, 0, 0, 0), false},
      {"major decides before minor", Record(2, 9, 9, 9), Record(3, 0, 0, 0), true},
      {"minor decides", Record(1, 3, 0, 0), Record(1, 2, 9, 9), false},
      {"revision decides before build", Record(1, 2, 3, 999), Record(1, 2, 4, 0), true},
      {"revision higher", Record(1, 2, 5, 0), Record(1, 2, 4, 999), false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(host::image::VersionLessOrEqual(row.device, row.image), row.lessOrEqual) << row.name;
  }
}

}  // namespace

}  // namespace nv::tests
