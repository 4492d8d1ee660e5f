// Proves that tests/harness/with-desktop.sh gives each integration test what the real bindings
// need: an X server with XTEST and a window manager, the AT-SPI bus switched on, an unlocked
// keyring, and folders of its own.
//
// libsecret first: GLib's headers use the name "signals", which Qt defines as a macro.
#include <libsecret/secret.h>

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

// Last: Xlib defines macros (Bool, Status, None) that clash with names in the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace Quillnest {
namespace {

QString env(const char* name) {
    return qEnvironmentVariable(name);
}

TEST(HarnessTest, DisplayHasXTestAndAWindowManager) {
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr) << "DISPLAY=" << env("DISPLAY").toStdString();
    int opcode = 0, event = 0, error = 0;
    EXPECT_TRUE(XQueryExtension(display, "XTEST", &opcode, &event, &error));

    // EWMH: the active-window tracking needs a window manager that announces itself.
    Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    int status = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False,
                                    XA_WINDOW, &type, &format, &count, &after, &data);
    EXPECT_EQ(status, Success);
    EXPECT_EQ(count, 1u) << "no window manager on the display";
    if (data != nullptr) {
        XFree(data);
    }
    XCloseDisplay(display);
}

TEST(HarnessTest, AccessibilityBusAnswersAndIsEnabled) {
    QDBusConnection session = QDBusConnection::sessionBus();
    ASSERT_TRUE(session.isConnected());

    QDBusReply<QString> address = session.call(QDBusMessage::createMethodCall(
        "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress"));
    ASSERT_TRUE(address.isValid()) << address.error().message().toStdString();
    EXPECT_TRUE(address.value().startsWith("unix:")) << address.value().toStdString();

    QDBusMessage get = QDBusMessage::createMethodCall("org.a11y.Bus", "/org/a11y/bus",
                                                      "org.freedesktop.DBus.Properties", "Get");
    get << QString("org.a11y.Status") << QString("IsEnabled");
    QDBusReply<QDBusVariant> enabled = session.call(get);
    ASSERT_TRUE(enabled.isValid()) << enabled.error().message().toStdString();
    EXPECT_TRUE(enabled.value().variant().toBool());

    // The bus it names must itself take connections: that is where applications register.
    QDBusConnection a11y = QDBusConnection::connectToBus(address.value(), "harness-a11y-probe");
    EXPECT_TRUE(a11y.isConnected()) << a11y.lastError().message().toStdString();
    QDBusConnection::disconnectFromBus("harness-a11y-probe");
}

const SecretSchema* probeSchema() {
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "org.quillnest.Quillnest.HarnessProbe";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {"probe", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &schema;
}

TEST(HarnessTest, KeyringStoresAndLooksUpAnItem) {
    EXPECT_FALSE(env("QUILLNEST_KEYRING_PASSWORD").isEmpty());
    const QByteArray key = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
    const char* secret = "s3cret ü€";

    // With the default collection locked, the store would wait for an unlock prompt and fail.
    GError* error = nullptr;
    gboolean stored = secret_password_store_sync(probeSchema(), SECRET_COLLECTION_DEFAULT,
                                                 "Quillnest harness probe", secret, nullptr, &error,
                                                 "probe", key.constData(), nullptr);
    ASSERT_TRUE(stored) << (error != nullptr ? error->message : "");

    gchar* found = secret_password_lookup_sync(probeSchema(), nullptr, &error, "probe",
                                               key.constData(), nullptr);
    ASSERT_EQ(error, nullptr) << error->message;
    ASSERT_NE(found, nullptr);
    EXPECT_STREQ(found, secret);
    secret_password_free(found);

    secret_password_clear_sync(probeSchema(), nullptr, &error, "probe", key.constData(), nullptr);
    EXPECT_EQ(error, nullptr);
    g_clear_error(&error);
}

TEST(HarnessTest, SessionHasFreshFoldersOfItsOwn) {
    const QStringList names = {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                               "XDG_RUNTIME_DIR"};
    const QString home = env("HOME");
    const passwd* user = getpwuid(getuid());
    ASSERT_NE(user, nullptr);
    EXPECT_NE(QDir(home).canonicalPath(), QDir(user->pw_dir).canonicalPath());

    // All five live side by side in one folder that the harness made for this session.
    const QString sessionFolder = QFileInfo(home).absolutePath();
    // (The harness falls back to /tmp when TMPDIR is too long for socket paths.)
    EXPECT_TRUE(sessionFolder.startsWith(QDir::tempPath() + "/") ||
                sessionFolder.startsWith("/tmp/"))
        << sessionFolder.toStdString();
    QSet<QString> distinct;
    for (const QString& name : names) {
        const QString path = env(name.toLatin1().constData());
        SCOPED_TRACE(name.toStdString() + "=" + path.toStdString());
        EXPECT_TRUE(QFileInfo(path).isDir());
        EXPECT_EQ(QFileInfo(path).absolutePath(), sessionFolder);
        distinct.insert(path);
    }
    EXPECT_EQ(distinct.size(), names.size());

    // Nothing of the daemons' or of another session's ends up in HOME.
    EXPECT_TRUE(
        QDir(home)
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
            .isEmpty());

    struct stat runtime {};
    ASSERT_EQ(stat(env("XDG_RUNTIME_DIR").toLocal8Bit().constData(), &runtime), 0);
    EXPECT_EQ(runtime.st_mode & 0777, 0700u);

    EXPECT_TRUE(env("AT_SPI_BUS_ADDRESS").isEmpty());
    EXPECT_TRUE(env("QT_QPA_PLATFORM").isEmpty());
    EXPECT_EQ(env("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), "1");
}

TEST(HarnessTest, NoSystemBusStandInUnlessAskedFor) {
    // This file runs without --system-bus: whatever system bus there is, it is not one of ours.
    const QString sessionFolder = QFileInfo(env("HOME")).absolutePath();
    EXPECT_FALSE(env("DBUS_SYSTEM_BUS_ADDRESS").contains(sessionFolder));
}

}  // namespace
}  // namespace Quillnest
