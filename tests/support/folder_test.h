// The fixture of tests whose statements act on the current folder (SHELL, KILL,
// NAME, the folder statements): each test runs in a fresh temporary folder made the
// current one, and the folder it came from is current again afterwards.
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

class InTempFolderTest : public RuntimeTest {
protected:
    explicit InTempFolderTest(const std::string& prefix) : folder(prefix) {}
    void SetUp() override {
        RuntimeTest::SetUp();
        dir = folder.path();
        ASSERT_FALSE(dir.empty());
        previous = rt_test_current_folder();
        ASSERT_TRUE(plat_change_directory(dir));
    }
    void TearDown() override {
        file_close_all();
        plat_change_directory(previous);
        EXPECT_TRUE(folder.remove());
        RuntimeTest::TearDown();
    }
    TempFolder folder;
    std::string dir, previous;
};
