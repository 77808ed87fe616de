// Page 171 "LOGO IMG" of the preference sheet (WinCE only): the logo image
// file, made from a BMP when one is chosen, and the screen type it is for.
#pragma once

#include "V6Pages.h"

namespace brov6 {

enum V6LogoId : int {
    V6_IDC_LOGO_PATH = 1022,
    V6_IDC_LOGO_ENABLE = 1097,
    V6_IDC_LOGO_TYPE = 1099,
    V6_IDC_LOGO_BROWSE = 1146,
};

inline constexpr char kV6LogoFilter[] =
    "BMP Files(*.bmp)|*.bmp|BIN Files(*.bin)|*.bin|All Files (*.*)|*.*||";
inline constexpr char kV6BadBmp[] = "This BMP file is wrong!";
inline constexpr char kV6BadConvertedBin[] = "The converted BIN file is wrong!";
inline constexpr char kV6BadBinSize[] = "The BIN file size is wrong!";

// The length a logo file of the settings' type has, in bytes.
int64_t LogoFileBytes(const Config& c);

class LogoPage : public V6Page {
public:
    LogoPage() : V6Page(V6_PAGE_LOGO, "LOGO IMG") {}

    void InitDialog() override { ShowLogo(); }
    // Refuses (with the box) while an enabled logo file misfits its type.
    bool Apply() override;
    void ShowLogo();
    // The "..." button.
    void Browse();

protected:
    void OnEdited(int id) override;
    void OnClicked(int id) override;
    void OnSelected(int id) override;

private:
    // True when the logo file exists with a length other than its type's.
    bool Misfits() const;
    void Error(const char* text);
};

}  // namespace brov6
