// The headless run: the window's start-up checks, listing, speed run and
// restore, driven from the command line through the run core, without a
// display, for servers that have none. Message boxes go to standard error.
#pragma once

// True when the command line holds any argument: the window takes none.
bool IsHeadlessCommandLine(int argc, char** argv);

// Runs it; the result is the process's exit status:
//   0  the run ended with text 16 (all prompts converted), or the restore completed;
//   1  the run's log holds errors (text 52), or the restore reported an error;
//   2  a start-up gate, a check or a refused question stopped it, or a usage error.
int RunHeadless(int argc, char** argv);
