// A fresh folder under /tmp for a test's files, removed with everything in it when
// the test is done, and whole-file reads and writes of plain bytes. Header only: the
// unit tests, the X11 harness and the program tests all use it.
#pragma once

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

// Makes a new folder /tmp/<prefix>-XXXXXX; its path, or "" when none could be made.
inline std::string rt_test_make_temp_folder(const std::string& prefix) {
    std::string pattern = "/tmp/" + prefix + "-XXXXXX";
    return mkdtemp(pattern.data()) ? pattern : std::string();
}

// Removes a folder and everything in it, read-only entries too; true when that
// worked.
inline bool rt_test_remove_folder(const std::string& folder) {
    if (folder.empty()) return true;
    std::string command = "chmod -R u+w '" + folder + "'; rm -rf '" + folder + "'";
    return system(command.c_str()) == 0;
}

inline void rt_test_write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// The whole file ("" when it cannot be read).
inline std::string rt_test_read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// A test's own folder: made by the constructor (path() is "" if that failed), removed
// with its contents by the destructor.
class TempFolder {
public:
    explicit TempFolder(const std::string& prefix) : folder_(rt_test_make_temp_folder(prefix)) {}
    ~TempFolder() { rt_test_remove_folder(folder_); }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return folder_; }
    std::string path(const std::string& name) const { return folder_ + "/" + name; }
    void write_file(const std::string& name, const std::string& bytes) const {
        rt_test_write_file(path(name), bytes);
    }
    std::string read_file(const std::string& name) const { return rt_test_read_file(path(name)); }
    // Removes the folder now; true when that worked (the destructor then has nothing
    // left to do).
    bool remove() {
        bool removed = rt_test_remove_folder(folder_);
        folder_.clear();
        return removed;
    }

private:
    std::string folder_;
};
