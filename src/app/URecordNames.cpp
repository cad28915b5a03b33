#include "URecordNames.h"

#include <cstdio>

#include "UPaths.h"
#include "os/UFileSystem.h"

std::string RecordsDirFor(const char* XdgDataHome, const char* Home) {
  std::string Base;
  if (XdgDataHome && *XdgDataHome == '/') {
    Base = XdgDataHome;
  } else if (Home && *Home) {
    Base = std::string(Home);
    if (Base.back() != '/') Base += '/';
    Base += ".local/share";
  }
  while (!Base.empty() && Base.back() == '/') Base.pop_back();
  return Base + "/Brenwick/Records/";
}

std::string RecordsDirOfEnvironment() {
  // Without HOME the account's own home, as for the settings: the folder at
  // the root of the file system that remains otherwise is not the user's to
  // write.
  const std::string Xdg = os::EnvironmentVariable("XDG_DATA_HOME");
  const std::string Home = os::UserHome();
  return RecordsDirFor(Xdg.c_str(), Home.empty() ? nullptr : Home.c_str());
}

const std::string& RecordsDir() {
  static const std::string Dir = [] {
    std::string D = RecordsDirOfEnvironment();
    ForceDirectories(D);
    return D;
  }();
  return Dir;
}

std::string RecordTimeStamp(const std::tm& T) {
  char Buf[80];
  std::snprintf(Buf, sizeof Buf, "%02d%02d%02d_%02d%02d%02d", T.tm_year % 100, T.tm_mon + 1, T.tm_mday, T.tm_hour,
                T.tm_min, T.tm_sec);
  return Buf;
}

std::string NormaliseRecordName(const std::string& Text, const std::string& RecordsDirectory, const std::tm& Now) {
  std::string Name = Text.empty() ? RecordTimeStamp(Now) : Text;
  if (Name.front() != '/') Name = RecordsDirectory + Name;
  return ChangeFileExt(Name, ".wav");
}

std::string MakeDeviceFileName(const std::string& Base, bool Numbered, int& FileCounter, std::string& ResultName,
                               const std::function<bool(const std::string&)>& Exists) {
  std::string Candidate = Numbered ? std::string() : Base;
  if (Numbered || Exists(Candidate)) {
    do {
      ++FileCounter;
      Candidate = ChangeFileExt(Base, "_" + std::to_string(FileCounter) + ".wav");
    } while (Exists(Candidate));
  }
  if (ResultName.empty()) ResultName = Candidate;
  else ResultName += ":_" + std::to_string(FileCounter);
  return Candidate;
}
