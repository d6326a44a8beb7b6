// Sonral: audio files (RIFF/WAVE and headerless raw audio) and telephone codecs,
// with a small codec manager. C interface; all text arguments naming files are
// 16-bit wide (UTF-16), and "\" in a file name counts as "/".
//
// Conventions: status results are 0 for success and non-zero for failure; handle
// and record results are null on failure. Handles are opaque and checked on entry:
// a foreign, closed or null handle is refused with a failure and never used.
// Format records returned by the library belong to the caller, who releases them
// with WavFormatFree. No C++ exception ever leaves the library.
#pragma once

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <uchar.h>
#endif

#ifdef __cplusplus
#define SONRAL_API extern "C" __attribute__((visibility("default")))
#else
#define SONRAL_API __attribute__((visibility("default")))
#endif

// Versions the callers pass on init and open.
#define SONRAL_ACM_VERSION 0x0106
#define SONRAL_WAV_VERSION 0x0108

// wFormatTag values of the encodings the library knows.
#define WAVE_FORMAT_PCM 0x0001
#define WAVE_FORMAT_ALAW 0x0006
#define WAVE_FORMAT_MULAW 0x0007
#define WAVE_FORMAT_OKI_ADPCM 0x0010
#define WAVE_FORMAT_DIALOGIC_OKI_ADPCM 0x0017
#define WAVE_FORMAT_GSM610 0x0031
#define WAVE_FORMAT_MSG723 0x0042
#define WAVE_FORMAT_MPEGLAYER3 0x0055
#define WAVE_FORMAT_G726_ADPCM 0x0064
#define WAVE_FORMAT_G729A 0x0133
#define WAVE_FORMAT_WMAUDIO1 0x0160
#define WAVE_FORMAT_WMAUDIO2 0x0161
#define WAVE_FORMAT_EXTENSIBLE 0xFFFE

// Open flags of WavOpenEx. 0 opens a WAV file for reading.
#define WAV_OPEN_WRITE 0x0002
#define WAV_OPEN_CREATE 0x0004
#define WAV_OPEN_RAW 0x0008

// Origins of WavSeek.
#define WAV_SEEK_SET 0
#define WAV_SEEK_CUR 1

#pragma pack(push, 1)
// The RIFF WAVE format chunk, little-endian; cbSize extra bytes follow it.
typedef struct tWAVEFORMATEX {
  uint16_t wFormatTag;
  uint16_t nChannels;
  uint32_t nSamplesPerSec;
  uint32_t nAvgBytesPerSec;
  uint16_t nBlockAlign;
  uint16_t wBitsPerSample;
  uint16_t cbSize;
} WAVEFORMATEX;

typedef struct mpeglayer3waveformat_tag {
  WAVEFORMATEX wfx;
  uint16_t wID;
  uint32_t fdwFlags;
  uint16_t nBlockSize;
  uint16_t nFramesPerBlock;
  uint16_t nCodecDelay;
} MPEGLAYER3WAVEFORMAT;
#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(WAVEFORMATEX) == 18, "WAVEFORMATEX is 18 packed bytes");
static_assert(offsetof(WAVEFORMATEX, nChannels) == 2 && offsetof(WAVEFORMATEX, nSamplesPerSec) == 4 &&
                  offsetof(WAVEFORMATEX, nAvgBytesPerSec) == 8 && offsetof(WAVEFORMATEX, nBlockAlign) == 12 &&
                  offsetof(WAVEFORMATEX, wBitsPerSample) == 14 && offsetof(WAVEFORMATEX, cbSize) == 16,
              "WAVEFORMATEX layout");
static_assert(sizeof(MPEGLAYER3WAVEFORMAT) == 30, "MPEGLAYER3WAVEFORMAT is 30 packed bytes");
static_assert(offsetof(MPEGLAYER3WAVEFORMAT, wID) == 18 && offsetof(MPEGLAYER3WAVEFORMAT, fdwFlags) == 20 &&
                  offsetof(MPEGLAYER3WAVEFORMAT, nBlockSize) == 24 &&
                  offsetof(MPEGLAYER3WAVEFORMAT, nFramesPerBlock) == 26 &&
                  offsetof(MPEGLAYER3WAVEFORMAT, nCodecDelay) == 28,
              "MPEGLAYER3WAVEFORMAT layout");
#endif

// Error codes, fixed values. Every call sets the calling thread's last error: SONRAL_OK when
// it succeeds, else a code with a text that says why; a call on a file sets that file's too
// (read them with SonralGetLastError and SonralGetLastErrorText). Status results stay 0 and -1.
typedef enum SonralError {
  SONRAL_OK = 0,
  SONRAL_E_FAIL = -1,      // failed for a reason the library has no code for
  SONRAL_E_ARGUMENT = -2,  // null, out of range, wrong version or wrong flags
  SONRAL_E_HANDLE = -3,    // a foreign, closed or null handle
  SONRAL_E_STATE = -4,     // not now: files still open, a copy already made, a destination read
  SONRAL_E_MEMORY = -5,    // out of memory
  SONRAL_E_FILE = -6,      // a file cannot be opened, read, written or put in place (with the system's reason)
  SONRAL_E_NOT_WAV = -7,   // not a RIFF WAVE file, or a chunk of it is broken
  SONRAL_E_FORMAT = -8,    // a format record the library does not read or write
  SONRAL_E_LIBRARY = -9,   // a codec library is not installed, or lacks a function
  SONRAL_E_CODEC = -10,    // the codec library refused the format's parameters
  SONRAL_E_DECODE = -11,   // stored audio the decoder cannot read
  SONRAL_E_ENCODE = -12,   // the encoder failed on the audio
  SONRAL_E_ENGINE = -13,   // an unknown time-scale engine, or a speed it does not take
  SONRAL_E_STOPPED = -14,  // the progress callback stopped the copy
  SONRAL_E_DRIVER = -15    // an external codec driver could not be loaded or opened
} SonralError;

// Opaque handles.
typedef struct SonralAcm* HACM;           // codec manager
typedef struct SonralAcmDriver* HACMDRV;  // loaded codec driver
typedef struct SonralInstance* HWAVINIT;  // library instance
typedef struct SonralWav* HWAV;           // open audio file

// Progress of Sonvert: context as passed to Sonvert, percent 0..100. A non-zero
// return stops the copy, which then fails.
typedef int (*SONVERTPROGRESSPROC)(void* context, int percent);

// Entry point of an external codec driver, a shared object exporting it under the
// name given to AcmDriverLoad (normally "DriverProc"). On load it receives
// SONRAL_DRV_LOAD and then SONRAL_DRV_OPEN, each of which must return non-zero for
// the load to succeed; on unload SONRAL_DRV_CLOSE and then SONRAL_DRV_FREE. driverId
// is the manufacturer id << 16 | product id, handle the driver handle; the two
// parameters are 0.
typedef long (*SONRALDRIVERPROC)(uintptr_t driverId, HACMDRV handle, unsigned message, intptr_t param1,
                                 intptr_t param2);
#define SONRAL_DRV_LOAD 0x0001
#define SONRAL_DRV_OPEN 0x0003
#define SONRAL_DRV_CLOSE 0x0004
#define SONRAL_DRV_FREE 0x0006

// ---- codec manager --------------------------------------------------------

// Opens a codec manager (version SONRAL_ACM_VERSION); several may be open at once.
SONRAL_API HACM AcmInit(uint32_t version, void* module, uint32_t flags);
// Closes a manager and unloads the drivers still loaded through it.
SONRAL_API int AcmTerm(HACM acm);
// One of the built-in driver file names registers that codec family; any other name
// is loaded as a shared object exporting procName. Built-in codecs work without it.
SONRAL_API HACMDRV AcmDriverLoad(HACM acm, uint16_t manufacturerId, uint16_t productId, const char16_t* file,
                                 const char* procName, uint32_t flags);
// Unloads a driver that this manager loaded.
SONRAL_API int AcmDriverUnload(HACM acm, HACMDRV driver);
// One-line description such as "CCITT u-Law, 8.000 kHz, 8 Bit, Mono" into text (capacity in
// characters, terminator included; cut to fit). acm may be null.
SONRAL_API int AcmFormatGetText(HACM acm, const WAVEFORMATEX* format, char16_t* text, uint32_t capacity,
                                uint32_t flags);

// ---- library instance -----------------------------------------------------

// Starts an instance (version SONRAL_WAV_VERSION). tsmEngine names the time-scale
// engine by its library file (a path counts by its file name): null or empty selects
// the default "ritmo.dll"; an unknown name fails.
SONRAL_API HWAVINIT WavInitEx(uint32_t version, void* module, const char16_t* tsmEngine, uint32_t flags);
// Ends an instance; files opened with it must be closed first, else it fails.
SONRAL_API int WavTerm(HWAVINIT instance);

// ---- format records -------------------------------------------------------

// Builders: with format null a new record is allocated, otherwise the caller's record
// (which must be large enough: 18 bytes, 20 for GSM 6.10) is filled and returned.
// Mu-law and A-law at the given rate, mono, 8 bit.
SONRAL_API WAVEFORMATEX* WavFormatMulaw(WAVEFORMATEX* format, long samplesPerSec);
SONRAL_API WAVEFORMATEX* WavFormatAlaw(WAVEFORMATEX* format, long samplesPerSec);
// Dialogic OKI ADPCM (VOX), 4 bit, mono.
SONRAL_API WAVEFORMATEX* WavFormatVoxadpcm(WAVEFORMATEX* format, long samplesPerSec);
// GSM 6.10 in WAV49 packing: 65-byte blocks of 320 samples, cbSize 2.
SONRAL_API WAVEFORMATEX* WavFormatGSM610(WAVEFORMATEX* format, long samplesPerSec);
// New PCM record: 8 or 16 bits, 1 or 2 channels, 1..384000 samples/s.
SONRAL_API WAVEFORMATEX* WavFormatPcm(long samplesPerSec, int bitsPerSample, int channels, uint32_t flags);
// New zeroed record of size bytes (at least 18, at most 18 + 65535).
SONRAL_API WAVEFORMATEX* WavFormatAlloc(size_t size);
// New copy of a record, its cbSize extra bytes included.
SONRAL_API WAVEFORMATEX* WavFormatDup(const WAVEFORMATEX* format);
// Releases a record from this library; null is accepted.
SONRAL_API int WavFormatFree(WAVEFORMATEX* format);
// Non-zero when the library can read and write audio in that format.
SONRAL_API int WavFormatIsValid(const WAVEFORMATEX* format);
// Non-zero when the library has an encoder for exactly that format, and for a raw file
// (flags with WAV_OPEN_RAW) one that writes it without changing the record; a destination
// in a format without one cannot be opened.
SONRAL_API int WavFormatCanWrite(const WAVEFORMATEX* format, uint32_t flags);

// ---- files ----------------------------------------------------------------

// Opens a WAV file for reading (format and flags 0).
SONRAL_API HWAV WavOpen(uint32_t version, void* module, const char16_t* file, const WAVEFORMATEX* format, int reserved1,
                        int reserved2, uint32_t flags);
// Opens a file. Flags 0: WAV for reading; WAV_OPEN_RAW: headerless audio in the given
// format (required then). WAV_OPEN_WRITE|WAV_OPEN_CREATE: a new destination in the
// given format, which the encoders must accept (else the open fails); it is written
// beside the target and only replaces the target when a Sonvert copy into it completed
// and WavClose succeeds; otherwise any existing target is left untouched. instance may
// be null.
SONRAL_API HWAV WavOpenEx(uint32_t version, void* module, const char16_t* file, const WAVEFORMATEX* format,
                          int reserved1, int reserved2, uint32_t flags, HWAVINIT instance);
// Closes a file; a destination gets its sizes set and is put in place (see WavOpenEx): flushed,
// with the owner, group and mode of the file it replaces, through a symbolic link to the
// file the link names; a kill (SIGTERM, SIGINT, SIGHUP) removes the file beside the target.
SONRAL_API int WavClose(HWAV wav);
// Why the calling thread's last destination could not be opened or put in place (an
// existing target whose owner cannot be kept, one the caller may not write, a full disk),
// as text such as "cannot keep the owner and group of out.wav: Operation not permitted";
// empty when there was no such failure. Into text (capacity in characters, terminator
// included; cut to fit); returns 0, or -1 for bad arguments.
SONRAL_API int WavGetErrorText(char16_t* text, uint32_t capacity);
// The last error of the last call on a file (SONRAL_E_HANDLE when wav is not a live one),
// or, wav null, of the calling thread's last call (an open that made no handle too).
SONRAL_API int SonralGetLastError(HWAV wav);
// The fixed English name of a code, such as "unsupported format"; never null ("unknown
// error" for a value that is no code).
SONRAL_API const char* SonralErrorName(int code);
// The last error's text with its detail, such as "libavcodec is not installed" or
// "unsupported format tag 0x0050", of wav or (null) of the calling thread; empty when there
// is none. Into text (capacity in characters, terminator included; cut to fit); returns 0,
// or -1 for bad arguments.
SONRAL_API int SonralGetLastErrorText(HWAV wav, char16_t* text, uint32_t capacity);
// New record of the file's stored format (what = 0 or 1).
SONRAL_API WAVEFORMATEX* WavGetFormat(HWAV wav, uint32_t what);
// New record of the format a source in format decodes to for a speed change:
// 16-bit PCM at the source's rate and channel count. wav may be null.
SONRAL_API WAVEFORMATEX* WavOutFormatSuggest(HWAV wav, int device, const WAVEFORMATEX* format, uint32_t flags);
// Makes the audio that Sonvert takes from a source decode to format (16-bit PCM at
// the source's rate and channels; flags 2). WavRead and WavSeek keep addressing the
// stored data, so a frame header can still be probed.
SONRAL_API int WavSetFormat(HWAV wav, const WAVEFORMATEX* format, uint32_t flags);
// Time-scales what Sonvert takes from a source to level percent of the recorded
// speed (25..400; SONRAL_SPEED_UNCHANGED, 100, is an exact passthrough), pitch kept.
SONRAL_API int WavSetSpeed(HWAV wav, int device, int level, uint32_t flags);
#define SONRAL_SPEED_UNCHANGED 100
// Moves in a source's stored audio data (0 is its first byte); returns the new
// position in bytes, or -1 for a position outside the data.
// A destination before its copy is at 0 and only seeks to 0 (it has no audio to read).
SONRAL_API long WavSeek(HWAV wav, long offset, int origin);
// Reads up to size bytes of stored audio data; returns the count (0 at the end) or -1.
SONRAL_API long WavRead(HWAV wav, void* buffer, long size);

// Copies the source's stored audio from byte start (a block boundary) for length
// bytes (-1: to the end) into dst, a destination just opened: decoded, time-scaled
// when set, resampled, mixed to the destination's channels and encoded in its format
// (the same format unchanged is copied block for block). progress (may be null) gets
// the percent; one copy per destination.
SONRAL_API int Sonvert(HWAV src, HWAV dst, long start, long length, SONVERTPROGRESSPROC progress, void* context,
                       uint32_t flags);
