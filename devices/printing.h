// Printing of pages and images: each print is one page, the image stretched over
// the printer's whole printable area (aspect not kept). The printer is chosen once at
// start-up (platform/platform.h). No printer, or any failure on the way, prints
// nothing and raises nothing.
#pragma once

#include <cstdint>

struct ImageRecord;

// The printing statement: prints a screen page (0 or more, made on demand) or an
// image (negative handle; 258 when it names no image) as the document "Document".
void dev_print_image(int32_t handle);

// Prints a record in the calling thread, after every page handed to the print
// thread. A text page is rendered as the window shows it (no cursor, blinking
// characters shown). Allocates no image record and raises no error, so it may run
// on the housekeeping thread while an error is pending.
void dev_print_record(const ImageRecord& image);

// Hands a private copy of the record's pixels and palette to the print thread and
// returns at once, so that the caller never waits for a printer. False when the
// copy cannot be made (nothing will be printed).
bool dev_print_record_later(const ImageRecord& image);

// Waits until the print thread has printed every page handed to it.
void dev_print_wait_idle();

// Prints the test page as the document "MyPic": a (width - 1) x (height - 1)
// pattern at the top left of the page, a coloured border and a digit ruler.
void dev_print_test_page();
