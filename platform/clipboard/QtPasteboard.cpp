#include "platform/clipboard/QtPasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace Quillnest {

namespace {

QString qString(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

class WriteScope {
  public:
    explicit WriteScope(bool& flag) : flag_(flag) { flag_ = true; }
    ~WriteScope() { flag_ = false; }
    WriteScope(const WriteScope&) = delete;
    WriteScope& operator=(const WriteScope&) = delete;

  private:
    bool& flag_;
};

}  // namespace

QtPasteboard::QtPasteboard() : clipboard_(QGuiApplication::clipboard()) {
    changed_ = QObject::connect(clipboard_, &QClipboard::changed, [this](QClipboard::Mode mode) {
        if (mode == QClipboard::Clipboard && !writing_) {
            ++changeCount_;
        }
    });
}

QtPasteboard::~QtPasteboard() {
    QObject::disconnect(changed_);
}

std::int64_t QtPasteboard::declareTypes(const std::vector<std::string>& types) {
    auto* data = new QMimeData;
    for (const std::string& type : types) {
        data->setData(qString(type), QByteArray());
    }
    {
        WriteScope scope(writing_);
        clipboard_->setMimeData(data, QClipboard::Clipboard);
    }
    ours_ = data;
    return ++changeCount_;
}

bool QtPasteboard::setString(std::string_view value, std::string_view type) {
    if (ours_.isNull() || clipboard_->mimeData(QClipboard::Clipboard) != ours_.data() ||
        !ours_->hasFormat(qString(type))) {
        return false;
    }
    // In place: the clipboard answers requests from this object, and replacing it would show
    // other programs a half-written clipboard (text without the concealed markers).
    ours_->setData(qString(type), QByteArray(value.data(), static_cast<qsizetype>(value.size())));
    return true;
}

std::int64_t QtPasteboard::clearContents() {
    {
        WriteScope scope(writing_);
        clipboard_->clear(QClipboard::Clipboard);
    }
    ours_ = nullptr;
    return ++changeCount_;
}

}  // namespace Quillnest
