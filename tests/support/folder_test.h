// The fixtures of tests that work with files in a temporary folder of their own,
// and of those whose statements act on the current folder (SHELL, KILL, NAME, the
// folder statements), which make that folder the current one.
#pragma once

#include <string>

#include "devices/files.h"
#include "platform/platform.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_startup.h"

// The current folder ("" when it cannot be asked).
inline std::string rt_test_current_folder() {
    std::string path;
    return plat_current_directory(&path) ? path : "";
}

// The fixture of tests whose files live in a fresh temporary folder of their own:
// `dir` is its path, and after each test the files the runtime still holds open are
// closed and the folder goes with everything in it.
class TempFolderTest : public RuntimeTest {
protected:
    explicit TempFolderTest(const std::string& prefix) : folder(prefix) {}
    void SetUp() override {
        RuntimeTest::SetUp();
        dir = folder.path();
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override {
        file_close_all();
        EXPECT_TRUE(folder.remove());
        RuntimeTest::TearDown();
    }
    std::string path(const std::string& name) const { return folder.path(name); }
    void write_file(const std::string& name, const std::string& bytes) const {
        folder.write_file(name, bytes);
    }
    std::string read_file(const std::string& name) const { return folder.read_file(name); }

    TempFolder folder;
    std::string dir;  // folder.path()
};

// The same folder made the current one for the test; the folder it came from is
// current again afterwards.
class InTempFolderTest : public TempFolderTest {
protected:
    explicit InTempFolderTest(const std::string& prefix) : TempFolderTest(prefix) {}
    void SetUp() override {
        TempFolderTest::SetUp();
        if (HasFatalFailure()) return;
        previous = rt_test_current_folder();
        ASSERT_TRUE(plat_change_directory(dir));
    }
    void TearDown() override {
        file_close_all();
        plat_change_directory(previous);
        TempFolderTest::TearDown();
    }
    std::string previous;
};
