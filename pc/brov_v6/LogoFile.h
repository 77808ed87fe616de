// The bare logo pixel file made from a 24-bit BMP.
#pragma once

#include <string>

// 0 on success, -1 on failure (with a line on standard output saying why).
// The pixels appear under logoPath only when the whole conversion worked:
// a failure leaves an earlier logo file as it was and creates none.
int BmpToLogoFile(const std::string& bmpPath, const std::string& logoPath, int width, int height,
                  int bits32);
