#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QPushButton;

namespace Quillnest {

// The small window shown while a fingerprint is awaited: the reason of the request, what to do,
// and Cancel. Cancel, or closing the window, emits cancelled(); dismiss() closes it without.
class FingerprintPrompt final : public QWidget {
    Q_OBJECT

  public:
    explicit FingerprintPrompt(const QString& reason);

    // A line under the instruction, such as why the last scan did not count.
    void setStatus(const QString& status);
    void dismiss();

    QString reason() const;
    QString status() const;
    QPushButton* cancelButton() const { return cancelButton_; }

  signals:
    void cancelled();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    QLabel* reason_;
    QLabel* status_;
    QPushButton* cancelButton_;
    bool dismissed_ = false;
};

}  // namespace Quillnest
