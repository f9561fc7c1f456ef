// Image handles: making, duplicating and freeing images, choosing the destination
// and source, alpha blending of 32-bit images, transparent colours and alpha values,
// and the image queries. Handles follow the handle rule of screen/images.h; a
// handle not given means the destination.
#pragma once

#include <cstdint>

// Makes an image (mask bit 1: mode given, else the destination's mode and look);
// its handle, or -1 when memory cannot be had.
int32_t img_create(int32_t width, int32_t height, int32_t mode, uint32_t mask);
// Copies an image with its own pixels and palette (mask bit 1: handle given); the
// new handle or -1.
int32_t img_duplicate(int64_t handle, uint32_t mask);
// Frees an image (mask bit 1: handle given); screen pages are refused.
void img_free_handle(int64_t handle, uint32_t mask);
// Frees every image that is not a screen page, the LPRINT page or the console image.
void img_free_all();

void img_select_source(int64_t handle);
void img_select_dest(int64_t handle);
// Minus the index of the source, destination and display image; they always answer.
int32_t img_get_source_handle();
int32_t img_get_dest_handle();
int32_t img_get_display_handle();

// Alpha blending of a 32-bit image (mask bit 1: handle given).
void img_enable_blend(int64_t handle, uint32_t mask);
void img_disable_blend(int64_t handle, uint32_t mask);

// Sets or removes the transparent colour; mask bits 1 the removing form, 2 colour
// given, 4 handle given.
void img_set_clear_color(uint32_t colour, int64_t handle, uint32_t mask);
// Sets alpha bytes of a 32-bit image; mask bits 1 colour given, 2 handle given,
// 4 second colour given.
void img_set_alpha(int32_t alpha, uint32_t colour, uint32_t second_colour, int64_t handle,
                   uint32_t mask);

// Queries (mask bit 1: handle given).
int32_t img_get_width(int64_t handle, uint32_t mask);
int32_t img_get_height(int64_t handle, uint32_t mask);
int32_t img_get_pixel_size(int64_t handle, uint32_t mask);
int32_t img_get_clear_color(int64_t handle, uint32_t mask);
int32_t img_get_blend(int64_t handle, uint32_t mask);
uint32_t img_get_fg_color(int64_t handle, uint32_t mask);
uint32_t img_get_bg_color(int64_t handle, uint32_t mask);

// The image-memory function: a memory block over an image's pixels (mask bit 1:
// handle given; without one the destination image). A bad handle, or a pending
// error, gives the empty block that is never valid.
struct MemBlock;
MemBlock mem_make_image_block(int64_t handle, uint32_t mask);
