// Where recordings go and what their files are called.
#pragma once

#include <ctime>
#include <functional>
#include <string>

// The records folder of this process's environment: "Brenwick/Records/" in
// the user's data folder ($XDG_DATA_HOME when it is an absolute path, else
// ~/.local/share, the account's home from the user database without HOME; on
// Windows %APPDATA%). Without any, "/Brenwick/Records/".
std::string RecordsDirOfEnvironment();

// RecordsDirOfEnvironment, computed once; the folder is created (with its
// parents) on the first call.
const std::string& RecordsDir();

// "YYMMDD_hhnnss" of a local time, e.g. "240315_140509".
std::string RecordTimeStamp(const std::tm& Local);

// The name box's text made into a full WAV name: empty text becomes the time
// stamp of Now; a name that does not say where it lies (on Linux one not
// beginning with "/", on Windows one without a drive) goes below RecordsDirectory
// (which ends in "/"); the extension becomes ".wav" (replacing the one of the
// name part, or appended).
std::string NormaliseRecordName(const std::string& Text, const std::string& RecordsDirectory, const std::tm& Now);

// The file name for one device of a recording. Base is the normalised name;
// with Numbered false the plain name is used while no file of that name
// exists. Otherwise FileCounter is raised until Base with its extension
// replaced by "_<counter>.wav" names no existing file. ResultName collects the
// names of the recording: the first file's full name, then ":_<counter>" for
// every further one. Exists tells whether a file exists.
std::string MakeDeviceFileName(const std::string& Base, bool Numbered, int& FileCounter, std::string& ResultName,
                               const std::function<bool(const std::string&)>& Exists);
