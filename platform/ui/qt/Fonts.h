// The programs' fonts: the platform's default family with a Hangul family
// behind it, so that the system's Korean texts never show as boxes where
// the default family has no Hangul (DejaVu, for one).
#pragma once

#include <QFont>
#include <QString>

namespace nvui {

// Debian's fonts-nanum (scripts/setup.sh installs it).
inline constexpr char kHangulFontFamily[] = "NanumGothic";

// Puts the Hangul family behind the application font's own families; every
// window and message box takes the application font. Call once the
// QApplication exists (GuiProgram and the GUI tests' main do).
void UseProgramFonts();

// The characters of text that the font, with its fallbacks, draws as boxes.
QString MissingGlyphs(const QFont& font, const QString& text);

}  // namespace nvui
