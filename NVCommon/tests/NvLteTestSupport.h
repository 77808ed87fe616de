// Shared pieces of the long-term ephemeris tests: a zeroed store that is
// cleared (sample arrays freed) when it goes, and a fresh device root.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "NvLte.h"
#include "NvOsSystemServices.h"
#include "support/NvLogSinkCapture.h"

// Clears before freeing, because the sample arrays are reached through the store. The memory comes
// from calloc, so it goes back through free, not delete.
struct LteStoreDeleter {
    void operator()(SNvLteData* s) const {
        NvLteClear(s, 0);
        std::free(s);
    }
};
using LteStore = std::unique_ptr<SNvLteData, LteStoreDeleter>;

// The library gives the size, and zeroed memory serves as the empty store.
inline LteStore NewLteStore() {
    return LteStore(static_cast<SNvLteData*>(std::calloc(1, NvLteDataSize())));
}

class LteFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so the pattern must be a writable array.
        char pattern[] = "/tmp/nvlte-root-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        ASSERT_EQ(NvOsDeviceRootSet(root_.c_str()), 0);
        log_.Install();
    }
    void TearDown() override {
        NvOsDeviceRootSet(nullptr);
        std::filesystem::remove_all(root_);
    }
    // Writes text as the device file \name.
    void Write(const std::string& name, const std::string& text) {
        // The temporary stream closes at the end of the statement, so the text is complete before
        // a loader opens it.
        std::ofstream(root_ + "/" + name, std::ios::binary) << text;
    }
    static std::string ReadData(const std::string& name) {
        // Reads from the test data directory, not the device root; a file that cannot be opened
        // gives an empty string.
        std::ifstream in(std::string(NV_GPS_DATA_DIR) + "/" + name, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string Bytes(const std::string& name) {
        std::ifstream in(root_ + "/" + name, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    bool Traced(const std::string& text) const {
        // The whole record must match, not just a part of it.
        for (const auto& r : log_.records)
            if (r.text == text) return true;
        return false;
    }
    std::string root_;
    NvLogSinkCapture log_;
};
