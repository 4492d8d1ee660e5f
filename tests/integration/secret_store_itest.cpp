// The secret store against a real gnome-keyring: what it stores, what other Secret Service
// clients see of it, its failures, a locked keyring, and a session without a Secret Service.
//
// libsecret first: GLib's headers use the name "signals", which Qt defines as a macro.
#include <libsecret/secret.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Logger.h"
#include "base/QtExecutor.h"
#include "base/Task.h"
#include "base/Uuid.h"
#include "contract/SecretStoreContract.h"
#include "fakes/FakeBiometrics.h"
#include "platform/secret/SecretStore.h"
#include "support/TaskRunner.h"

namespace Quillnest {
namespace {

// One limit in milliseconds for every wait here: a task on the event loop, a D-Bus call, the bus
// daemon's start and end, and the whole run of the child process.
constexpr int kTimeoutMs = 20000;
// Set in the environment of the child process that has no Secret Service. Its presence skips the
// fixture's tests and lets ChildProcess run.
constexpr const char* kChildVariable = "QUILLNEST_SECRET_STORE_CHILD";

using Bytes = std::vector<std::uint8_t>;

// Copies the characters without a terminating zero, so "pw" gives two bytes.
Bytes bytesOf(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// The program's executor, with a hook that runs at the start of every blocking call: it stands
// for something that happens while a keyring call is under way.
class HookedExecutor final : public Executor {
  public:
    void post(std::function<void()> work) override { inner_.post(std::move(work)); }
    TimerId scheduleAfter(Nanoseconds delay, std::function<void()> work) override {
        return inner_.scheduleAfter(delay, std::move(work));
    }
    void cancelTimer(TimerId id) override { inner_.cancelTimer(id); }
    TimerTime now() const override { return inner_.now(); }
    void runBlocking(std::function<void()> work) override {
        // The hook is copied when the call is handed over, so clearing duringBlockingCall later
        // does not change a call that is already queued. It runs inside the same work item, just
        // before the work itself.
        inner_.runBlocking([hook = duringBlockingCall, work = std::move(work)] {
            if (hook) {
                hook();
            }
            work();
        });
    }

    // Empty by default, which leaves blocking calls as they are. Whoever sets it has to clear it
    // again, because the executor outlives the test.
    std::function<void()> duringBlockingCall;

  private:
    QtExecutor inner_;
};

// Made at first use and shared by all tests of the process. Tasks run on this same object, which
// is how a hook set on it reaches their blocking calls.
HookedExecutor& executor() {
    static HookedExecutor instance;
    return instance;
}

// Runs `task` on the Qt executor, as the program does, until it ends; gives its result or
// rethrows its error.
template <class T>
T await(Task<T> task) {
    auto outcome = testing::runTaskOnEventLoop(executor(), std::move(task),
                                               std::chrono::milliseconds(kTimeoutMs));
    // A task still running at the limit becomes a runtime_error, not a SecretStoreError.
    // storeErrorOf does not catch that type, so a hang cannot pass for a failure reported by the
    // store.
    if (!outcome.done) {
        throw std::runtime_error("the store did not answer in time");
    }
    return outcome.get();
}

// Runs the task through await and hands back the SecretStoreError it throws, so that a test can
// compare it. The task's result, if there is one, is dropped.
template <class T>
SecretStoreError storeErrorOf(Task<T> task) {
    try {
        await(std::move(task));
    } catch (const SecretStoreError& error) {
        return error;
    }
    ADD_FAILURE() << "the operation did not fail with a SecretStoreError";
    // ADD_FAILURE marks the test as failed but does not leave the function, so a value is still
    // needed. Status 0 is none of the statuses the tests expect.
    return SecretStoreError::keychain(0, "");
}

// Gives a new context on each call, so a test that invalidates one leaves the others approved.
std::shared_ptr<FakeBiometricContext> approvedContext() {
    auto context = std::make_shared<FakeBiometricContext>();
    context->approve();
    return context;
}

// Builds the whole log line expected of the store. Step "read" with status -25300 gives "Protected
// Keychain read failed for entry", the id, then ", status -25300".
std::string failureLine(const char* step, Uuid id, int status) {
    return std::string("Protected Keychain ") + step + " failed for entry " + id.toString() +
           ", status " + std::to_string(status);
}

// ---- What any other Secret Service client sees ----

struct SeenItem {
    std::string label;
    std::string contentType;
    // Stays empty, like contentType, when the item is locked or its secret cannot be loaded.
    Bytes value;
    std::string schemaAttribute;
    bool locked = false;
};

// The table owns copies of its strings and frees them with g_free, which is why even the constants
// are duplicated. The caller must unref the table.
GHashTable* attributesOf(Uuid id) {
    const std::string account = id.toString();
    GHashTable* attributes = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
    g_hash_table_insert(attributes, g_strdup("service"), g_strdup(kSecretStoreServiceName));
    g_hash_table_insert(attributes, g_strdup("account"), g_strdup(account.c_str()));
    return attributes;
}

// Returns a reference that the caller must unref. A failure is recorded with libsecret's message,
// and null is returned.
SecretService* plainService() {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    EXPECT_NE(service, nullptr) << (error ? error->message : "");
    g_clear_error(&error);
    return service;
}

// Every item with the entry's attributes; values only of unlocked items.
std::vector<SeenItem> itemsFor(Uuid id) {
    SecretService* service = plainService();
    GHashTable* attributes = attributesOf(id);
    GError* error = nullptr;
    // Without a schema the search goes by the two attributes alone. SECRET_SEARCH_ALL returns
    // every match instead of the first, so a duplicate item shows in the count. No unlock flag is
    // given, so locked items come back locked.
    GList* items = secret_service_search_sync(service, nullptr, attributes, SECRET_SEARCH_ALL,
                                              nullptr, &error);
    EXPECT_EQ(error, nullptr) << (error ? error->message : "");
    g_clear_error(&error);
    std::vector<SeenItem> seen;
    for (GList* node = items; node != nullptr; node = node->next) {
        auto* item = SECRET_ITEM(node->data);
        SeenItem entry;
        gchar* label = secret_item_get_label(item);
        entry.label = label ? label : "";
        g_free(label);
        GHashTable* itemAttributes = secret_item_get_attributes(item);
        // The looked-up string belongs to the table, so it is copied into the entry before the
        // table is released.
        auto* schema = static_cast<const char*>(g_hash_table_lookup(itemAttributes, "xdg:schema"));
        entry.schemaAttribute = schema ? schema : "";
        g_hash_table_unref(itemAttributes);
        entry.locked = secret_item_get_locked(item);
        // The search was not asked to load secrets, so each value is fetched here. A locked item
        // is left alone and keeps its empty value.
        if (!entry.locked && secret_item_load_secret_sync(item, nullptr, nullptr)) {
            SecretValue* value = secret_item_get_secret(item);
            gsize length = 0;
            const gchar* data = secret_value_get(value, &length);
            // Copies by length and not up to a terminator, so a value with a zero byte in it is
            // kept whole.
            entry.value.assign(data, data + length);
            entry.contentType = secret_value_get_content_type(value);
            secret_value_unref(value);
        }
        seen.push_back(entry);
    }
    // The list holds one reference to each item, so the items are released together with its
    // nodes.
    g_list_free_full(items, g_object_unref);
    g_hash_table_unref(attributes);
    g_object_unref(service);
    return seen;
}

// ---- Locking the keyring (gnome-keyring locks without a prompt; unlocking needs the password,
// which the harness gives us) ----

GVariant* callSecrets(const char* path, const char* interface, const char* method,
                      GVariant* arguments, const char* replyType) {
    // The call takes over the floating reference of `arguments`, and the reply belongs to the
    // caller, who must unref it. A null replyType accepts a reply of any type. An error is
    // recorded with the method's name and gives a null reply.
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    EXPECT_NE(bus, nullptr);
    GVariant* reply =
        g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", path, interface, method,
                                    arguments, replyType ? G_VARIANT_TYPE(replyType) : nullptr,
                                    G_DBUS_CALL_FLAGS_NONE, kTimeoutMs, nullptr, &error);
    EXPECT_NE(reply, nullptr) << method << ": " << (error ? error->message : "");
    g_clear_error(&error);
    g_object_unref(bus);
    return reply;
}

// Lock and unlock need the object path of a collection, so the service is asked which one the
// alias "default" stands for.
std::string defaultCollectionPath() {
    GVariant* reply = callSecrets("/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
                                  "ReadAlias", g_variant_new("(s)", "default"), "(o)");
    const gchar* path = nullptr;
    // The "&o" format borrows the string from the reply, so it has to be copied before the reply
    // is released.
    g_variant_get(reply, "(&o)", &path);
    std::string result = path;
    g_variant_unref(reply);
    return result;
}

void lockDefaultCollection() {
    std::string path = defaultCollectionPath();
    // The array points into `path`, so that string must stay alive until the call's arguments have
    // been built.
    const gchar* paths[] = {path.c_str()};
    g_variant_unref(callSecrets("/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
                                "Lock", g_variant_new("(@ao)", g_variant_new_objv(paths, 1)),
                                "(aoo)"));
}

void unlockDefaultCollection() {
    QByteArray password = qgetenv("QUILLNEST_KEYRING_PASSWORD");
    // A missing password ends only this helper. The failure is recorded, but the calling test goes
    // on with its next line.
    ASSERT_FALSE(password.isEmpty()) << "the harness gives no keyring password";
    // The password has to be sent within a session. The "plain" algorithm transfers it unencrypted
    // and needs no key exchange, hence the empty input string.
    GVariant* opened =
        callSecrets("/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "OpenSession",
                    g_variant_new("(sv)", "plain", g_variant_new_string("")), "(vo)");
    GVariant* output = nullptr;
    const gchar* session = nullptr;
    // The session path is borrowed from `opened`, so `opened` must live until the secret has been
    // built. `output` is a reference of its own and is released separately.
    g_variant_get(opened, "(v&o)", &output, &session);
    // The fields are, in order, the session, the algorithm's parameters, the value and the content
    // type. A plain session has no parameters, so that array has length 0. The final 1 in each
    // array call is the element size in bytes.
    GVariant* secret = g_variant_new(
        "(o@ay@ays)", session, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password.constData(), password.size(), 1),
        "text/plain");
    // The secret's floating reference is taken over by the argument tuple, so it needs no unref of
    // its own.
    g_variant_unref(callSecrets(
        "/org/freedesktop/secrets", "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
        "UnlockWithMasterPassword",
        g_variant_new("(o@(oayays))", defaultCollectionPath().c_str(), secret), nullptr));
    g_variant_unref(output);
    g_variant_unref(opened);
}

class SecretStoreIntegrationTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Skipping in SetUp keeps the test body from running, so a child process can never start a
        // further child from this fixture.
        if (qEnvironmentVariableIsSet(kChildVariable)) {
            GTEST_SKIP() << "runs in the parent process only";
        }
    }

    SecretStore store;
    // New for each test, so the expected lists hold just the lines of that test, in the order they
    // were logged.
    ScopedLogCapture capture;
    // A random id for each test keeps items that other tests leave in the keyring out of its
    // searches.
    Uuid id = Uuid::random();
};

TEST_F(SecretStoreIntegrationTest, CreatesOnePlainItemThatReadsBackByteForByte) {
    // Any bytes: the store does not interpret them.
    const Bytes password = {'p', 0x00, 0xff, 0xc3, 0xa4, ' ', '\n', 0xf0, 0x9f, 0x98, 0x80};
    await(store.createSecret(password, id, approvedContext()));

    // The zero byte would cut short a value treated as a C string, and 0xff never occurs in valid
    // UTF-8. An equal result therefore rules out both kinds of text handling.
    EXPECT_EQ(await(store.readSecret(id, approvedContext())), password);
    EXPECT_TRUE(await(store.containsSecret(id)));

    std::vector<SeenItem> items = itemsFor(id);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].label, "Quillnest password");
    EXPECT_EQ(items[0].contentType, "text/plain");
    EXPECT_EQ(items[0].schemaAttribute, "org.quillnest.Quillnest.Password");
    EXPECT_EQ(items[0].value, password);
    // Success is silent: create, read and the existence check log nothing.
    EXPECT_TRUE(capture.messages("SecretStore").empty());
}

TEST_F(SecretStoreIntegrationTest, CreateOfAnExistingItemFailsAndKeepsItsValue) {
    await(store.createSecret(bytesOf("first"), id, approvedContext()));

    SecretStoreError error =
        storeErrorOf(store.createSecret(bytesOf("second"), id, approvedContext()));
    EXPECT_EQ(error, SecretStoreError::duplicateItem());
    EXPECT_STREQ(error.what(), "A password already exists for this entry.");
    EXPECT_EQ(capture.messages("SecretStore"),
              std::vector<std::string>{failureLine("create", id, -25299)});
    // Counts the records of all categories, so the refused create may log its one error and
    // nothing else.
    ASSERT_EQ(capture.sink().records().size(), 1u);
    EXPECT_EQ(capture.sink().records()[0].level, LogLevel::Error);
    EXPECT_EQ(await(store.readSecret(id, approvedContext())), bytesOf("first"));
}

TEST_F(SecretStoreIntegrationTest, SaveReplacesTheValueAndKeepsOneItem) {
    // With no item yet, save creates one and logs nothing.
    await(store.saveSecret(bytesOf("created by save"), id, approvedContext()));
    EXPECT_TRUE(capture.messages("SecretStore").empty());
    await(store.saveSecret(bytesOf("replaced"), id, approvedContext()));

    std::vector<SeenItem> items = itemsFor(id);
    // A single item shows that the second save changed the existing one instead of adding another
    // beside it.
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].value, bytesOf("replaced"));
    EXPECT_EQ(items[0].label, "Quillnest password");
    // The failed add of the replacement is logged; the update that follows succeeds.
    EXPECT_EQ(capture.messages("SecretStore"),
              std::vector<std::string>{failureLine("create", id, -25299)});
}

TEST_F(SecretStoreIntegrationTest, MissingItemReadsAndDeletesAsItemNotFound) {
    SecretStoreError readError = storeErrorOf(store.readSecret(id, approvedContext()));
    SecretStoreError deleteError = storeErrorOf(store.deleteSecret(id, approvedContext()));
    EXPECT_EQ(readError, SecretStoreError::itemNotFound());
    EXPECT_EQ(deleteError, SecretStoreError::itemNotFound());
    EXPECT_STREQ(readError.what(), "The saved password is missing. Replace it in Settings.");
    // A missing item is an ordinary answer for the existence check. It gives false and adds no
    // line to the two logged failures below.
    EXPECT_FALSE(await(store.containsSecret(id)));
    EXPECT_EQ(capture.messages("SecretStore"),
              (std::vector<std::string>{failureLine("read", id, -25300),
                                        failureLine("delete", id, -25300)}));
}

TEST_F(SecretStoreIntegrationTest, DeleteRemovesTheItem) {
    await(store.createSecret(bytesOf("pw"), id, approvedContext()));
    await(store.deleteSecret(id, approvedContext()));
    // Asks the keyring directly first, so the store's own answer is not the only evidence that the
    // item is gone.
    EXPECT_TRUE(itemsFor(id).empty());
    EXPECT_FALSE(await(store.containsSecret(id)));
}

TEST_F(SecretStoreIntegrationTest, ContextWithoutApprovalNeverReachesTheKeyring) {
    await(store.createSecret(bytesOf("kept"), id, approvedContext()));
    auto unapproved = std::make_shared<FakeBiometricContext>();
    auto invalidated = approvedContext();
    invalidated->invalidate();
    Uuid other = Uuid::random();

    // Covers a context never approved, one approved and then invalidated, and no context at all.
    // Create aims at an id without an item and the rest at an existing one, so an operation that
    // got through would change what is checked after the loop.
    for (const std::shared_ptr<BiometricContext>& context :
         std::vector<std::shared_ptr<BiometricContext>>{unapproved, invalidated, nullptr}) {
        EXPECT_EQ(storeErrorOf(store.createSecret(bytesOf("x"), other, context)).status(), -25293);
        EXPECT_EQ(storeErrorOf(store.saveSecret(bytesOf("x"), id, context)).status(), -25293);
        EXPECT_EQ(storeErrorOf(store.readSecret(id, context)).status(), -25293);
        EXPECT_EQ(storeErrorOf(store.deleteSecret(id, context)).status(), -25293);
    }
    EXPECT_TRUE(itemsFor(other).empty());
    EXPECT_EQ(itemsFor(id).at(0).value, bytesOf("kept"));
    EXPECT_EQ(capture.messages("SecretStore").at(0), failureLine("create", other, -25293));
    // Three contexts times four operations give 12 failures, each logged once.
    EXPECT_EQ(capture.messages("SecretStore").size(), 12u);
    // The store neither evaluates nor invalidates what it is given.
    EXPECT_EQ(unapproved->invalidateCount(), 0u);
    EXPECT_TRUE(unapproved->evaluatedReasons().empty());
}

TEST_F(SecretStoreIntegrationTest, ReadWhoseApprovalIsWithdrawnWhileItRunsFails) {
    await(store.createSecret(bytesOf("pw"), id, approvedContext()));
    auto context = approvedContext();
    // The context is approved when the read begins and withdrawn as its blocking call starts. The
    // read must therefore look at the approval again before it gives out the value.
    executor().duringBlockingCall = [context] { context->invalidate(); };

    EXPECT_EQ(storeErrorOf(store.readSecret(id, context)).status(), -25293);
    // The executor is shared, so a hook left in place would run in the blocking calls of later
    // tests too.
    executor().duringBlockingCall = nullptr;
    EXPECT_EQ(capture.messages("SecretStore"),
              std::vector<std::string>{failureLine("read", id, -25293)});
}

TEST_F(SecretStoreIntegrationTest, LockedKeyringExistsButIsNeverUnlocked) {
    await(store.createSecret(bytesOf("pw"), id, approvedContext()));
    Uuid fresh = Uuid::random();
    lockDefaultCollection();

    // Attributes can be searched while the keyring is locked, so the store can tell an existing
    // item from a missing one without the password.
    EXPECT_TRUE(await(store.containsSecret(id)));
    EXPECT_FALSE(await(store.containsSecret(fresh)));
    EXPECT_EQ(storeErrorOf(store.readSecret(id, approvedContext())).status(), -25308);
    EXPECT_EQ(storeErrorOf(store.saveSecret(bytesOf("new"), id, approvedContext())).status(),
              -25308);
    EXPECT_EQ(storeErrorOf(store.deleteSecret(id, approvedContext())).status(), -25308);
    EXPECT_EQ(storeErrorOf(store.createSecret(bytesOf("new"), fresh, approvedContext())).status(),
              -25308);
    // Still locked: the store asked for no unlock.
    EXPECT_TRUE(itemsFor(id).at(0).locked);
    // Four failing operations give five lines, because save logs two: its create finds the item
    // (-25299), then its update meets the lock (-25308). Create for the fresh id finds no
    // duplicate and fails on the lock itself.
    EXPECT_EQ(capture.messages("SecretStore"),
              (std::vector<std::string>{
                  failureLine("read", id, -25308), failureLine("create", id, -25299),
                  failureLine("update", id, -25308), failureLine("delete", id, -25308),
                  failureLine("create", fresh, -25308)}));

    // Opens the keyring again for later tests. The read then shows that the refused save and
    // delete left "pw" untouched.
    unlockDefaultCollection();
    EXPECT_EQ(await(store.readSecret(id, approvedContext())), bytesOf("pw"));
}

// ---- The contract that the fake store keeps too ----

class KeyringStoreBackend {
  public:
    SecretStoring& store() { return store_; }

    template <class T>
    testing::Outcome<T> run(Task<T> task) {
        // Returns the outcome instead of throwing as await does, so the contract can look at
        // success and failure alike.
        return testing::runTaskOnEventLoop(executor(), std::move(task),
                                           std::chrono::milliseconds(kTimeoutMs));
    }

    // Every keyring call of the task starts by invalidating the context; the first already
    // runs after the store checked it.
    template <class T>
    testing::Outcome<T> runInvalidatingDuringCall(
        Task<T> task, SecretStoreOperation, const std::shared_ptr<FakeBiometricContext>& context) {
        // The operation parameter is unnamed because the hook acts on any blocking call, whichever
        // operation makes it.
        executor().duringBlockingCall = [context] { context->invalidate(); };
        auto outcome = run(std::move(task));
        executor().duringBlockingCall = nullptr;
        return outcome;
    }

  private:
    SecretStore store_;
};

}  // namespace

namespace testing {
// GoogleTest requires a typed suite to be instantiated in the namespace that declares it, so the
// anonymous namespace is closed first.
INSTANTIATE_TYPED_TEST_SUITE_P(Keyring, SecretStoreContractTest, KeyringStoreBackend);
}  // namespace testing

namespace {

// A session bus without any Secret Service: a bus of our own with no service folders (so nothing
// is activated), used by a child process of this test binary.
TEST_F(SecretStoreIntegrationTest, WithoutSecretServiceEveryOperationFailsWithAClearMessage) {
    // Holds the bus configuration and its socket, and is removed with them when the test ends.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QFile config(folder.filePath("bus.conf"));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    config.write(
        QString(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/>
  </policy>
</busconfig>
)")
            .arg(folder.filePath("bus"))
            .toUtf8());
    // Closing flushes the text to disk, which must happen before the daemon reads it.
    config.close();

    QProcess bus;
    // Without forking, the daemon stays this QProcess's own child, so terminate() below reaches
    // it. It prints its address to standard output, where the test reads it.
    bus.start("dbus-daemon", {"--config-file=" + config.fileName(), "--nofork", "--nopidfile",
                              "--print-address=1"});
    ASSERT_TRUE(bus.waitForStarted(kTimeoutMs));
    ASSERT_TRUE(bus.waitForReadyRead(kTimeoutMs));
    const QString address = QString::fromUtf8(bus.readLine()).trimmed();

    // GLib shares one session bus connection within a process, so changing the address here could
    // leave the old connection in use. A new process connects to the empty bus from the start.
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DBUS_SESSION_BUS_ADDRESS", address);
    environment.insert(kChildVariable, "1");
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // Starts this same binary with a filter that selects the one test meant for the child.
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_filter=SecretStoreWithoutServiceTest.*"});
    ASSERT_TRUE(child.waitForFinished(kTimeoutMs));
    const QByteArray output = child.readAll();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    // A skipped test also exits with 0, but GoogleTest then reports 0 tests passed. This line
    // proves that the child's test really ran.
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();

    bus.terminate();
    bus.waitForFinished(kTimeoutMs);
}

TEST(SecretStoreWithoutServiceTest, ChildProcess) {
    // In an ordinary run the session has a Secret Service, and the errors expected below would not
    // occur.
    if (!qEnvironmentVariableIsSet(kChildVariable)) {
        GTEST_SKIP() << "runs in the child process of "
                        "WithoutSecretServiceEveryOperationFailsWithAClearMessage";
    }
    SecretStore store;
    ScopedLogCapture capture;
    Uuid id = Uuid::random();
    const SecretStoreError expected = SecretStoreError::keychain(
        -70001,
        "No Secret Service provider (such as GNOME Keyring, KWallet or KeePassXC) is running in "
        "this session.");

    // Without a service the existence check must fail, not answer false, which would read as a
    // missing password.
    EXPECT_EQ(storeErrorOf(store.containsSecret(id)), expected);
    EXPECT_EQ(storeErrorOf(store.createSecret(bytesOf("pw"), id, approvedContext())), expected);
    EXPECT_EQ(storeErrorOf(store.readSecret(id, approvedContext())), expected);
    EXPECT_EQ(storeErrorOf(store.deleteSecret(id, approvedContext())), expected);
    // Here the existence check logs a failure too, unlike for a missing item, so four operations
    // give four lines.
    EXPECT_EQ(capture.messages("SecretStore"),
              (std::vector<std::string>{
                  failureLine("existence check", id, -70001), failureLine("create", id, -70001),
                  failureLine("read", id, -70001), failureLine("delete", id, -70001)}));
}

}  // namespace
}  // namespace Quillnest
