// The host channel's names, its request table and the reading of request
// lines and numbers that the host tool shares with the recorder.
#include <gtest/gtest.h>

#include "UHostProtocol.h"

namespace {

using namespace std::string_literals;

struct TLineCase {
  std::string Line;
  const char* Method;  // null: no request
  std::string FileName;
  uint32_t Flags;
  bool Error;
};

void PrintTo(const TLineCase& C, std::ostream* Os) { *Os << '"' << C.Line << '"'; }

class HostRequestLine : public ::testing::TestWithParam<TLineCase> {};

TEST_P(HostRequestLine, IsReadAsTheRequestWithItsArgument) {
  const TLineCase& C = GetParam();
  const TParsedRequest P = ParseHostRequest(C.Line);
  EXPECT_EQ(P.Request ? std::string(P.Request->Method) : std::string("(none)"), C.Method ? C.Method : "(none)");
  EXPECT_EQ(P.FileName, C.FileName);
  EXPECT_EQ(P.Flags, C.Flags);
  EXPECT_EQ(!P.Error.empty(), C.Error) << P.Error;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, HostRequestLine, ::testing::Values(
  TLineCase{"start /rec/talk.wav",        "Start",   "/rec/talk.wav",        0, false},
  TLineCase{"  start\t /rec/a b  \r",     "Start",   "/rec/a b  ",           0, false},  // the rest of the line, as it is
  TLineCase{"start",                      "Start",   "",                     0, false},  // the date and time
  TLineCase{"0x0401 talk",                "Start",   "talk",                 0, false},
  TLineCase{"$401 talk",                  "Start",   "talk",                 0, false},
  TLineCase{"1025 talk",                  "Start",   "talk",                 0, false},
  TLineCase{"stop",                       "Stop",    "",                     0, false},
  TLineCase{"stop   ",                      "Stop",    "",                     0, false},
  TLineCase{"0x0402",                     "Stop",    "",                     0, false},
  TLineCase{"show",                       "Show",    "",                     0, false},
  TLineCase{"show buttons",               "Show",    "",                     1, false},
  TLineCase{"show 0x3",                   "Show",    "",                     3, false},
  TLineCase{"0x404 1",                    "Show",    "",                     1, false},
  TLineCase{"show 4294967295",            "Show",    "",            0xFFFFFFFF, false},
  TLineCase{"0x040A",                     "Abort",   "",                     0, false},
  TLineCase{"0X40b",                      "Refresh", "",                     0, false},
  TLineCase{"",                           nullptr,   "",                     0, false},
  TLineCase{"   \r",                      nullptr,   "",                     0, false},
  TLineCase{"# a comment",                nullptr,   "",                     0, false},
  TLineCase{"record talk",                nullptr,   "",                     0, true},
  TLineCase{"STOP",                       nullptr,   "",                     0, true},
  TLineCase{"0x0407",                     nullptr,   "",                     0, true},
  TLineCase{"stop now",                   nullptr,   "",                     0, true},
  TLineCase{"show all",                   nullptr,   "",                     0, true},
  TLineCase{"show 4294967296",            nullptr,   "",                     0, true},
  TLineCase{"show -1",                    nullptr,   "",                     0, true},
  // Only text the bus carries whole: UTF-8, without NUL bytes.
  TLineCase{"start /rec/встреча 😀",       "Start",   "/rec/встреча 😀",       0, false},
  TLineCase{"# a comment \xff",            nullptr,   "",                     0, false},
  TLineCase{"start /rec/a\xff" "b",         nullptr,   "",                     0, true},
  TLineCase{"start /rec/a\0b"s,            nullptr,   "",                     0, true},
  TLineCase{"stop \0"s,                    nullptr,   "",                     0, true},
  TLineCase{"start /rec/\xc0\xaf",          nullptr,   "",                     0, true},   // overlong "/"
  TLineCase{"start /rec/\xed\xa0\x80",      nullptr,   "",                     0, true},   // a surrogate
  TLineCase{"start /rec/\xf4\x90\x80\x80",  nullptr,   "",                     0, true},   // above U+10FFFF
  TLineCase{"start /rec/\xe2\x82",          nullptr,   "",                     0, true}    // cut short
));
// clang-format on

struct TVersionCase {
  const char* Version;
  int32_t Number;
};

class HostVersion : public ::testing::TestWithParam<TVersionCase> {};

TEST_P(HostVersion, IsFirstTimesAHundredPlusSecond) {
  EXPECT_EQ(VersionNumber(GetParam().Version), GetParam().Number) << GetParam().Version;
}

INSTANTIATE_TEST_SUITE_P(Table, HostVersion,
                         ::testing::Values(TVersionCase{"2.2.0.19", 202}, TVersionCase{"2.2.0.0", 202},
                                           TVersionCase{"2.2", 202}, TVersionCase{"10.15.3", 1015},
                                           TVersionCase{"3.x.1", 300}, TVersionCase{"a.7", 7},
                                           TVersionCase{"2", 0}, TVersionCase{"", 0}, TVersionCase{".", 0},
                                           TVersionCase{"2. 2", 200}, TVersionCase{"99999999999.1", 1}));

TEST(HostProtocol, BusTextSaysWhereItGoesWrong) {
  std::string Why;
  EXPECT_TRUE(IsBusText("", &Why));
  EXPECT_FALSE(IsBusText("ab\xff", &Why));
  EXPECT_EQ(Why, "not UTF-8 at byte 3");
  EXPECT_FALSE(IsBusText("a\0"s, &Why));
  EXPECT_EQ(Why, "a NUL byte at byte 2");
}

TEST(HostProtocol, NamesBelowAPrefixAndNamesOfAProcess) {
  EXPECT_TRUE(IsHostServiceName("com.brenwick.KeltoVocatra.Host"));
  EXPECT_TRUE(IsHostServiceName("com.brenwick.KeltoVocatra.Host.pid12"));
  EXPECT_FALSE(IsHostServiceName("com.brenwick.KeltoVocatra.Hostile"));
  EXPECT_FALSE(IsHostServiceName("com.brenwick.KeltoVocatra"));
  EXPECT_FALSE(IsHostServiceName(":1.12"));
  EXPECT_TRUE(IsRecorderServiceName("com.brenwick.KeltoVocatra.Recorder.pid7"));
  EXPECT_FALSE(IsRecorderServiceName("com.brenwick.KeltoVocatra.Host.pid7"));
  EXPECT_EQ(ServiceNameFor(RecorderServicePrefix, 4321), "com.brenwick.KeltoVocatra.Recorder.pid4321");
  EXPECT_EQ(ServiceNameFor(HostServicePrefix, 4321, 3), "com.brenwick.KeltoVocatra.Host.pid4321_3");
}

}  // namespace
