/*
 * Maps a priority class to a nice value, where a lower number means more processor time, so HIGH
 * gives -10; an unknown class returns false before the niceness is touched.
 */
#include "mdlPriority.h"

#include "winport/system.h"

bool SetProcessPriority(int32_t priorityClass) {
  int nice = 0;
  switch (priorityClass) {
    case IDLE_PRIORITY_CLASS:
      nice = 19;
      break;
    case BELOW_NORMAL_PRIORITY_CLASS:
      nice = 5;
      break;
    case NORMAL_PRIORITY_CLASS:
      nice = 0;
      break;
    case ABOVE_NORMAL_PRIORITY_CLASS:
      nice = -5;
      break;
    case HIGH_PRIORITY_CLASS:
      nice = -10;
      break;
    case REALTIME_PRIORITY_CLASS:
      nice = -20;
      break;
    default:
      return false;
  }
  return winport::SetNiceness(nice);
}
