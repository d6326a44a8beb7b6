// The converter's main flow and the conversion with its percent line.
#pragma once
#include "Basekit/basekit.h"
#include "sonral.h"

// Runs the converter on wide arguments (program path first); returns the exit status.
int SonvertMain(int argc, BKCHAR** argv);

int ConvertFile(const BKCHAR* srcPath, const WAVEFORMATEX* srcFormat, uint32_t srcFlags, const BKCHAR* dstPath,
                const WAVEFORMATEX* dstFormat, uint32_t dstFlags, int speed, HWAVINIT instance);
int CopyWithReport(const BKCHAR* srcPath, HWAV src, const BKCHAR* dstPath, HWAV dst, long start, long length,
                   SONVERTPROGRESSPROC progress, void* context, uint32_t flags);
int DescribeWave(HWAV wav);
int ReportProgress(void* context, int percent);

// Trace callbacks that send every line to standard output.
int IsTraceEnabled(void* context, int level, uintptr_t reserved1, uintptr_t reserved2);
int WriteTraceToStdout(void* context, int level, const BKCHAR* text, uintptr_t reserved1, uintptr_t reserved2);

// The extension of a path's file name, dot included, or an empty text.
const BKCHAR* PathExtension(const BKCHAR* path);
