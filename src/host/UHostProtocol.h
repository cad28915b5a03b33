// The channel between the recorder and its host program: the names both
// sides use (on the D-Bus session bus under Linux, window classes and titles
// under Windows), the eight requests with their message numbers, and the
// reading of one request line of the host tool.
//
// Recorder: owns "com.brenwick.KeltoVocatra.Recorder.pid<PID>" and serves the
// object "/TfrmMain" with the interface "com.brenwick.KeltoVocatra.Recorder"
// (src/app/com.brenwick.KeltoVocatra.Recorder.xml).
// Host: any program that owns "com.brenwick.KeltoVocatra.Host" or a name
// below it ("com.brenwick.KeltoVocatra.Host.<anything>").
//
// Windows: the recorder keeps a top-level window of class "TfrmMain" titled
// "Kelto Vocatra [<first argument>]" that takes the requests as window
// messages, the file names in global atoms; a host is any program with a
// top-level window of class "DezavizazAzezIdiv".
//
// Standard C++ only: the recorder, the host tool and their tests share it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

inline constexpr char RecorderServicePrefix[] = "com.brenwick.KeltoVocatra.Recorder";
inline constexpr char RecorderInterface[] = "com.brenwick.KeltoVocatra.Recorder";
inline constexpr char RecorderObjectPath[] = "/TfrmMain";
inline constexpr char HostServicePrefix[] = "com.brenwick.KeltoVocatra.Host";

inline constexpr char RecorderWindowClass[] = "TfrmMain";
inline constexpr char HostWindowClass[] = "DezavizazAzezIdiv";
// The longest name an atom carries here: the recorder reads the start's atom
// into 255 UTF-16 units, its terminating NUL included.
inline constexpr size_t AtomNameLimit = 254;
// How often a recorder in command-line mode looks for its host.
inline constexpr int HostWatchMs = 10000;

// The recorder's title in command-line mode: "Kelto Vocatra [<Argument>]".
std::string RecorderTitle(std::string_view Argument);

// The length of UTF-8 text in UTF-16 units (a character above U+FFFF counts
// two), as a window or an atom holds it. Text must be UTF-8 (IsBusText).
size_t Utf16Length(std::string_view Utf8);

// UTF-8 text as UTF-16 (text must be UTF-8, IsBusText), and back: a lone
// surrogate, which UTF-8 cannot hold, becomes U+FFFD and Whole turns false.
std::u16string Utf8ToUtf16(std::string_view Utf8);
std::string Utf16ToUtf8(std::u16string_view Utf16, bool* Whole = nullptr);

// Whether an atom carries Name whole (at most AtomNameLimit UTF-16 units).
// If not, Why says so.
bool FitsAtom(std::string_view Name, std::string* Why = nullptr);

// Prefix itself or a name below it ("Prefix.x"); "Prefix2" or "Prefixx" is not.
bool IsNameUnder(std::string_view Name, std::string_view Prefix);
inline bool IsHostServiceName(std::string_view Name) { return IsNameUnder(Name, HostServicePrefix); }
inline bool IsRecorderServiceName(std::string_view Name) { return IsNameUnder(Name, RecorderServicePrefix); }

// "<Prefix>.pid<Pid>", plus "_<Attempt>" from the second attempt on (a name
// already taken on the bus, as by a process of another PID namespace).
std::string ServiceNameFor(std::string_view Prefix, long long Pid, int Attempt = 1);

// What a request carries besides its number.
enum class THostArgument { None, FileName, ShowFlags };
// What a request answers.
enum class THostResult { Zero, ResultName, Version };

struct THostRequest {
  uint32_t Number;      // the window message number of the request (0x0401 ...)
  const char* Message;  // its message name (WM_HOST_START ...)
  const char* Method;   // its D-Bus method ("Start" ...)
  const char* Word;     // its word in the host tool ("start" ...)
  THostArgument Argument;
  THostResult Result;
};

// The eight requests in number order.
std::span<const THostRequest> HostRequests();
const THostRequest* FindHostRequestByNumber(uint32_t Number);
const THostRequest* FindHostRequestByWord(std::string_view Word);

// One request line of the host tool, read: a word or a message number
// ("start", "0x0401", "$0401", "1025"), then its argument. The file name of a
// start is the rest of the line after the blanks that follow the word, kept
// as it is (inner and trailing blanks included); a missing one is empty. The
// show flags are "buttons" (1), a number (decimal or 0x...) or nothing (0).
// A line ending in CR LF loses the CR. A request line must be UTF-8 text
// without NUL bytes: the bus carries nothing else, and a name changed on its
// way (a byte replaced, cut at a NUL) would record into another file. With
// AtomNames (names travel in atoms), a start's name must fit an atom too.
struct TParsedRequest {
  const THostRequest* Request = nullptr;  // null: blank line, comment ("#...") or an error
  std::string FileName;
  uint32_t Flags = 0;
  std::string Error;  // why the line is not a request; empty for blank lines and comments
};
TParsedRequest ParseHostRequest(std::string_view Line, bool AtomNames = false);

// Whether Text is UTF-8 as the bus takes it (no overlong forms, no
// surrogates, nothing above U+10FFFF) and holds no NUL. If not, Why says what
// is wrong where (the first bad byte, counted from 1).
bool IsBusText(std::string_view Text, std::string* Why = nullptr);

// Reads an unsigned number: decimal, or hexadecimal after "0x", "0X" or "$".
bool ParseNumber(std::string_view Text, uint32_t& Value);

// The version number a host is told: a file version "A.B[.C...]" gives
// A * 100 + B, each part read as a decimal integer and 0 when it is not one;
// a version of fewer than two parts gives 0. "2.2.0.19" gives 202.
int32_t VersionNumber(std::string_view FileVersion);
