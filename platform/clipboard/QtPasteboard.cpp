#include "platform/clipboard/QtPasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <memory>
#include <vector>

#include "base/ScopeExit.h"
#include "base/SecureMemory.h"

namespace Quillnest {

namespace {

QString qString(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The value buffers written into one QMimeData. The clipboard owns the data and deletes it when it
// lets it go (our clear, our next copy, another program taking the selection); the values are
// passwords, so they are overwritten in place then. Every copy Qt handed out of them shares these
// buffers, so those read zeros too.
using WrittenValues = std::vector<QByteArray>;

void wipe(WrittenValues& values) noexcept {
    for (const QByteArray& value : values) {
        // In place, not through a detached copy: every copy Qt handed out must read zeros.
        secureZeroSharedStorage(value);
    }
    values.clear();
}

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
    auto values = std::make_shared<WrittenValues>();
    QObject::connect(data, &QObject::destroyed, [values] { wipe(*values); });
    values_ = values;
    {
        writing_ = true;
        const ScopeExit written([this] { writing_ = false; });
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
    const QByteArray bytes(value.data(), static_cast<qsizetype>(value.size()));
    if (const std::shared_ptr<std::vector<QByteArray>> values = values_.lock()) {
        values->push_back(bytes);
    }
    ours_->setData(qString(type), bytes);
    return true;
}

std::int64_t QtPasteboard::clearContents() {
    {
        writing_ = true;
        const ScopeExit written([this] { writing_ = false; });
        clipboard_->clear(QClipboard::Clipboard);
    }
    ours_ = nullptr;
    return ++changeCount_;
}

}  // namespace Quillnest
