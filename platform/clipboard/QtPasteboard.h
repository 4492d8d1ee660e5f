#pragma once

#include <QByteArray>
#include <QMetaObject>
#include <QPointer>

#include <memory>
#include <vector>

#include "invocation/Pasteboard.h"

class QClipboard;
class QMimeData;

namespace Quillnest {

// The CLIPBOARD selection through QClipboard (a QGuiApplication must exist). X11 has no change
// count, so this keeps its own: it moves on our own writes and on every change the clipboard
// reports besides them (another program took the selection, or another part of this one wrote).
// Main thread only.
class QtPasteboard final : public PasteboardAccessing {
  public:
    QtPasteboard();
    ~QtPasteboard() override;
    QtPasteboard(const QtPasteboard&) = delete;
    QtPasteboard& operator=(const QtPasteboard&) = delete;

    std::int64_t declareTypes(const std::vector<std::string>& types) override;
    bool setString(std::string_view value, std::string_view type) override;
    std::int64_t changeCount() const override { return changeCount_; }
    std::int64_t clearContents() override;

  private:
    QClipboard* clipboard_;
    QMetaObject::Connection changed_;
    // The data of our last declareTypes; the clipboard owns it and deletes it once replaced.
    QPointer<QMimeData> ours_;
    // The values written into it, zeroed when the clipboard deletes it.
    std::weak_ptr<std::vector<QByteArray>> values_;
    // Set during our own writes, whose change signals the count already has.
    bool writing_ = false;
    std::int64_t changeCount_ = 0;
};

}  // namespace Quillnest
