// Program-wide folders computed once for every unit.
#pragma once

#include <string>

// Folder of the running executable with a trailing "/". When that folder is not
// writable (an installed program lives in a read-only folder) this is the
// per-user configuration folder instead: $XDG_CONFIG_HOME (or ~/.config; the
// application-data folder on Windows) followed by "/Brenwick/KeltoVocatra/",
// created on first use. The log, the
// settings and the error log all live here.
const std::string& ExeDir();

// The folder that holds the running executable, with a trailing "/", whether
// writable or not (companion programs such as the encoder are looked up here).
const std::string& ProgramDir();

// The rule behind ExeDir, for a given program folder (with trailing "/"). An
// installed program (InstalledDataDir not empty) always keeps its files in the
// per-user folder, even when run by someone who may write into its folder:
// settings and logs must not land in /usr/bin when root starts it.
std::string ResolveExeDir(const std::string& ProgramFolder);

// The folder of the data installed with the program (the help document), with
// a trailing "/", when ProgramFolder is the program folder of an installed
// tree (<prefix>/bin/ beside <prefix>/share/kelto-vocatra/); "" otherwise
// (a build tree, or a copy of the program in a folder of its own).
std::string InstalledDataDir(const std::string& ProgramFolder);

// The per-user configuration folder of the program, with a trailing "/".
std::string UserConfigDir();

// True when a file can be created in Folder (tried for real, so that read-only
// mounts count as not writable even for root).
bool FolderIsWritable(const std::string& Folder);

// Creates Folder and every missing parent; true when it exists afterwards.
bool ForceDirectories(const std::string& Folder);

// Delphi-style file-name helpers on "/" paths.
std::string ExtractFilePath(const std::string& FileName);   // up to and including the last "/"
std::string ExtractFileName(const std::string& FileName);   // after the last "/"
std::string ExtractFileExt(const std::string& FileName);    // from the last "." of the name part, or ""
std::string ChangeFileExt(const std::string& FileName, const std::string& Ext);
bool FileExists(const std::string& FileName);               // a regular file (not a folder)
