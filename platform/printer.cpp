// The printer: one-page documents of 8-bit RGB rows. When RT_PRINT_DIR names a
// folder, each page becomes a PNG file there (libpng); otherwise it goes to the
// default CUPS destination as PWG raster, 8-bit sRGB (libcups). No destination
// means no printer. Relies on nothing of the runtime; the caller scales its image to
// the page and serialises its documents.
//
// A page file is written under a temporary name and renamed to page-NNNNNN.png
// with the next free number only when complete, without replacing a file that is
// there: a reader never sees half a page, and two processes printing into one
// folder keep each other's pages.
#include <cups/cups.h>
#include <cups/raster.h>
#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/platform.h"

namespace {

constexpr int64_t kDefaultWidth = 4800;
constexpr int64_t kDefaultHeight = 6600;
// Larger page sides are refused as a setting (the default stands): far beyond what a
// page image can be, and safe from overflow in every size product.
constexpr int64_t kLargestSetting = 1000000;
constexpr int kDefaultDpi = 600;
constexpr int64_t kHundredthsPerInch = 2540;
constexpr int kConnectTimeoutMs = 5000;
// A4 without margins, for a destination that names no default media.
constexpr int kA4Width = 21000;
constexpr int kA4Length = 29700;
constexpr uint32_t kLastPageNumber = 99999999;

// Read once at start-up: the program may change the environment later while
// another thread prints.
std::string page_folder;
std::string given_folder;  // RT_PRINT_DIR as this process found it
bool print_to_files = false;
int64_t page_width = kDefaultWidth;
int64_t page_height = kDefaultHeight;
std::atomic<uint32_t> next_page_number{1};

// "WxH" with two whole numbers from 1 up; false for anything else.
bool parse_size(const char* text, int64_t* width, int64_t* height) {
    int64_t sides[2] = {0, 0};
    const char* p = text;
    for (int side = 0; side < 2; ++side) {
        if (*p < '0' || *p > '9') return false;
        int64_t value = 0;
        while (*p >= '0' && *p <= '9') {
            value = value * 10 + (*p++ - '0');
            if (value > kLargestSetting) return false;
        }
        if (value < 1) return false;
        sides[side] = value;
        if (side == 0 && *p != 'x' && *p != 'X') return false;
        if (side == 0) ++p;
    }
    if (*p) return false;
    *width = sides[0];
    *height = sides[1];
    return true;
}

int64_t pixels_at(int64_t hundredths_mm, int dpi) {
    return hundredths_mm * dpi / kHundredthsPerInch;
}

// libpng's errors end in a jump back to the function that set it up, silently: a
// failed page is an attempt that ends, not a message.
void png_error_jump(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}
void png_warning_quiet(png_structp, png_const_charp) {}

ssize_t write_to_request(void* http, unsigned char* buffer, size_t length) {
    return cupsWriteRequestData(static_cast<http_t*>(http), reinterpret_cast<const char*>(buffer),
                                length) == HTTP_STATUS_CONTINUE
               ? static_cast<ssize_t>(length)
               : -1;
}

}  // namespace

struct PlatPrintJob {
    bool to_file;
    std::string document;
    PlatPrintPage page;
    int32_t rows_written;
    uint8_t* rgb;  // one printable row, 3 bytes a pixel

    // PNG file.
    std::string temp_path;
    FILE* file;
    png_structp png;
    png_infop png_info;

    // CUPS.
    cups_dest_t* dest;
    http_t* http;
    cups_dinfo_t* info;
    cups_size_t media;
    int xdpi, ydpi;
    int job_id;
    cups_raster_t* raster;
    uint8_t* line;  // one whole raster line
    uint32_t line_bytes;
    uint32_t lines_written;
};

void plat_print_rgb_row(const uint32_t* row, int32_t width, uint8_t* rgb) {
    for (int32_t x = 0; x < width; ++x) {
        uint32_t pixel = row[x];
        rgb[0] = static_cast<uint8_t>(pixel >> 16);
        rgb[1] = static_cast<uint8_t>(pixel >> 8);
        rgb[2] = static_cast<uint8_t>(pixel);
        rgb += 3;
    }
}

// The page folder as a path that no later change of the current folder moves: a
// relative name is joined to the folder current now. Should that folder have no name
// any more, the name stays as given.
static std::string fixed_folder(const char* folder) {
    if (folder[0] == '/') return folder;
    std::string current;
    if (!plat_current_directory(&current)) return folder;
    if (current.empty() || current.back() != '/') current += '/';
    return current + folder;
}

void plat_printer_read_environment() {
    const char* folder = getenv("RT_PRINT_DIR");
    print_to_files = folder && *folder;
    given_folder = print_to_files ? folder : "";
    page_folder = print_to_files ? fixed_folder(folder) : "";
    page_width = kDefaultWidth;
    page_height = kDefaultHeight;
    next_page_number.store(1);
    const char* size = getenv("RT_PRINT_SIZE");
    if (size && !parse_size(size, &page_width, &page_height)) {
        page_width = kDefaultWidth;
        page_height = kDefaultHeight;
    }
}

bool plat_printer_folder_for_successor(std::string* folder) {
    if (!print_to_files) return false;
    const char* now = getenv("RT_PRINT_DIR");
    if (!now || given_folder != now) return false;
    *folder = page_folder;
    return true;
}

// ---- PNG files ----

namespace {

bool png_begin(PlatPrintJob& job) {
    std::string pattern = job.temp_path;
    int fd = mkstemp(pattern.data());
    if (fd < 0) return false;
    job.temp_path = pattern;
    fchmod(fd, 0644);
    job.file = fdopen(fd, "wb");
    if (!job.file) {
        close(fd);
        return false;
    }
    job.png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_error_jump, png_warning_quiet);
    if (!job.png) return false;
    job.png_info = png_create_info_struct(job.png);
    if (!job.png_info) return false;
    if (setjmp(png_jmpbuf(job.png))) return false;
    png_init_io(job.png, job.file);
    // Pages are mostly paper: the fastest level packs them well all the same.
    png_set_compression_level(job.png, 1);
    png_set_IHDR(job.png, job.png_info, static_cast<png_uint_32>(job.page.width),
                 static_cast<png_uint_32>(job.page.height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(job.png, job.png_info);
    return true;
}

bool png_row(PlatPrintJob& job) {
    if (setjmp(png_jmpbuf(job.png))) return false;
    png_write_row(job.png, job.rgb);
    return true;
}

bool png_finish(PlatPrintJob& job) {
    if (setjmp(png_jmpbuf(job.png))) return false;
    png_write_end(job.png, job.png_info);
    return true;
}

// Gives the finished temporary file the next free page name.
bool publish_page(const std::string& temp_path) {
    for (;;) {
        uint32_t number = next_page_number.fetch_add(1);
        if (number > kLastPageNumber) return false;
        char name[32];
        snprintf(name, sizeof name, "/page-%06u.png", number);
        std::string path = page_folder + name;
        if (renameat2(AT_FDCWD, temp_path.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0)
            return true;
        if (errno == EEXIST) continue;
        if (errno != EINVAL && errno != ENOSYS) return false;
        // A file system without the no-replace rename: test, then rename.
        if (access(path.c_str(), F_OK) == 0) continue;
        return rename(temp_path.c_str(), path.c_str()) == 0;
    }
}

void png_close(PlatPrintJob& job, bool complete) {
    bool written = complete && job.png && job.rows_written == job.page.height && png_finish(job);
    if (job.png) png_destroy_write_struct(&job.png, job.png_info ? &job.png_info : nullptr);
    bool closed = job.file && fclose(job.file) == 0;
    job.file = nullptr;
    if (job.temp_path.find("XXXXXX") != std::string::npos) return;  // never made
    if (!(written && closed && publish_page(job.temp_path))) unlink(job.temp_path.c_str());
}

// ---- CUPS ----

PlatPrintJob* cups_open(PlatPrintJob* job, int64_t* width, int64_t* height) {
    job->dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, nullptr, nullptr);
    if (!job->dest) return nullptr;
    char resource[1024];
    job->http = cupsConnectDest(job->dest, CUPS_DEST_FLAGS_NONE, kConnectTimeoutMs, nullptr,
                                resource, sizeof resource, nullptr, nullptr);
    if (!job->http) return nullptr;
    job->info = cupsCopyDestInfo(job->http, job->dest);
    if (!job->info) return nullptr;
    if (!cupsGetDestMediaDefault(job->http, job->dest, job->info, CUPS_MEDIA_FLAGS_DEFAULT,
                                 &job->media)) {
        memset(&job->media, 0, sizeof job->media);
        job->media.width = kA4Width;
        job->media.length = kA4Length;
    }
    job->xdpi = job->ydpi = kDefaultDpi;
    ipp_attribute_t* resolution =
        cupsFindDestDefault(job->http, job->dest, job->info, "printer-resolution");
    if (resolution && ippGetValueTag(resolution) == IPP_TAG_RESOLUTION) {
        ipp_res_t units;
        int y = 0;
        int x = ippGetResolution(resolution, 0, &y, &units);
        if (units == IPP_RES_PER_CM) {
            x = static_cast<int>(x * 254LL / 100);
            y = static_cast<int>(y * 254LL / 100);
        }
        if (x > 0 && y > 0) {
            job->xdpi = x;
            job->ydpi = y;
        }
    }
    const cups_size_t& m = job->media;
    *width = pixels_at(m.width, job->xdpi) - pixels_at(m.left, job->xdpi) -
             pixels_at(m.right, job->xdpi);
    *height = pixels_at(m.length, job->ydpi) - pixels_at(m.top, job->ydpi) -
              pixels_at(m.bottom, job->ydpi);
    if (*width < 1 || *height < 1) return nullptr;
    return job;
}

bool cups_begin(PlatPrintJob& job, int32_t divisor) {
    int xdpi = job.xdpi / divisor, ydpi = job.ydpi / divisor;
    if (xdpi < 1 || ydpi < 1) return false;
    pwg_media_t* pwg = pwgMediaForSize(job.media.width, job.media.length);
    if (!pwg) return false;
    if (cupsCreateDestJob(job.http, job.dest, job.info, &job.job_id, job.document.c_str(), 0,
                          nullptr) != IPP_STATUS_OK)
        return false;
    if (cupsStartDestDocument(job.http, job.dest, job.info, job.job_id, job.document.c_str(),
                              "image/pwg-raster", 0, nullptr, 1) != HTTP_STATUS_CONTINUE)
        return false;
    job.raster = cupsRasterOpenIO(write_to_request, job.http, CUPS_RASTER_WRITE_PWG);
    if (!job.raster) return false;
    cups_page_header2_t header;
    if (!cupsRasterInitPWGHeader(&header, pwg, "srgb_8", xdpi, ydpi, "one-sided", nullptr) ||
        !cupsRasterWriteHeader2(job.raster, &header))
        return false;
    const cups_size_t& m = job.media;
    PlatPrintPage& page = job.page;
    page.paper_width = static_cast<int32_t>(header.cupsWidth);
    page.paper_height = static_cast<int32_t>(header.cupsHeight);
    page.offset_x = static_cast<int32_t>(pixels_at(m.left, xdpi));
    page.offset_y = static_cast<int32_t>(pixels_at(m.top, ydpi));
    page.width = static_cast<int32_t>(page.paper_width - page.offset_x - pixels_at(m.right, xdpi));
    page.height =
        static_cast<int32_t>(page.paper_height - page.offset_y - pixels_at(m.bottom, ydpi));
    if (page.width < 1 || page.height < 1 || header.cupsBytesPerLine < header.cupsWidth * 3)
        return false;
    job.line_bytes = header.cupsBytesPerLine;
    job.line = static_cast<uint8_t*>(malloc(job.line_bytes));
    if (!job.line) return false;
    memset(job.line, 255, job.line_bytes);
    return true;
}

bool cups_paper_line(PlatPrintJob& job, const uint8_t* rgb) {
    if (rgb)
        memcpy(job.line + static_cast<size_t>(job.page.offset_x) * 3, rgb,
               static_cast<size_t>(job.page.width) * 3);
    bool sent = cupsRasterWritePixels(job.raster, job.line, job.line_bytes) == job.line_bytes;
    if (rgb)
        memset(job.line + static_cast<size_t>(job.page.offset_x) * 3, 255,
               static_cast<size_t>(job.page.width) * 3);
    if (sent) ++job.lines_written;
    return sent;
}

bool cups_row(PlatPrintJob& job) {
    while (job.lines_written < static_cast<uint32_t>(job.page.offset_y))
        if (!cups_paper_line(job, nullptr)) return false;
    return cups_paper_line(job, job.rgb);
}

void cups_close(PlatPrintJob& job, bool complete) {
    bool sent = complete && job.raster && job.rows_written == job.page.height;
    while (sent && job.lines_written < static_cast<uint32_t>(job.page.paper_height))
        sent = cups_paper_line(job, nullptr);
    if (job.raster) cupsRasterClose(job.raster);
    if (job.job_id > 0) {
        if (!sent || cupsFinishDestDocument(job.http, job.dest, job.info) != IPP_STATUS_OK) {
            // The connection may be in the middle of the document: cancel on a fresh one.
            httpClose(job.http);
            job.http = nullptr;
            cupsCancelDestJob(CUPS_HTTP_DEFAULT, job.dest, job.job_id);
        }
    }
    free(job.line);
    if (job.info) cupsFreeDestInfo(job.info);
    if (job.http) httpClose(job.http);
    if (job.dest) cupsFreeDests(1, job.dest);
}

}  // namespace

PlatPrintJob* plat_print_open(const char* document, int64_t* width, int64_t* height) {
    auto* job = new PlatPrintJob{};
    job->document = document;
    job->to_file = print_to_files;
    if (job->to_file) {
        job->temp_path = page_folder + "/.page-XXXXXX";
        *width = page_width;
        *height = page_height;
        return job;
    }
    if (cups_open(job, width, height)) return job;
    plat_print_close(job, false);
    return nullptr;
}

bool plat_print_begin_page(PlatPrintJob* job, int32_t divisor, PlatPrintPage* page) {
    if (divisor < 1) return false;
    if (job->to_file) {
        PlatPrintPage& p = job->page;
        p.width = static_cast<int32_t>(page_width / divisor);
        p.height = static_cast<int32_t>(page_height / divisor);
        if (p.width < 1 || p.height < 1) return false;
        p.paper_width = p.width;
        p.paper_height = p.height;
        p.offset_x = p.offset_y = 0;
    }
    bool begun = job->to_file ? png_begin(*job) : cups_begin(*job, divisor);
    if (!begun) return false;
    job->rgb = static_cast<uint8_t*>(malloc(static_cast<size_t>(job->page.width) * 3));
    if (!job->rgb) return false;
    *page = job->page;
    return true;
}

bool plat_print_write_row(PlatPrintJob* job, const uint32_t* row) {
    if (!job->rgb || job->rows_written >= job->page.height) return false;
    plat_print_rgb_row(row, job->page.width, job->rgb);
    bool written = job->to_file ? png_row(*job) : cups_row(*job);
    if (written) ++job->rows_written;
    return written;
}

void plat_print_close(PlatPrintJob* job, bool complete) {
    if (!job) return;
    if (job->to_file)
        png_close(*job, complete);
    else
        cups_close(*job, complete);
    free(job->rgb);
    delete job;
}
