// The headless run: the main window's own start-up, listing, speed run and
// restore handlers, driven offscreen from the command line for servers
// without a display. Message boxes go to standard error.
#pragma once

// True when the command line asks for the headless run or its usage text.
bool IsHeadlessCommandLine(int argc, char** argv);

// Runs it; the result is the process's exit status:
//   0  the run ended with text 16 (all prompts converted), or the restore completed;
//   1  the run's log holds errors (text 52), or the restore reported an error;
//   2  a start-up gate, a check or a refused question stopped it, or a usage error.
int RunHeadless(int argc, char** argv);
