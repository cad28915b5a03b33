// The host channel's names, its request table and the reading of request
// lines and numbers that the host tool shares with the recorder.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "UHostCommandLine.h"
#include "UHostProtocol.h"

namespace {

using namespace std::string_literals;

// One row of the request-line table: the raw line and what ParseHostRequest must return for it. A
// null Method means no request at all, whether the line is blank, a comment or refused. Error
// records only whether some error text is expected, not its wording.
struct TLineCase {
  std::string Line;
  const char* Method;  // null: no request
  std::string FileName;
  uint32_t Flags;
  bool Error;
};

// gtest finds this PrintTo overload through the parameter's type and uses it to label each case.
// Only the line is printed, between quotes. The bytes are written as they are, so a case holding
// NUL or invalid UTF-8 prints those bytes raw.
void PrintTo(const TLineCase& C, std::ostream* Os) { *Os << '"' << C.Line << '"'; }

class HostRequestLine : public ::testing::TestWithParam<TLineCase> {};

TEST_P(HostRequestLine, IsReadAsTheRequestWithItsArgument) {
  const TLineCase& C = GetParam();
  const TParsedRequest P = ParseHostRequest(C.Line);
  // Method names are compared as strings, with "(none)" standing for a null request, so that a
  // mismatch prints both sides readably rather than as two pointers.
  EXPECT_EQ(P.Request ? std::string(P.Request->Method) : std::string("(none)"), C.Method ? C.Method : "(none)");
  EXPECT_EQ(P.FileName, C.FileName);
  EXPECT_EQ(P.Flags, C.Flags);
  // Only the presence of an error is checked here. Streaming P.Error after the check shows the
  // actual wording when the expectation fails.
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
  // The version text given to VersionNumber and the number it must yield.
  const char* Version;
  int32_t Number;
};

class HostVersion : public ::testing::TestWithParam<TVersionCase> {};

TEST_P(HostVersion, IsFirstTimesAHundredPlusSecond) {
  EXPECT_EQ(VersionNumber(GetParam().Version), GetParam().Number) << GetParam().Version;
}

// The edge cases trace how unreadable parts fall to zero. In "3.x.1" the second part gives 0, so
// the result is 300; "a.7" gives 0*100+7 = 7. A string with no dot ("2", "", ".") gives 0. "2. 2"
// gives 200 because of the leading space. "99999999999.1" gives 1, so a first part too large to
// read counts as zero.
INSTANTIATE_TEST_SUITE_P(Table, HostVersion,
                         ::testing::Values(TVersionCase{"2.2.0.19", 202}, TVersionCase{"2.2.0.0", 202},
                                           TVersionCase{"2.2", 202}, TVersionCase{"10.15.3", 1015},
                                           TVersionCase{"3.x.1", 300}, TVersionCase{"a.7", 7},
                                           TVersionCase{"2", 0}, TVersionCase{"", 0}, TVersionCase{".", 0},
                                           TVersionCase{"2. 2", 200}, TVersionCase{"99999999999.1", 1}));

// IsBusText counts bytes from 1: the 0xff in "ab\xff" is the third byte, and the NUL in "a\0" is
// byte 2. The s suffix makes a std::string that keeps the embedded NUL instead of ending at it.
// The same Why is reused and overwritten by each failing call, while the empty string passes.
TEST(HostProtocol, BusTextSaysWhereItGoesWrong) {
  std::string Why;
  EXPECT_TRUE(IsBusText("", &Why));
  EXPECT_FALSE(IsBusText("ab\xff", &Why));
  EXPECT_EQ(Why, "not UTF-8 at byte 3");
  EXPECT_FALSE(IsBusText("a\0"s, &Why));
  EXPECT_EQ(Why, "a NUL byte at byte 2");
}

// A host name must equal the prefix or continue it after a dot. "Hostile" shares the text but
// fails, and a unique bus name such as ":1.12" never matches. ServiceNameFor appends ".pid" and
// the process id, plus "_" and the third argument when one is given: 4321 and 3 give "pid4321_3".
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

// Names travel as UTF-16 in an atom of at most 254 units: a character above
// U+FFFF counts two, and the round trip gives the same bytes back.
TEST(HostProtocol, AtomNamesAreCountedInUtf16UnitsAndPassWhole) {
  // A UTF-8 text and the number of UTF-16 units it must take.
  struct TCase {
    std::string Text;
    size_t Units;
  };
  // The Cyrillic word is 14 bytes but 7 units, and the emoji is 4 bytes but a surrogate pair of 2
  // units. So "a😀б€" counts 1+2+1+1 = 5.
  for (const TCase& C : std::vector<TCase>{{"", 0}, {"talk.wav", 8}, {"встреча", 7}, {"😀", 2}, {"a😀б€", 5}}) {
    EXPECT_EQ(Utf16Length(C.Text), C.Units) << C.Text;
    EXPECT_EQ(Utf8ToUtf16(C.Text).size(), C.Units) << C.Text;
    // Whole starts false, so the check proves that Utf16ToUtf8 sets it true on a clean round trip
    // rather than merely leaving it alone.
    bool Whole = false;
    EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(C.Text), &Whole), C.Text);
    EXPECT_TRUE(Whole);
  }
  // Whole starts true for the converse check: a lone high surrogate must clear it. It becomes
  // U+FFFD (EF BF BD in UTF-8), while its neighbours pass through unchanged.
  bool Whole = true;
  EXPECT_EQ(Utf16ToUtf8(u"a\xD800" u"b", &Whole), "a\xEF\xBF\xBD" "b");  // a lone surrogate
  EXPECT_FALSE(Whole);

  // 254 ASCII bytes are exactly 254 units, the largest name an atom takes.
  const std::string Fits(254, 'n');
  std::string Why;
  EXPECT_TRUE(FitsAtom(Fits));
  // One more Cyrillic letter makes 255 units. Why is kept here because the parse check below
  // expects the same reason text.
  EXPECT_FALSE(FitsAtom(Fits + "ж", &Why));
  EXPECT_EQ(Why, "the name is 255 characters long, an atom carries 254");
  // 253 units plus a two-unit emoji make 255. This name would fit if counted in characters, but it
  // fails in units.
  EXPECT_FALSE(FitsAtom(std::string(253, 'n') + "😀"));
  // RecorderTitle puts the name in square brackets after the fixed window title text.
  EXPECT_EQ(RecorderTitle("встреча"), "Kelto Vocatra [встреча]");

  // Lines read for atoms refuse what an atom cannot carry; for the bus they do not.
  EXPECT_EQ(ParseHostRequest("start " + Fits, true).FileName, Fits);
  // With atom names on, a file name one unit too long refuses the whole line. No request is
  // returned, and the error is FitsAtom's reason behind a fixed prefix.
  const TParsedRequest Long = ParseHostRequest("start " + Fits + "ж", true);
  EXPECT_EQ(Long.Request, nullptr);
  EXPECT_EQ(Long.Error, "the line is not text the recorder can take whole: " + Why);
  // The default parse does not apply the atom limit, so the same 255-unit name comes back
  // unchanged.
  EXPECT_EQ(ParseHostRequest("start " + Fits + "ж").FileName, Fits + "ж");
}

// Arguments for ParseHostCommandLine and the result expected from them. Command and Detail are
// only checked when Error is null, so the error rows fill Command with Help.
struct TCommandLineCase {
  std::vector<std::string> Args;
  bool AtomNames;
  const char* Error;  // null: read
  THostCommand Command;
  std::string Detail;  // the request's word and argument, or the recorder's arguments
};

// Labels a case by its arguments, each one quoted.
void PrintTo(const TCommandLineCase& C, std::ostream* Os) {
  for (const std::string& A : C.Args) *Os << '"' << A << "\" ";
}

class HostCommandLine : public ::testing::TestWithParam<TCommandLineCase> {};

TEST_P(HostCommandLine, IsReadAsTheToolsCommand) {
  const TCommandLineCase& C = GetParam();
  THostCommandLine Out;
  std::string Error;
  // On refusal ParseHostCommandLine returns false and fills Error, and the test then ignores Out.
  const bool Read = ParseHostCommandLine(C.Args, Out, Error, C.AtomNames);
  EXPECT_EQ(Read, C.Error == nullptr) << Error;
  if (!Read) {
    EXPECT_EQ(Error, C.Error);
    return;
  }
  EXPECT_EQ(Out.Command, C.Command);
  std::string Detail;
  // Detail flattens the result into one string. A request gives "word|file|flags", and each
  // recorder argument is followed by a bar. Options are added only when set, with no separator
  // between them. The timeout is shown in milliseconds and only when it differs from the default:
  // "--timeout 7" gives "timeout=7000", so one row reads "program=/x/rectimeout=7000".
  if (Out.Command == THostCommand::Request)
    Detail = std::string(Out.Request.Request->Word) + "|" + Out.Request.FileName + "|" + std::to_string(Out.Request.Flags);
  for (const std::string& A : Out.RecorderArgs) Detail += A + "|";
  if (Out.Options.Program) Detail += "program=" + *Out.Options.Program;
  if (Out.Options.Title) Detail += "title=" + *Out.Options.Title;
  if (Out.Options.Pid) Detail += "pid=" + std::to_string(*Out.Options.Pid);
  if (Out.Options.TimeoutMs != HostDefaultTimeoutSeconds * 1000) Detail += "timeout=" + std::to_string(Out.Options.TimeoutMs);
  EXPECT_EQ(Detail, C.Detail);
}

// One byte over the atom limit. Used twice, to show the same name passes when atom names are off
// and fails when they are on.
const std::string Long255(255, 'n');

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, HostCommandLine, ::testing::Values(
  TCommandLineCase{{"--help"},                                false, nullptr, THostCommand::Help,    ""},
  TCommandLineCase{{"--timeout", "5", "--version"},           false, nullptr, THostCommand::Version, "timeout=5000"},
  TCommandLineCase{{"run", "job"},                            false, nullptr, THostCommand::Run,     "job|"},
  TCommandLineCase{{"--timeout", "7", "run", "--program", "/x/rec", "--", "--a", "b"},
                                                              false, nullptr, THostCommand::Run,     "--a|b|program=/x/rectimeout=7000"},
  TCommandLineCase{{"list"},                                  false, nullptr, THostCommand::List,    ""},
  TCommandLineCase{{"start", "  /r/a b "},                    false, nullptr, THostCommand::Request, "start|  /r/a b |0"},
  TCommandLineCase{{"--pid", "12", "0x0404", "buttons"},      false, nullptr, THostCommand::Request, "show||1pid=12"},
  TCommandLineCase{{"--title", "Kelto Vocatra [a]", "stop"},  false, nullptr, THostCommand::Request, "stop||0title=Kelto Vocatra [a]"},
  TCommandLineCase{{"start", Long255},                        false, nullptr, THostCommand::Request, "start|" + Long255 + "|0"},
  TCommandLineCase{{"start", Long255},                        true,  "start: the name is not text the recorder can take whole: the name is 255 characters long, an atom carries 254", THostCommand::Request, ""},
  TCommandLineCase{{"start", "/r/a\xff"},                     false, "start: the name is not text the recorder can take whole: not UTF-8 at byte 5", THostCommand::Request, ""},
  TCommandLineCase{{},                                        false, "no command",                          THostCommand::Help, ""},
  TCommandLineCase{{"record"},                                false, "unknown request \"record\"",          THostCommand::Help, ""},
  TCommandLineCase{{"stop", "now"},                           false, "stop takes no argument",              THostCommand::Help, ""},
  TCommandLineCase{{"start", "a", "b"},                       false, "start takes one argument",            THostCommand::Help, ""},
  TCommandLineCase{{"show", "all"},                           false, "show: the flags are \"buttons\" or a number, not \"all\"", THostCommand::Help, ""},
  TCommandLineCase{{"--pid", "x", "stop"},                    false, "--pid takes a process id, not \"x\"", THostCommand::Help, ""},
  TCommandLineCase{{"--timeout", "0", "stop"},                false, "--timeout takes a number of seconds, not \"0\"", THostCommand::Help, ""},
  TCommandLineCase{{"--timeout"},                             false, "--timeout needs a value",             THostCommand::Help, ""},
  TCommandLineCase{{"--colour", "red", "stop"},               false, "unknown option --colour",             THostCommand::Help, ""},
  TCommandLineCase{{"run"},                                   false, "run needs the recorder's argument",   THostCommand::Help, ""},
  TCommandLineCase{{"run", "--program"},                      false, "--program needs a value",             THostCommand::Help, ""},
  TCommandLineCase{{"--title", "a", "list"},                  false, "list takes no --pid, --title or --name", THostCommand::Help, ""},
  TCommandLineCase{{"--pid", "1", "--title", "a", "stop"},    false, "choose the recorder with one of --pid, --title and --name", THostCommand::Help, ""},
  TCommandLineCase{{"list", "x"},                             false, "list takes no argument",              THostCommand::Help, ""}
));
// clang-format on

// The lines of "run": cut at LF whatever the reads' sizes, the rest at the
// end of input; each served line answers one output line and sets its exit
// code, a quit ends the reading.
TEST(HostRunLines, AreCutAndServedOneOutputLineEach) {
  // The input is fed in 5-byte slices so that lines straddle reads. Next drains every complete
  // line after each slice.
  THostLineSplitter Splitter;
  std::vector<std::string> Lines;
  // The input has no final newline, so "stop" waits for Rest. Only LF cuts a line, so "bogus\r"
  // keeps its carriage return.
  const std::string Input = "version\n\n# a comment\nbogus\r\nstart /r/a b\nstart /r/gone\nquit\nstop";
  for (size_t I = 0; I < Input.size(); I += 5) {
    Splitter.Append(Input.data() + I, std::min<size_t>(5, Input.size() - I));
    for (std::string L; Splitter.Next(L);) Lines.push_back(L);
  }
  // Rest hands over the unterminated tail once and is empty afterwards, as the next check shows.
  if (const auto Rest = Splitter.Rest()) Lines.push_back(*Rest);
  EXPECT_FALSE(Splitter.Rest());
  ASSERT_EQ(Lines, (std::vector<std::string>{"version", "", "# a comment", "bogus\r", "start /r/a b", "start /r/gone",
                                             "quit", "stop"}));

  std::vector<std::string> Sent;
  // The fake sender records "word|file" and refuses "/r/gone", leaving an error and returning
  // nullopt. It answers "202" to the request numbered 0x0406, which the "version" line sends, and
  // "0" to the others.
  const THostSend Send = [&](const TParsedRequest& P, std::string& Error) -> std::optional<std::string> {
    Sent.push_back(std::string(P.Request->Word) + "|" + P.FileName);
    if (P.FileName == "/r/gone") {
      Error = "start refused: gone";
      return std::nullopt;
    }
    return P.Request->Number == 0x0406 ? "202" : "0";
  };
  // What ServeHostLine must report for each line, in input order.
  struct TExpected {
    bool Skipped;
    std::string Output, Error;
    int Exit;
    bool SendFailed, Quit;
  };
  // The blank and comment lines are skipped without a send. "bogus" fails with the usage exit, and
  // its error is prefixed with its 1-based line number. "/r/gone" gives the refused exit and
  // SendFailed. "quit" is still sent and answered, but it also sets Quit.
  const std::vector<TExpected> Expected{
      {false, "202", "", HostExitOk, false, false},
      {true, "", "", HostExitOk, false, false},
      {true, "", "", HostExitOk, false, false},
      {false, "", "line 4: unknown request \"bogus\"", HostExitUsage, false, false},
      {false, "0", "", HostExitOk, false, false},
      {false, "", "line 6: start refused: gone", HostExitRefused, true, false},
      {false, "0", "", HostExitOk, false, true},
      {false, "0", "", HostExitOk, false, false},
  };
  for (size_t I = 0; I < Lines.size(); ++I) {
    // The 1-based line number is passed in so that errors read "line N: ...". true turns on the
    // atom-name check.
    const THostLineServed S = ServeHostLine(Lines[I], int(I + 1), true, Send);
    const TExpected& E = Expected[I];
    EXPECT_EQ(S.Skipped, E.Skipped) << Lines[I];
    EXPECT_EQ(S.Output, E.Output) << Lines[I];
    EXPECT_EQ(S.Error, E.Error) << Lines[I];
    EXPECT_EQ(S.Exit, E.Exit) << Lines[I];
    EXPECT_EQ(S.SendFailed, E.SendFailed) << Lines[I];
    EXPECT_EQ(S.Quit, E.Quit) << Lines[I];
  }
  // Skipped and unparsable lines never reach Send, so five of the eight lines are sent.
  EXPECT_EQ(Sent, (std::vector<std::string>{"version|", "start|/r/a b", "start|/r/gone", "quit|", "stop|"}));
  // A name an atom cannot carry is not sent.
  EXPECT_EQ(ServeHostLine("start " + std::string(255, 'n'), 9, true, Send).Exit, HostExitUsage);
  EXPECT_EQ(Sent.size(), 5u);
}

}  // namespace
