// The permanent error log "Vocatra_Error.log": one line per error that reached
// the application, kept across runs and only ever appended to.
#pragma once

#include <ctime>
#include <string>

inline constexpr const char* ErrorLogFileName = "Vocatra_Error.log";

// "YYYY.MM.DD hh:nn:ss <Message>\r\n".
std::string ErrorLogLine(const std::tm& Local, const std::string& Message);

// Appends Line to FileName, creating the file when it is missing. Throws
// std::runtime_error with the reason when the file cannot be opened or written.
void AppendErrorLog(const std::string& FileName, const std::string& Line);
