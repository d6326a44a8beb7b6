// Process priority classes of the platform, on the scheduler's nice values.
#pragma once
#include <cstdint>

constexpr int32_t IDLE_PRIORITY_CLASS = 0x40;
constexpr int32_t NORMAL_PRIORITY_CLASS = 0x20;
constexpr int32_t HIGH_PRIORITY_CLASS = 0x80;
constexpr int32_t REALTIME_PRIORITY_CLASS = 0x100;
constexpr int32_t BELOW_NORMAL_PRIORITY_CLASS = 0x4000;
constexpr int32_t ABOVE_NORMAL_PRIORITY_CLASS = 0x8000;

// Sets the priority class of this process; false when the class is unknown or
// the system refuses it.
bool SetProcessPriority(int32_t priorityClass);
