#include "LogoPage.h"

#include "LogoFile.h"
#include "MessageBoxRequest.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace brov6 {

int64_t LogoFileBytes(const Config& c) {
    const LogoGeometryT g = c.LogoGeometry();
    return int64_t(g.width) * g.height * (g.color32 ? 4 : 2);
}

void LogoPage::ShowLogo() {
    const Config& c = S();
    const bool enabled = c.m_LogoEnable != 0;
    C(V6_IDC_LOGO_TYPE).selection =
        c.m_LogoImageType >= 0 && c.m_LogoImageType <= 3 ? c.m_LogoImageType : 0;
    C(V6_IDC_LOGO_PATH).text = c.m_LogoImagePath;
    C(V6_IDC_LOGO_ENABLE).checked = enabled;
    for (int id : {V6_IDC_LOGO_TYPE, V6_IDC_LOGO_PATH, V6_IDC_LOGO_BROWSE}) C(id).enabled = enabled;
}

void LogoPage::Error(const char* text) {
    Box(text, "ERROR", nvui::kMbOk | nvui::kMbIconError);
}

bool LogoPage::Misfits() const {
    const int64_t length = RegularFileLength(S().m_LogoImagePath);
    return length >= 0 && length != LogoFileBytes(S());
}

void LogoPage::OnEdited(int id) {
    if (id != V6_IDC_LOGO_PATH) return;
    S().m_LogoImagePath = Control(id).text;
    MarkChanged();
}

void LogoPage::OnClicked(int id) {
    if (id != V6_IDC_LOGO_ENABLE) return;
    S().m_LogoEnable = Control(id).checked ? 1 : 0;
    ShowLogo();
    MarkChanged();
}

void LogoPage::OnSelected(int id) {
    if (id != V6_IDC_LOGO_TYPE) return;
    S().m_LogoImageType = Control(id).selection;
    // A file made for another screen would reach the device garbled; the
    // type stays, so that another file can be chosen.
    if (Misfits()) Error(kV6BadBinSize);
    MarkChanged();
}

void LogoPage::Browse() {
    Config& c = S();
    const LogoGeometryT g = c.LogoGeometry();
    const auto chosen = ChooseOpenFile("logoImage.bmp", kV6LogoFilter);
    if (!chosen) return;
    std::filesystem::path logo = *chosen;
    std::string extension = logo.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char ch) { return char(std::tolower(ch)); });
    if (extension != ".bin") {
        logo.replace_extension(".bin");
        if (BmpToLogoFile(*chosen, logo.string(), g.width, g.height, g.color32 ? 1 : 0) != 0) {
            Error(kV6BadBmp);
            return;
        }
    }
    const int64_t length = RegularFileLength(logo.string());
    if (length < 0) {
        Error(kV6BadConvertedBin);
        return;
    }
    if (length != LogoFileBytes(c)) {
        Error(kV6BadBinSize);
        return;
    }
    c.m_LogoImagePath = logo.string();
    ShowLogo();
    MarkChanged();
}

bool LogoPage::Apply() {
    if (S().m_LogoEnable != 0 && Misfits()) {
        Error(kV6BadBinSize);
        return false;
    }
    S().Save();
    return true;
}

}  // namespace brov6
