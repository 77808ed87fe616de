#include "V6LogBox.h"

#include <QScrollBar>

namespace brov6ui {

namespace {

QString Lines(const std::string& text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size())).replace("\r\n", "\n");
}

}  // namespace

V6LogBox::V6LogBox(QWidget* parent) : QPlainTextEdit(parent) {
    setReadOnly(true);
    setLineWrapMode(QPlainTextEdit::NoWrap);
}

V6LogBox::~V6LogBox() {
    Detach();
}

void V6LogBox::Attach(CEditInfo& box) {
    Detach();
    box_ = &box;
    setPlainText(Lines(box.Text()));
    ScrollToEnd();
    box.SetObserver([this](const std::string& line) { Append(line); }, [this] { clear(); });
}

void V6LogBox::Detach() {
    if (box_) box_->SetObserver({}, {});
    box_ = nullptr;
}

void V6LogBox::Append(const std::string& line) {
    appendPlainText(Lines(line));
    ScrollToEnd();
}

void V6LogBox::ScrollToEnd() {
    QScrollBar* bar = verticalScrollBar();
    bar->setValue(bar->maximum());
}

}  // namespace brov6ui
