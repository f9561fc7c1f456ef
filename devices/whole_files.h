// Statements on whole files rather than on file numbers: BSAVE and BLOAD of the
// emulated PC memory, the FILES listing and the file-exists and directory-exists
// functions. Each does nothing while an error is pending.
#pragma once

#include <cstdint>

struct BasicString;

// The 7-byte header of a BSAVE file, little-endian: the tag &HFD, the DEF SEG
// segment, the offset, the length (0 stands for 65536); the data bytes follow.
constexpr uint8_t FILE_BSAVE_TAG = 0xFD;
constexpr int32_t FILE_BSAVE_HEADER_BYTES = 7;

// BSAVE name, offset, length: `length` bytes of the DEF SEG segment from `offset`.
void basic_bsave(BasicString* name, int32_t offset, int32_t length);
// BLOAD name [, offset]: to the stored place, or to `offset` in the DEF SEG segment.
void basic_bload(BasicString* name, int32_t offset, int32_t offset_given);
// FILES [mask]: the current folder, the matching entries and the free bytes, printed
// on the destination page.
void basic_files(BasicString* mask, int32_t mask_given);
// -1 when the path names a file (a folder: 0), 0 when it names nothing; the reverse
// for folders. They never raise and answer 0 while an error is pending.
int32_t file_exists(BasicString* path);
int32_t dir_exists(BasicString* path);
