// Names in the file system, the program's own folders and its environment.
// Folders come back as the system gives them, without a separator added.
// Calls that fail leave their reason for LastErrorText() (UFile.h).
#pragma once

#include <string>

namespace os {

// FileName is a regular file, or a link that leads to one.
bool IsRegularFile(const std::string& FileName);
// Folder is a folder, or a link that leads to one.
bool IsFolder(const std::string& Folder);
// Anything is there under Name: a file, a folder, a link even if it leads
// nowhere.
bool EntryExists(const std::string& Name);
// Both names reach the same existing file (through links, relative parts or
// a second hard link). Never true for a name that does not exist.
bool SameFile(const std::string& A, const std::string& B);

bool RemoveFile(const std::string& FileName);
// Returns once FileName's contents are on the disk.
bool SyncFile(const std::string& FileName);
// Creates Folder and every missing parent; true when Folder is a folder
// afterwards.
bool CreateDirectories(const std::string& Folder);
// A file can be created in Folder, tried for real: a read-only mount counts
// as not writable even for a user who may write everywhere.
bool IsWritableFolder(const std::string& Folder);

// The folder of the running executable; the current folder when the system
// does not tell.
std::string ProgramFolder();
// The user's home folder; empty when there is none.
std::string UserHome();
// Where the user's own settings of programs go: $XDG_CONFIG_HOME when it is
// an absolute name, else ~/.config; on Windows the application-data folder
// (%APPDATA%). Empty when there is none.
std::string UserConfigFolder();
// Where programs keep the user's own data: $XDG_DATA_HOME when it is an
// absolute name, else ~/.local/share; on Windows the application-data folder
// (%APPDATA%), as for the settings. Empty when there is none.
std::string UserDataFolder();
// The folder for temporary files.
std::string TempFolder();

// The value of the environment variable Name; empty when it is not set.
std::string EnvironmentVariable(const std::string& Name);
// The first folder of the program search path that holds an executable file
// Program, joined with it; empty when there is none. On Windows Program may
// leave out its extension, as the command interpreter allows (PATHEXT's .com
// and .exe).
std::string FindExecutableOnPath(const std::string& Program);
// The file name of the program Program in a folder: "lame" on Linux,
// "lame.exe" on Windows.
std::string ExecutableFileName(const std::string& Program);

// Names as the engine joins and cuts them: '/' between the names of folders.
// On Windows a name may come with '\\' (from a host program, from the user),
// which becomes '/'; the calls of this layer take either.
std::string PortableName(std::string Name);
// A name as the system's own programs show it: on Windows with '\\'.
std::string NativeName(std::string Name);
// Name says where it lies without a folder put in front of it: a name from
// the root ("/...") on Linux; on Windows a name of three characters or more
// whose second is a colon ("C:\\rec\\talk"), as the host programs expect.
bool IsRootedName(const std::string& Name);

// Moves From to To, replacing a file of that name in one step: a reader sees
// the old file or the new one, never a part.
bool RenameReplacing(const std::string& From, const std::string& To);
// Appends Data to FileName, created when missing.
bool AppendToFile(const std::string& FileName, const std::string& Data);
// The whole of FileName.
bool ReadWholeFile(const std::string& FileName, std::string& Data);

}  // namespace os
