// A scratch device root for engine tests: the host program's folder is
// "\Engine\", and files are written below the root by device path.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "NvAgpsHw.h"
#include "NvContext.h"
#include "NvFm.h"
#include "NvGpsApi.h"
#include "NvOsSystemServices.h"
#include "NvxDriverStandIn.h"

class NvEngineFixture : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = std::filesystem::temp_directory_path() /
                ("nvcore-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_ / "Engine");
        NvOsDeviceRootSet(root_.c_str());
        NvOsModulePathSet("\\Engine\\satengine-host");
        NvxStandInReset();  // the simulated capture board, without faults
        NvContextTestReset();
    }

    void TearDown() override {
        if (engine_ != nullptr) NvGpsStop(&engine_);
        NvxStandInReset();
        NvOsDeviceRootSet(nullptr);
        NvOsModulePathSet(nullptr);
        std::filesystem::remove_all(root_);
    }

    // Writes text to a path relative to the device root ("Engine/hw.xml").
    void Write(const std::string& relative, const std::string& text) {
        const auto path = root_ / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << text;
    }

    bool Exists(const std::string& relative) const {
        return std::filesystem::exists(root_ / relative);
    }

    std::string Read(const std::string& relative) const {
        std::ifstream in(root_ / relative);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    SNvEngineContext* Context() const { return static_cast<SNvEngineContext*>(engine_); }

    // A configuration file with CONFIG properties given as NAME="..." VALUE="..." pairs.
    static std::string ConfigXml(const std::string& properties) {
        return "<NORVELANT>\n <CONFIG>\n" + properties + " </CONFIG>\n</NORVELANT>\n";
    }
    static std::string Property(const std::string& name, const std::string& value) {
        return "  <PROPERTY NAME=\"" + name + "\" VALUE=\"" + value + "\"/>\n";
    }

    std::filesystem::path root_;
    void* engine_ = nullptr;
};
