#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

#include "base/Logger.h"
#include "invocation/SingleInstance.h"

namespace Quillnest {

// The one instance per user session, by the session bus name of the bundle identifier: the
// first launch owns the name and serves org.freedesktop.Application at
// /org/quillnest/Quillnest; a later launch calls Activate on it, which shows the settings window.
class DBusSingleInstance final : public SingleInstanceLocking {
  public:
    static constexpr const char* objectPath = "/org/quillnest/Quillnest";
    static constexpr const char* interfaceName = "org.freedesktop.Application";

    // `serviceName` empty: the bundle identifier. Tests pass names of their own.
    explicit DBusSingleInstance(QDBusConnection bus = QDBusConnection::sessionBus(),
                                QString serviceName = {});
    ~DBusSingleInstance() override;
    DBusSingleInstance(const DBusSingleInstance&) = delete;
    DBusSingleInstance& operator=(const DBusSingleInstance&) = delete;

    Claim claim(std::function<void()> onShowRequest) override;
    bool showRunningInstance() override;

  private:
    class Adaptor;

    QDBusConnection bus_;
    QString serviceName_;
    Logger logger_{"AppDelegate"};
    std::unique_ptr<Adaptor> adaptor_;
    bool claimed_ = false;
};

}  // namespace Quillnest
