#include "Fonts.h"

#include <QApplication>
#include <QFontInfo>
#include <QFontMetrics>

namespace nvui {

void UseProgramFonts() {
    QFont font = QApplication::font();
    // The family the platform resolved, not its alias ("Sans Serif"): an
    // alias in a list of families matches nothing, and the Hangul family
    // would then draw the Latin texts too, a backslash as a won sign.
    const QString resolved = QFontInfo(font).family();
    if (resolved == kHangulFontFamily) return;
    font.setFamilies({resolved, kHangulFontFamily});
    QApplication::setFont(font);
}

QString MissingGlyphs(const QFont& font, const QString& text) {
    const QFontMetrics metrics(font);
    QString missing;
    for (const char32_t c : text.toUcs4()) {
        if (c < 0x20 || metrics.inFontUcs4(c)) continue;
        const QString one = QString::fromUcs4(&c, 1);
        if (!missing.contains(one)) missing += one;
    }
    return missing;
}

}  // namespace nvui
