/*
 * Builds the records folder and the names of recording files. RecordsDir caches and creates the
 * folder that RecordsDirOfEnvironment derives. NormaliseRecordName turns the name box's text, or a
 * time stamp, into a full WAV name. MakeDeviceFileName then picks one free file per device. The
 * caller's FileCounter and ResultName carry state from one device to the next within a recording.
 */
#include "URecordNames.h"

#include <cstdio>

#include "UPaths.h"
#include "os/UFileSystem.h"

std::string RecordsDirOfEnvironment() {
  std::string Base = os::UserDataFolder();
  while (!Base.empty() && Base.back() == '/') Base.pop_back();
  return Base + "/Brenwick/Records/";
}

const std::string& RecordsDir() {
  // The function-local static is initialised once, so ForceDirectories runs only on the first
  // call; a folder deleted later is not created again.
  static const std::string Dir = [] {
    std::string D = RecordsDirOfEnvironment();
    ForceDirectories(D);
    return D;
  }();
  return Dir;
}

std::string RecordTimeStamp(const std::tm& T) {
  char Buf[80];
  // tm_year counts from 1900 and tm_mon from 0, so a tm_year of 124 gives "24" and a tm_mon of 2
  // gives "03".
  std::snprintf(Buf, sizeof Buf, "%02d%02d%02d_%02d%02d%02d", T.tm_year % 100, T.tm_mon + 1, T.tm_mday, T.tm_hour,
                T.tm_min, T.tm_sec);
  return Buf;
}

std::string NormaliseRecordName(const std::string& Text, const std::string& RecordsDirectory, const std::tm& Now) {
  std::string Name = Text.empty() ? RecordTimeStamp(Now) : os::PortableName(Text);
  if (!os::IsRootedName(Name)) Name = RecordsDirectory + Name;
  return ChangeFileExt(Name, ".wav");
}

std::string MakeDeviceFileName(const std::string& Base, bool Numbered, int& FileCounter, std::string& ResultName,
                               const std::function<bool(const std::string&)>& Exists) {
  // Example with a Base of "/r/a.wav" that exists and a counter of 0: this call gives "/r/a_1.wav"
  // and ResultName "/r/a_1.wav". A numbered call after it gives "/r/a_2.wav" and appends ":_2".
  // With Numbered true, Exists is not asked about the empty name.
  std::string Candidate = Numbered ? std::string() : Base;
  if (Numbered || Exists(Candidate)) {
    do {
      ++FileCounter;
      // Appended, not "_" + std::to_string(...): GCC 12 at -O3 reports a false -Wrestrict there.
      Candidate = ChangeFileExt(Base, std::string("_").append(std::to_string(FileCounter)).append(".wav"));
    } while (Exists(Candidate));
  }
  if (ResultName.empty()) ResultName = Candidate;
  else ResultName += ":_" + std::to_string(FileCounter);
  return Candidate;
}
