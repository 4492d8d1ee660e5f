#pragma once

#include <functional>

class QWidget;

namespace Quillnest {

// What the application delegate starts, stops and asks for: the composition root.
class AppCoordinating {
  public:
    virtual ~AppCoordinating() = default;
    virtual void start() = 0;
    virtual void stop() = 0;
    // Makes the settings window on first use and brings it to the front.
    virtual void showSettings() = 0;
    // Runs `decorate` once with the settings window when it is made (at once if it exists):
    // the main menu goes into it.
    virtual void setSettingsWindowDecorator(std::function<void(QWidget& window)> decorate) = 0;
};

}  // namespace Quillnest
