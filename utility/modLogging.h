// The run log: one file per speed adjustment run, under the program's "logs" folder
// (or the user's state folder where the program directory is not for writing).
#pragma once
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

std::string GenerateNewLogFileName();
void OpenLogFile(const std::string& path);
void WriteLogLine(const std::string& text, bool withTime);
void CloseLogFile();
void PurgeOldLogFiles();

int32_t LogErrorCount();
const std::string& LogFilePath();

// The program directory followed by "\logs" while it may be written; where
// "logs" is a link, its target; otherwise $XDG_STATE_HOME/Velmora/logs
// (default ~/.local/state/Velmora/logs).
std::string LogFolder();
// $XDG_STATE_HOME/Velmora (default ~/.local/state/Velmora), created when missing;
// throws VbError when it cannot be.
std::string UserStateFolder();
// The user's short date, a blank and the long time (LC_TIME), e.g. 12/22/2004 6:01:33 PM.
std::string GeneralDateTime(std::time_t when);
// The log file's time pattern "yymmdd_hh_mm_ss".
std::string LogNameTime(std::time_t when);

// The clock the log reads (local time comes from it); tests set a fixed one,
// an empty function restores the real clock.
void SetLogClock(std::function<std::time_t()> clock);
