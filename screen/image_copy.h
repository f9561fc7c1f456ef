// The image-copy statement: a rectangle of one image or page onto a rectangle of
// another, pixel for pixel when the sizes match, by nearest-pixel sampling when they
// differ, mirrored along an axis whose corners run the other way. Printing uses the
// same core over private records of its own.
#pragma once

#include <cstdint>

struct ImageRecord;

// Options: which arguments the statement gave.
constexpr uint32_t IMG_COPY_DEST_FIRST = 0x1;
constexpr uint32_t IMG_COPY_DEST_SECOND = 0x4;
constexpr uint32_t IMG_COPY_SOURCE_HANDLE = 0x8;
constexpr uint32_t IMG_COPY_DEST_HANDLE = 0x20;
constexpr uint32_t IMG_COPY_SOURCE_FIRST = 0x40;
constexpr uint32_t IMG_COPY_SOURCE_SECOND = 0x100;

// The statement. Arguments not given arrive as 0; handles follow the handle rule
// (a page is made on demand). Raises 258 for a negative handle naming no image, 5
// for a text page, a 32-bit source onto a palette destination, one image on both
// sides, or a first source corner without any second corner. Makes no
// pending-error test of its own.
void img_copy_scaled(double dest_x1, double dest_y1, double dest_x2, double dest_y2,
                     int32_t source_handle, int32_t dest_handle, double source_x1, double source_y1,
                     double source_x2, double source_y2, uint32_t options);

// The corners of one copy, in each image's own coordinates.
struct ImageCopyCorners {
    double dest_x1, dest_y1, dest_x2, dest_y2;
    double source_x1, source_y1, source_x2, source_y2;
};

// The copy between two records: the refusals that concern the records themselves,
// then the corners, the clipping and the pixels. Raises nothing: answers 0 when the
// copy ran (drawing nothing is a copy too) or the error number that refused it. The
// handle options are not read. Writes only destination pixels.
int32_t img_copy_records(const ImageRecord& source, ImageRecord& dest,
                         const ImageCopyCorners& corners, uint32_t options);
