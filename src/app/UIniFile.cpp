/*
 * Keeps an INI file as a list of parsed lines so that writing it back reproduces every line it did
 * not touch. The constructor splits the file into lines, classifies each as header, key or other,
 * and tags it with the section it falls under. FindKey scans that list, and the read methods build
 * on it. The write methods replace or insert lines in memory only; nothing reaches disk until
 * UpdateFile, which writes what Text builds from the list.
 */
#include "UIniFile.h"

#include <climits>
#include <cstdio>
#include <stdexcept>

#include "os/UFile.h"
#include "os/UFileSystem.h"
#include "os/USystem.h"

namespace {

// Folds only ASCII A-Z, so any other byte, UTF-8 included, must match exactly; strings of
// different length never match.
bool SameText(const std::string& A, const std::string& B) {
  if (A.size() != B.size()) return false;
  for (size_t I = 0; I < A.size(); ++I) {
    unsigned char X = static_cast<unsigned char>(A[I]), Y = static_cast<unsigned char>(B[I]);
    if (X >= 'A' && X <= 'Z') X = static_cast<unsigned char>(X - 'A' + 'a');
    if (Y >= 'A' && Y <= 'Z') Y = static_cast<unsigned char>(Y - 'A' + 'a');
    if (X != Y) return false;
  }
  return true;
}

// Strips any of the characters in Blanks from both ends; a string made only of them gives "".
std::string Trim(const std::string& S, const char* Blanks) {
  auto B = S.find_first_not_of(Blanks);
  if (B == std::string::npos) return {};
  auto E = S.find_last_not_of(Blanks);
  return S.substr(B, E - B + 1);
}

}  // namespace

bool ParseIniInteger(const std::string& Text, int& Value) {
  std::string S = Trim(Text, " \t");
  if (S.empty()) return false;
  size_t P = 0;
  bool Neg = false;
  // The sign comes before any hex prefix: "-$10" gives -16, while "$-10" fails on the '-'.
  if (S[P] == '-' || S[P] == '+') {
    Neg = S[P] == '-';
    ++P;
  }
  int Base = 10;
  if (P < S.size() && S[P] == '$') {
    Base = 16;
    ++P;
  } else if (P + 1 < S.size() && S[P] == '0' && (S[P + 1] == 'x' || S[P + 1] == 'X')) {
    Base = 16;
    P += 2;
  }
  // A sign or prefix with no digits after it, such as "-", "$" or "0x", is not a number.
  if (P >= S.size()) return false;
  long long Acc = 0;
  for (; P < S.size(); ++P) {
    int D;
    char C = S[P];
    if (C >= '0' && C <= '9') D = C - '0';
    else if (Base == 16 && C >= 'a' && C <= 'f') D = C - 'a' + 10;
    else if (Base == 16 && C >= 'A' && C <= 'F') D = C - 'A' + 10;
    else return false;
    Acc = Acc * Base + D;
    // The limit is one past INT_MAX so that "-2147483648" can still parse; checking after each
    // digit also keeps Acc far from overflowing long long.
    if (Acc > static_cast<long long>(INT_MAX) + 1) return false;
  }
  if (Neg) Acc = -Acc;
  // Settles that extra value by sign: "2147483648" is refused here, while its negative becomes
  // INT_MIN.
  if (Acc < INT_MIN || Acc > INT_MAX) return false;
  Value = static_cast<int>(Acc);
  return true;
}

TIniFile::TIniFile(std::string FileName) : FFileName(std::move(FileName)) {
  std::string All;
  // An unreadable file leaves FLines empty, so every read returns its default and the first write
  // starts a new file.
  if (!os::ReadWholeFile(FFileName, All)) return;
  std::string Section;
  size_t Pos = 0;
  while (Pos < All.size()) {
    size_t End = All.find('\n', Pos);
    std::string Raw = All.substr(Pos, End == std::string::npos ? std::string::npos : End - Pos);
    // A last line without "\n" is still taken, and a trailing "\n" adds no empty line, so Text
    // gives back the same number of lines.
    Pos = End == std::string::npos ? All.size() : End + 1;
    // Drops the CR of a CR LF ending; Raw keeps everything else, blanks included, for rewriting
    // unchanged.
    if (!Raw.empty() && Raw.back() == '\r') Raw.pop_back();
    TLine L;
    L.Raw = Raw;
    std::string T = Trim(Raw, " \t");
    if (!T.empty() && T.front() == '[') {
      auto Close = T.find(']');
      L.Kind = 1;
      // Without "]", the whole rest of the line after "[" becomes the name.
      L.Name = Trim(T.substr(1, Close == std::string::npos ? std::string::npos : Close - 1), " \t");
      // A header carries its own name as Section; lines before any header belong to section "".
      Section = L.Name;
    } else if (!T.empty() && T.front() != ';' && T.front() != '#' && T.find('=') != std::string::npos) {
      auto Eq = Raw.find('=');
      L.Kind = 2;
      L.Name = Trim(Raw.substr(0, Eq), " \t");
      // Only spaces are trimmed from the value, so tabs at its ends survive.
      L.Value = Trim(Raw.substr(Eq + 1), " ");
    }
    L.Section = Section;
    FLines.push_back(std::move(L));
  }
}

// Returns the index of the first key line in file order whose section and name match without
// regard to ASCII case, or -1.
int TIniFile::FindKey(const std::string& Section, const std::string& Key) const {
  for (size_t I = 0; I < FLines.size(); ++I) {
    const TLine& L = FLines[I];
    if (L.Kind == 2 && SameText(L.Section, Section) && SameText(L.Name, Key)) return static_cast<int>(I);
  }
  return -1;
}

bool TIniFile::ValueExists(const std::string& Section, const std::string& Key) const {
  return FindKey(Section, Key) >= 0;
}

std::string TIniFile::ReadString(const std::string& Section, const std::string& Key,
                                 const std::string& Default) const {
  int I = FindKey(Section, Key);
  return I < 0 ? Default : FLines[I].Value;
}

int TIniFile::ReadInteger(const std::string& Section, const std::string& Key, int Default) const {
  int I = FindKey(Section, Key);
  int V;
  // A value that does not parse is treated as a missing key.
  if (I < 0 || !ParseIniInteger(FLines[I].Value, V)) return Default;
  return V;
}

bool TIniFile::ReadBool(const std::string& Section, const std::string& Key, bool Default) const {
  // Default goes in as 1 or 0, so a missing or unparsable value returns Default itself.
  return ReadInteger(Section, Key, Default ? 1 : 0) != 0;
}

void TIniFile::WriteString(const std::string& Section, const std::string& Key, const std::string& Value) {
  // Such a key or value would read back as different lines, so it is refused before anything
  // changes.
  if (Key.find_first_of("=\r\n") != std::string::npos || Value.find_first_of("\r\n") != std::string::npos)
    throw std::invalid_argument("Settings key or value holds a line break or \"=\": " + Key);
  TLine New;
  New.Kind = 2;
  New.Name = Key;
  New.Value = Value;
  New.Section = Section;
  // Raw is rebuilt with no spaces around "=", so a replaced line loses its old spacing and takes
  // the caller's spelling of the key.
  New.Raw = Key + "=" + Value;
  int I = FindKey(Section, Key);
  if (I >= 0) {
    // Keeps the section spelling of the existing line rather than the caller's.
    New.Section = FLines[I].Section;
    FLines[I] = std::move(New);
    return;
  }
  // After the last key (or the header) of the first matching section.
  int Header = -1, Last = -1;
  for (size_t J = 0; J < FLines.size(); ++J) {
    const TLine& L = FLines[J];
    // Only the first header with this name counts, and the scan stops at the next header, so Last
    // ends on that section's final key or on the header itself.
    if (L.Kind == 1 && Header < 0 && SameText(L.Name, Section)) {
      Header = static_cast<int>(J);
      Last = Header;
      New.Section = L.Name;
    } else if (Header >= 0 && L.Kind == 1) {
      break;
    } else if (Header >= 0 && L.Kind == 2) {
      Last = static_cast<int>(J);
    }
  }
  // With no such header, the header and the key go at the very end, using the caller's section
  // spelling.
  if (Header < 0) {
    TLine H;
    H.Kind = 1;
    H.Name = Section;
    H.Section = Section;
    H.Raw = "[" + Section + "]";
    FLines.push_back(std::move(H));
    FLines.push_back(std::move(New));
    return;
  }
  // Lines after the section's last key stay after the new one: for "[A]", "x=1", ";c", "[B]",
  // writing key y in A inserts at index 2, before ";c".
  FLines.insert(FLines.begin() + Last + 1, std::move(New));
}

void TIniFile::WriteInteger(const std::string& Section, const std::string& Key, int Value) {
  WriteString(Section, Key, std::to_string(Value));
}

void TIniFile::WriteBool(const std::string& Section, const std::string& Key, bool Value) {
  WriteString(Section, Key, Value ? "1" : "0");
}

std::string TIniFile::Text() const {
  std::string Out;
  for (const TLine& L : FLines) {
    Out += L.Raw;
    // Every line ends in CR LF, the last one included.
    Out += "\r\n";
  }
  return Out;
}

void TIniFile::UpdateFile() const {
  // Written beside it and renamed over it: a crash or a full disk leaves the
  // old file whole.
  const std::string Tmp = FFileName + ".tmp" + std::to_string(os::CurrentProcessId());
  const std::string Data = Text();
  bool Ok = false;
  {
    // The scope closes Out before the rename, so the renamed file holds all of Data.
    os::TFile Out;
    Ok = Out.Create(Tmp) && Out.Write(Data.data(), Data.size());
  }
  if (Ok) Ok = os::RenameReplacing(Tmp, FFileName);
  if (!Ok) {
    // The error text is read before the temporary file is removed, so the message reports the step
    // that failed.
    const std::string Why = os::LastErrorText();
    os::RemoveFile(Tmp);
    throw std::runtime_error("Cannot write \"" + FFileName + "\": " + Why);
  }
}
