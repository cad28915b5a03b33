/*
 * Reads the host tool's arguments and the lines of its run mode. ParseHostCommandLine takes the
 * leading options and then a command. It handles run and list itself and passes any other word to
 * RequestFromArgs, which resolves it the way a request line is resolved. THostLineSplitter
 * collects standard-input bytes into LF-ended lines. ServeHostLine parses one such line, hands a
 * request to the caller's Send, and reports the output, the error, the exit code and whether the
 * recorder quits.
 */
#include "UHostCommandLine.h"

#include <charconv>

namespace {

// Accepts only a whole, non-empty decimal text: "12" passes, while "12s", "" and "+3" fail
// (from_chars takes no plus sign), and a value that overflows T fails with an error code.
template <class T>
bool ReadInteger(const std::string& Text, T& Value) {
  const char* End = Text.data() + Text.size();
  auto [Ptr, Ec] = std::from_chars(Text.data(), End, Value, 10);
  return !Text.empty() && Ec == std::errc() && Ptr == End;
}

// A one-shot request: the word (or number) and at most one argument, taken
// as it is.
bool RequestFromArgs(const std::vector<std::string>& Args, TParsedRequest& P, std::string& Error, bool AtomNames) {
  const std::string& Word = Args.front();
  P.Request = FindHostRequestByWord(Word);
  uint32_t Number = 0;
  // A word that matches no request falls back to a number, so "1025" and "0x0401" both find start.
  if (!P.Request && ParseNumber(Word, Number)) P.Request = FindHostRequestByNumber(Number);
  if (!P.Request) {
    Error = "unknown request \"" + Word + "\"";
    return false;
  }
  const THostRequest& R = *P.Request;
  // More than one argument is refused for every request; one argument is allowed only where the
  // request takes one.
  if (Args.size() > 2 || (Args.size() == 2 && R.Argument == THostArgument::None)) {
    Error = std::string(R.Word) + (R.Argument == THostArgument::None ? " takes no argument" : " takes one argument");
    return false;
  }
  if (Args.size() == 2 && R.Argument == THostArgument::FileName) {
    // The argument whole, as long as it reaches the recorder unchanged.
    std::string Why;
    // Unlike on a request line, the file name here is the single argument exactly as given, with
    // no blank trimming, but it must pass the same UTF-8 check and atom-length check.
    if (!IsBusText(Args[1], &Why) || (AtomNames && !FitsAtom(Args[1], &Why))) {
      Error = std::string(R.Word) + ": the name is not text the recorder can take whole: " + Why;
      return false;
    }
    P.FileName = Args[1];
  }
  if (Args.size() == 2 && R.Argument == THostArgument::ShowFlags) {
    // The same reading as on a request line.
    const TParsedRequest Line = ParseHostRequest(std::string(R.Word) + " " + Args[1]);
    if (!Line.Request) {
      Error = Line.Error;
      return false;
    }
    P.Flags = Line.Flags;
  }
  return true;
}

}  // namespace

bool ParseHostCommandLine(const std::vector<std::string>& Args, THostCommandLine& Out, std::string& Error,
                          bool AtomNames) {
  // Out is reset first, so fields left from an earlier call never survive a failure part way
  // through.
  Out = THostCommandLine();
  THostOptions& O = Out.Options;
  size_t I = 0;

  // Options before the command.
  for (; I < Args.size() && Args[I].starts_with("--") && Args[I] != "--"; ++I) {
    const std::string& A = Args[I];
    if (A == "--help") {
      Out.Command = THostCommand::Help;
      return true;
    }
    if (A == "--version") {
      Out.Command = THostCommand::Version;
      return true;
    }
    // --help and --version take no value and return before this check; every other option, even an
    // unknown one, uses up the next argument as its value.
    if (I + 1 >= Args.size()) {
      Error = A + " needs a value";
      return false;
    }
    const std::string& V = Args[++I];
    if (A == "--timeout") {
      int S = 0;
      // Accepts 1 to 86400 seconds; the upper bound keeps S * 1000 (at most 86400000) within int.
      if (!ReadInteger(V, S) || S <= 0 || S > 24 * 3600) {
        Error = "--timeout takes a number of seconds, not \"" + V + "\"";
        return false;
      }
      O.TimeoutMs = S * 1000;
    } else if (A == "--pid") {
      long long Pid = 0;
      if (!ReadInteger(V, Pid)) {
        Error = "--pid takes a process id, not \"" + V + "\"";
        return false;
      }
      // Any decimal integer, zero and negatives included, is kept; it is compared with real
      // process ids only when recorders are matched.
      O.Pid = Pid;
    } else if (A == "--title") {
      O.Title = V;
    } else if (A == "--name") {
      O.Name = V;
    } else {
      Error = "unknown option " + A;
      return false;
    }
  }
  // A lone "--" ends the options and is dropped before the command word.
  if (I < Args.size() && Args[I] == "--") ++I;
  if (I >= Args.size()) {
    Error = "no command";
    return false;
  }
  const std::string Command = Args[I++];
  const std::vector<std::string> Rest(Args.begin() + std::ptrdiff_t(I), Args.end());

  // Selecting options only apply to a one-shot request: run starts its own recorder and list shows
  // them all.
  const bool Selects = O.Pid || O.Title || O.Name;
  if ((Command == "run" || Command == "list") && Selects) {
    Error = Command + " takes no --pid, --title or --name";
    return false;
  }
  // Counts the selecting options that were set: "--pid 5 --title x" gives 2 and is refused.
  if (int(O.Pid.has_value()) + int(O.Title.has_value()) + int(O.Name.has_value()) > 1) {
    Error = "choose the recorder with one of --pid, --title and --name";
    return false;
  }

  if (Command == "run") {
    Out.Command = THostCommand::Run;
    size_t J = 0;
    // run has its own options after the command word; only --program is known, and the last one
    // given wins.
    for (; J < Rest.size() && Rest[J].starts_with("--") && Rest[J] != "--"; ++J) {
      if (Rest[J] != "--program") {
        Error = "unknown option " + Rest[J];
        return false;
      }
      if (J + 1 >= Rest.size()) {
        Error = "--program needs a value";
        return false;
      }
      O.Program = Rest[++J];
    }
    if (J < Rest.size() && Rest[J] == "--") ++J;
    // Everything after run's options, or after a "--", goes to the recorder unread, so recorder
    // arguments that start with "--" must follow a "--".
    Out.RecorderArgs.assign(Rest.begin() + std::ptrdiff_t(J), Rest.end());
    if (Out.RecorderArgs.empty()) {
      Error = "run needs the recorder's argument";
      return false;
    }
    return true;
  }
  if (Command == "list") {
    Out.Command = THostCommand::List;
    if (!Rest.empty()) {
      Error = "list takes no argument";
      return false;
    }
    return true;
  }
  Out.Command = THostCommand::Request;
  // The command word and the remaining arguments form one list, which RequestFromArgs reads like
  // the words of a request line.
  std::vector<std::string> Request{Command};
  Request.insert(Request.end(), Rest.begin(), Rest.end());
  return RequestFromArgs(Request, Out.Request, Error, AtomNames);
}

bool THostLineSplitter::Next(std::string& Line) {
  // Only text up to an LF counts as a line; a partial line stays in FPending until more bytes
  // arrive or Rest takes it. A CR before the LF stays in the line, and ParseHostRequest drops it.
  const size_t End = FPending.find('\n');
  if (End == std::string::npos) return false;
  Line = FPending.substr(0, End);
  FPending.erase(0, End + 1);
  return true;
}

std::optional<std::string> THostLineSplitter::Rest() {
  if (FPending.empty()) return std::nullopt;
  std::string Line;
  // Swapping leaves FPending empty, so a second call answers nullopt.
  Line.swap(FPending);
  return Line;
}

THostLineServed ServeHostLine(std::string_view Line, int LineNumber, bool AtomNames, const THostSend& Send) {
  THostLineServed S;
  const TParsedRequest P = ParseHostRequest(Line, AtomNames);
  // No request and no error means a blank or comment line, which prints nothing and does not call
  // Send.
  if (!P.Request && P.Error.empty()) {
    S.Skipped = true;
    return S;
  }
  const std::string Where = "line " + std::to_string(LineNumber) + ": ";
  if (!P.Request) {
    S.Error = Where + P.Error;
    S.Exit = HostExitUsage;
    return S;
  }
  std::string Error;
  const std::optional<std::string> Result = Send(P, Error);
  if (!Result) {
    S.Error = Where + Error;
    S.Exit = HostExitRefused;
    S.SendFailed = true;
    return S;
  }
  S.Output = *Result;
  // 0x0403 is quit's number in the request table; once quit is answered the caller stops sending.
  S.Quit = P.Request->Number == 0x0403;
  return S;
}
