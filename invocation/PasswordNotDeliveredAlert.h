#pragma once

#include <memory>
#include <string>

class QMessageBox;
class QWidget;

namespace Quillnest {

// The one message a failed password request shows: a warning titled "Password not delivered"
// with the failure's sentence below it and a single "OK" button.
inline constexpr const char* kPasswordNotDeliveredTitle = "Password not delivered";

// The alert, not yet shown.
std::unique_ptr<QMessageBox> makePasswordNotDeliveredAlert(const std::string& message,
                                                           QWidget* parent = nullptr);

// Shows the alert modally and returns once the user has closed it. Main thread only; the event
// loop keeps running meanwhile.
void showPasswordNotDeliveredAlert(const std::string& message);

}  // namespace Quillnest
