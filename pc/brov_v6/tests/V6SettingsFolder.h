// A settings record whose INI files live in a scratch folder of the test's
// own: the numbered sets and the configuration file in its "windows" folder,
// "BROV_V6_My.INI" beside it.
#pragma once

#include "BrovV6Config.h"
#include "PrivateProfile.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

class V6SettingsFolder {
public:
    V6SettingsFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "v6settings-XXXXXX").string();
        dir = mkdtemp(pattern.data());
        std::filesystem::create_directory(dir / "windows");
        nvprofile::SetWindowsFolder((dir / "windows").string());
        config.SetFileNames(dir.string());
        config.Load(0, 0);
    }
    ~V6SettingsFolder() {
        nvprofile::SetWindowsFolder("");
        std::filesystem::remove_all(dir);
    }
    V6SettingsFolder(const V6SettingsFolder&) = delete;
    V6SettingsFolder& operator=(const V6SettingsFolder&) = delete;

    std::string Path(const std::string& name) const { return (dir / name).string(); }
    // Where a bare INI name of the settings is.
    std::string Windows(const std::string& name) const { return (dir / "windows" / name).string(); }
    static std::string Text(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // The settings as another run of the program would read them.
    Config Reloaded() const {
        Config again;
        again.SetFileNames(dir.string());
        again.Load(0, 0);
        return again;
    }

    std::filesystem::path dir;
    Config config;
};
