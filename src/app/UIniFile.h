// A small INI file reader and writer for "Settings.ini".
//
// Why not QSettings: it sorts the keys of a section, escapes tab characters
// (and would turn "CheckedDevices" into "id1\tid2\t" with a literal backslash),
// and quotes values. The file we write must keep the keys in the order the
// program writes them, carry raw tabs and stay readable by hand, so the file
// is kept here as its lines.
//
// Behaviour, as the classic profile-string API has it:
// - section and key names compare without regard to ASCII case; the first
//   matching section and the first matching key in it win;
// - a value is the text after the first "=", with leading and trailing blanks
//   removed (tabs are kept: they are data in "CheckedDevices");
// - writing a key that exists replaces its value in place; a new key is added
//   after the last key of its section; a missing section is added at the end;
// - lines that are not ours (comments, other sections, unknown keys) survive a
//   write unchanged;
// - lines end in CR LF when written; LF alone is accepted when read.
#pragma once

#include <string>
#include <vector>

class TIniFile {
public:
  // Reads FileName when it exists; a missing or unreadable file reads as empty.
  explicit TIniFile(std::string FileName);

  const std::string& FileName() const { return FFileName; }

  bool ValueExists(const std::string& Section, const std::string& Key) const;
  std::string ReadString(const std::string& Section, const std::string& Key, const std::string& Default) const;
  // Decimal with an optional sign (and the "$"/"0x" hexadecimal forms); any
  // other text, or a number out of the 32-bit range, gives Default.
  int ReadInteger(const std::string& Section, const std::string& Key, int Default) const;
  // True when the integer read is not 0.
  bool ReadBool(const std::string& Section, const std::string& Key, bool Default) const;

  // Change the lines in memory; UpdateFile writes them.
  void WriteString(const std::string& Section, const std::string& Key, const std::string& Value);
  void WriteInteger(const std::string& Section, const std::string& Key, int Value);
  void WriteBool(const std::string& Section, const std::string& Key, bool Value);

  // Writes the file whole (to a temporary name, then renamed over the old
  // one, so a crash never leaves half a file). Throws std::runtime_error with
  // the reason when the file cannot be written.
  void UpdateFile() const;

  // The bytes UpdateFile would write.
  std::string Text() const;

private:
  struct TLine {
    std::string Raw;       // the line as read or as it will be written, without its line break
    int Kind = 0;          // 0 other, 1 section header, 2 key
    std::string Name;      // section name (Kind 1) or key name (Kind 2), trimmed
    std::string Value;     // Kind 2: the value, trimmed
    std::string Section;   // the section this line belongs to
  };
  int FindKey(const std::string& Section, const std::string& Key) const;

  std::string FFileName;
  std::vector<TLine> FLines;
};

// Parses an integer the way ReadInteger does; false when Text is not one.
bool ParseIniInteger(const std::string& Text, int& Value);
