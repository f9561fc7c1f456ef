// Printed pages for tests: a private folder that the printer writes its PNG pages
// into (RT_PRINT_DIR, RT_PRINT_SIZE), and the pages read back as RGB pixels.
#pragma once

#include <dirent.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"

// A page read back: width x height pixels of three bytes.
struct PrintedPage {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> rgb;
    uint32_t at(int32_t x, int32_t y) const {
        size_t i = (static_cast<size_t>(y) * width + x) * 3;
        return (uint32_t{rgb[i]} << 16) | (uint32_t{rgb[i + 1]} << 8) | rgb[i + 2];
    }
};

// Reads an 8-bit RGB PNG; false when it is not one.
inline bool rt_test_read_png(const std::string& path, PrintedPage* page) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    bool rgb8 = image.format == PNG_FORMAT_RGB;
    image.format = PNG_FORMAT_RGB;
    page->width = static_cast<int32_t>(image.width);
    page->height = static_cast<int32_t>(image.height);
    page->rgb.assign(PNG_IMAGE_SIZE(image), 0);
    if (!png_image_finish_read(&image, nullptr, page->rgb.data(), 0, nullptr)) return false;
    return rgb8;
}

// Every file name in a folder, sorted.
inline std::vector<std::string> rt_test_folder_names(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A fresh folder named in RT_PRINT_DIR with RT_PRINT_SIZE set (or unset when
// empty); the caller re-reads the environment (start-up does). The destructor
// removes the folder and both settings.
class PrintFolder {
public:
    explicit PrintFolder(const std::string& size) {
        path_ = rt_test_make_temp_folder("rt_print");
        setenv("RT_PRINT_DIR", path_.c_str(), 1);
        if (size.empty())
            unsetenv("RT_PRINT_SIZE");
        else
            setenv("RT_PRINT_SIZE", size.c_str(), 1);
    }
    ~PrintFolder() {
        rt_test_remove_folder(path_);
        unsetenv("RT_PRINT_DIR");
        unsetenv("RT_PRINT_SIZE");
    }
    PrintFolder(const PrintFolder&) = delete;
    PrintFolder& operator=(const PrintFolder&) = delete;

    const std::string& path() const { return path_; }
    // Every file in the folder: finished pages only, if the printer keeps its
    // temporaries out of sight.
    std::vector<std::string> names() const { return rt_test_folder_names(path_); }
    int32_t page_count() const { return static_cast<int32_t>(names().size()); }
    // Page n (from 1) as named by the printer.
    bool read(int32_t n, PrintedPage* page) const {
        char name[32];
        snprintf(name, sizeof name, "/page-%06d.png", n);
        return rt_test_read_png(path_ + name, page);
    }

private:
    std::string path_;
};
