// libsecret first: GLib's headers use the name "signals", which Qt defines as a macro.
#include <libsecret/secret.h>

#include "platform/secret/SecretServiceClient.h"

#include <memory>
#include <utility>

#include "core/SecretStore.h"

namespace Quillnest {

namespace {

// Used twice: as the name of the schema and as the "xdg:schema" attribute that create() records.
constexpr const char* kSchemaName = "org.quillnest.Quillnest.Password";
constexpr const char* kItemLabel = "Quillnest password";
// The type that valueOf() stores and that read() demands back through isTextContentType().
constexpr const char* kContentType = "text/plain";

// The two attributes alone find an item, so any Secret Service client's item of ours matches.
const SecretSchema* passwordSchema() {
    // The struct starts zeroed, so the entry after "account" has no name, which ends the attribute
    // list.
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = kSchemaName;
        s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &schema;
}

// ---- A Secret Service proxy that never prompts ----
//
// libsecret shows whatever prompt the service asks for (unlocking a collection, confirming a
// deletion). Ours dismisses the prompt and fails instead, so the store can never put a window
// in front of the user.

GQuark promptRefusedQuark() {
    // An error domain of our own, by which fail() tells a refused prompt from what libsecret or
    // D-Bus reports. GLib keeps the pointer to the name, so it must be a literal.
    return g_quark_from_static_string("quillnest-secret-prompt-refused");
}

void dismiss(SecretPrompt* prompt) {
    // Sent without a callback: nobody waits for the answer, and the operation fails whatever it
    // is. The flag keeps this call from starting a service just to dismiss a prompt.
    g_dbus_proxy_call(G_DBUS_PROXY(prompt), "Dismiss", nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1,
                      nullptr, nullptr, nullptr);
}

// The blocking form. The operations below use the asynchronous calls, but both forms are replaced
// so that neither can show a prompt.
GVariant* refusePromptSync(SecretService*, SecretPrompt* prompt, GCancellable*, const GVariantType*,
                           GError** error) {
    dismiss(prompt);
    g_set_error_literal(error, promptRefusedQuark(), 1, "The Secret Service asked for a prompt.");
    return nullptr;
}

void refusePromptAsync(SecretService* self, SecretPrompt* prompt, const GVariantType*,
                       GCancellable*, GAsyncReadyCallback callback, gpointer userData) {
    dismiss(prompt);
    // The task reports to the main context that was thread-default when it was made, which during
    // an operation is the one OperationContext iterates. It keeps itself alive until the callback
    // has run, so our reference can go at once.
    GTask* task = g_task_new(self, nullptr, callback, userData);
    g_task_return_new_error(task, promptRefusedQuark(), 1,
                            "The Secret Service asked for a prompt.");
    g_object_unref(task);
}

GVariant* refusePromptFinish(SecretService*, GAsyncResult* result, GError** error) {
    // The task holds only an error, so this returns null and hands that error to the caller.
    return static_cast<GVariant*>(g_task_propagate_pointer(G_TASK(result), error));
}

// Changes the class of our subclass only; a plain SecretService elsewhere in the process keeps its
// own prompting.
void noPromptServiceClassInit(gpointer klass, gpointer) {
    auto* serviceClass = static_cast<SecretServiceClass*>(klass);
    serviceClass->prompt_sync = refusePromptSync;
    serviceClass->prompt_async = refusePromptAsync;
    serviceClass->prompt_finish = refusePromptFinish;
}

GType noPromptServiceType() {
    // A type name can be registered only once per process, hence the static. The sizes are asked
    // from the parent because the subclass adds no fields.
    static const GType type = [] {
        GTypeQuery parent;
        g_type_query(SECRET_TYPE_SERVICE, &parent);
        return g_type_register_static_simple(SECRET_TYPE_SERVICE, "QuillnestNoPromptSecretService",
                                             parent.class_size, noPromptServiceClassInit,
                                             parent.instance_size, nullptr, GTypeFlags(0));
    }();
    return type;
}

// ---- Ownership of GLib objects ----

struct ObjectUnref {
    // unique_ptr skips the deleter for a null pointer, so this and the deleters below never get
    // null, which the GLib functions do not accept.
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, ObjectUnref>;

struct ValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct ListFree {
    // Frees the list cells and drops the list's reference on each item; an item that must outlive
    // the list needs a reference of its own.
    void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};
using ListPtr = std::unique_ptr<GList, ListFree>;

struct TableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using TablePtr = std::unique_ptr<GHashTable, TableUnref>;

// Covers a name nobody owns, a missing bus, a provider that is installed but cannot be started,
// and a connection that closed.
bool isMissingService(const GError* error) {
    return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_SERVER) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_EXEC_FAILED) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_CHILD_EXITED) ||
           g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CLOSED);
}

// The one mapping from what the Secret Service said to a status.
[[noreturn]] void fail(GError* raw) {
    // Owned from the first line, so each throw below frees it. `raw` must not be null. The last
    // throw copies the message before that happens.
    ErrorPtr error(raw);
    if (isMissingService(error.get())) {
        throw SecretServiceFailure{SecretStoreStatus::noSecretService, std::nullopt};
    }
    // A locked item and a refused prompt give one status, as both could go on only with the user's
    // help.
    if (g_error_matches(error.get(), SECRET_ERROR, SECRET_ERROR_IS_LOCKED) ||
        error->domain == promptRefusedQuark()) {
        throw SecretServiceFailure{SecretStoreStatus::interactionNotAllowed, std::nullopt};
    }
    if (g_error_matches(error.get(), SECRET_ERROR, SECRET_ERROR_NO_SUCH_OBJECT)) {
        throw SecretServiceFailure{SecretStoreStatus::itemNotFound, std::nullopt};
    }
    if (g_error_matches(error.get(), SECRET_ERROR, SECRET_ERROR_ALREADY_EXISTS)) {
        throw SecretServiceFailure{SecretStoreStatus::duplicateItem, std::nullopt};
    }
    throw SecretServiceFailure{SecretStoreStatus::secretServiceFailure,
                               std::string(error->message)};
}

// For conditions found by our own checks, where there is no GError to translate.
[[noreturn]] void failWith(std::int32_t status) {
    throw SecretServiceFailure{status, std::nullopt};
}

// Whether anyone serves the Secret Service, starting an activatable provider as D-Bus would.
// Asked before a proxy is made: making one for a name nobody owns leaks inside GIO.
void requireSecretService() {
    GError* error = nullptr;
    GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    if (!bus) {
        // Without a session bus there is no Secret Service either.
        ErrorPtr owned(error);
        failWith(SecretStoreStatus::noSecretService);
    }
    // D-Bus answers with a number for "started" or "already running". Both will do, so the reply
    // is only freed.
    GVariant* reply = g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "StartServiceByName", g_variant_new("(su)", "org.freedesktop.secrets", 0u),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (reply == nullptr) {
        fail(error);
    }
    g_variant_unref(reply);
}

// The main context of one operation. libsecret's calls run asynchronously on it and are waited
// for here; at the end it is iterated until idle, so that what GIO schedules for later (the
// clean-up of the proxies' signal subscriptions above all) runs before the operation ends
// instead of waiting forever in a context nobody iterates. Declare it before any object of the
// operation, so that those go first.
class OperationContext {
  public:
    // GIO delivers the results of asynchronous calls to the context that is thread-default when
    // they start. It must therefore be pushed before the first call, or wait() would iterate a
    // context where nothing arrives.
    OperationContext() : context_(g_main_context_new()) {
        g_main_context_push_thread_default(context_);
    }
    ~OperationContext() {
        // Does not block: it runs what is ready and stops when nothing is. The context is still
        // thread-default here, so work started by these callbacks lands in it too.
        while (g_main_context_iteration(context_, FALSE)) {
        }
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
    }
    // A copy would pop and release the same context twice.
    OperationContext(const OperationContext&) = delete;
    OperationContext& operator=(const OperationContext&) = delete;

    // Starts a call with `start(callback, userData)` and waits for its result.
    template <class Start>
    GObjectPtr<GAsyncResult> wait(Start start) {
        GAsyncResult* result = nullptr;
        // The address of a local is handed out as user data, which works because wait() does not
        // return before the callback has filled it in.
        start(&OperationContext::onResult, &result);
        while (result == nullptr) {
            // Blocks until something is ready. There is no time limit here: the loop ends only
            // when the call reports its result.
            g_main_context_iteration(context_, TRUE);
        }
        return GObjectPtr<GAsyncResult>(result);
    }

  private:
    // Takes a reference because the caller's own may end with the callback; the pointer returned
    // by wait() owns it.
    static void onResult(GObject*, GAsyncResult* result, gpointer userData) {
        *static_cast<GAsyncResult**>(userData) = G_ASYNC_RESULT(g_object_ref(result));
    }

    GMainContext* context_;
};

// `withSession` is for operations that carry a password: create(), update() and read() need a
// session with the service, remove() and contains() do not.
GObjectPtr<SecretService> openService(OperationContext& operation, bool withSession) {
    requireSecretService();
    GError* error = nullptr;
    GObjectPtr<GAsyncResult> opened = operation.wait([](GAsyncReadyCallback done, gpointer data) {
        // Passing our type here is what makes the proxy, and all that is done through it, refuse
        // prompts.
        secret_service_open(noPromptServiceType(), nullptr, SECRET_SERVICE_NONE, nullptr, done,
                            data);
    });
    GObjectPtr<SecretService> service(secret_service_open_finish(opened.get(), &error));
    if (!service) {
        fail(error);
    }
    // A proxy can exist for a name without an owner, so a provider that left after
    // requireSecretService() is noticed here and not at some later call.
    gchar* owner = g_dbus_proxy_get_name_owner(G_DBUS_PROXY(service.get()));
    if (owner == nullptr) {
        failWith(SecretStoreStatus::noSecretService);
    }
    g_free(owner);
    if (withSession) {
        GObjectPtr<GAsyncResult> session =
            operation.wait([&service](GAsyncReadyCallback done, gpointer data) {
                secret_service_ensure_session(service.get(), nullptr, done, data);
            });
        // `service` is already owned, so a failure here releases the proxy as the exception
        // passes.
        if (!secret_service_ensure_session_finish(service.get(), session.get(), &error)) {
            fail(error);
        }
    }
    return service;
}

// Non-owning: the texts live in the caller's strings.
TablePtr attributesFor(const std::string& service, const std::string& account) {
    TablePtr attributes(g_hash_table_new(g_str_hash, g_str_equal));
    // The casts only satisfy the C signature. The table has no free functions and leaves the texts
    // alone.
    g_hash_table_insert(attributes.get(), const_cast<char*>("service"),
                        const_cast<char*>(service.c_str()));
    g_hash_table_insert(attributes.get(), const_cast<char*>("account"),
                        const_cast<char*>(account.c_str()));
    return attributes;
}

// The first item with our attributes, in any collection, locked or not; null when none.
GObjectPtr<SecretItem> findItem(OperationContext& operation, SecretService* secretService,
                                const std::string& service, const std::string& account) {
    TablePtr attributes = attributesFor(service, account);
    GObjectPtr<GAsyncResult> searched =
        operation.wait([&](GAsyncReadyCallback done, gpointer data) {
            // With no flags the search neither unlocks items nor loads their secrets, which is why
            // read() loads the secret in a step of its own.
            secret_service_search(secretService, passwordSchema(), attributes.get(),
                                  SECRET_SEARCH_NONE, nullptr, done, data);
        });
    GError* error = nullptr;
    ListPtr items(secret_service_search_finish(secretService, searched.get(), &error));
    // The error is tested, not the list, because an empty result is a null list too.
    if (error != nullptr) {
        fail(error);
    }
    if (!items) {
        return nullptr;
    }
    // The extra reference keeps the item alive when `items` drops its own on return.
    return GObjectPtr<SecretItem>(SECRET_ITEM(g_object_ref(items->data)));
}

// The unlocked item, or the failure a missing or locked one is.
GObjectPtr<SecretItem> usableItem(OperationContext& operation, SecretService* secretService,
                                  const std::string& service, const std::string& account) {
    GObjectPtr<SecretItem> item = findItem(operation, secretService, service, account);
    if (!item) {
        failWith(SecretStoreStatus::itemNotFound);
    }
    // Tested before any work on the item, so a locked one is reported without asking the service
    // for an unlock.
    if (secret_item_get_locked(item.get())) {
        failWith(SecretStoreStatus::interactionNotAllowed);
    }
    return item;
}

// libsecret copies the bytes into its own secure memory, which it wipes when the value goes.
ValuePtr valueOf(std::span<const std::uint8_t> password) {
    // An empty span may have a null data pointer; this byte supplies a valid address, and the
    // length passed is still 0.
    static const char empty = 0;
    const char* bytes = password.empty() ? &empty : reinterpret_cast<const char*>(password.data());
    return ValuePtr(secret_value_new(bytes, static_cast<gssize>(password.size()), kContentType));
}

}  // namespace

bool isTextContentType(std::string_view contentType) {
    // "text/plain; charset=utf-8" is cut to "text/plain". Without a semicolon find() gives npos
    // and the whole text is kept.
    std::string_view type = contentType.substr(0, contentType.find(';'));
    // Handles a space before the semicolon, as in "text/plain ; charset=utf-8".
    while (!type.empty() && type.back() == ' ') {
        type.remove_suffix(1);
    }
    return type == kContentType;
}

namespace SecretServiceClient {

void create(const std::string& service, const std::string& account,
            std::span<const std::uint8_t> password) {
    // Comes first in each operation, so it is destroyed last, after the proxies whose clean-up it
    // has to run.
    OperationContext operation;
    GObjectPtr<SecretService> secretService = openService(operation, true);
    // The search covers all collections, so an item outside the default one, or a locked one, also
    // counts as a duplicate.
    if (findItem(operation, secretService.get(), service, account)) {
        failWith(SecretStoreStatus::duplicateItem);
    }
    GError* error = nullptr;
    GObjectPtr<GAsyncResult> found = operation.wait([&](GAsyncReadyCallback done, gpointer data) {
        secret_collection_for_alias(secretService.get(), SECRET_COLLECTION_DEFAULT,
                                    SECRET_COLLECTION_NONE, nullptr, done, data);
    });
    GObjectPtr<SecretCollection> collection(
        secret_collection_for_alias_finish(found.get(), &error));
    // The error comes first, since a null collection without an error has a meaning of its own: no
    // collection has the default alias.
    if (error != nullptr) {
        fail(error);
    }
    if (!collection) {
        failWith(SecretStoreStatus::noDefaultCollection);
    }
    // Creating an item in a locked collection would need an unlock prompt, so it fails here with
    // the status a refused prompt would give.
    if (secret_collection_get_locked(collection.get())) {
        failWith(SecretStoreStatus::interactionNotAllowed);
    }
    TablePtr attributes = attributesFor(service, account);
    // Recorded on the item so that other clients can tell what it is; not used to find it.
    g_hash_table_insert(attributes.get(), const_cast<char*>("xdg:schema"),
                        const_cast<char*>(kSchemaName));
    ValuePtr value = valueOf(password);
    GObjectPtr<GAsyncResult> created = operation.wait([&](GAsyncReadyCallback done, gpointer data) {
        // The flag for replacing is not given: create() never overwrites, and changing a password
        // is left to update().
        secret_item_create(collection.get(), passwordSchema(), attributes.get(), kItemLabel,
                           value.get(), SECRET_ITEM_CREATE_NONE, nullptr, done, data);
    });
    GObjectPtr<SecretItem> item(secret_item_create_finish(created.get(), &error));
    if (!item) {
        fail(error);
    }
}

void update(const std::string& service, const std::string& account,
            std::span<const std::uint8_t> password) {
    OperationContext operation;
    GObjectPtr<SecretService> secretService = openService(operation, true);
    GObjectPtr<SecretItem> item = usableItem(operation, secretService.get(), service, account);
    ValuePtr value = valueOf(password);
    GObjectPtr<GAsyncResult> set = operation.wait([&](GAsyncReadyCallback done, gpointer data) {
        // Replaces the secret of the existing item, which keeps its label, attributes and
        // collection.
        secret_item_set_secret(item.get(), value.get(), nullptr, done, data);
    });
    GError* error = nullptr;
    if (!secret_item_set_secret_finish(item.get(), set.get(), &error)) {
        fail(error);
    }
}

std::vector<std::uint8_t> read(const std::string& service, const std::string& account) {
    OperationContext operation;
    GObjectPtr<SecretService> secretService = openService(operation, true);
    GObjectPtr<SecretItem> item = usableItem(operation, secretService.get(), service, account);
    GObjectPtr<GAsyncResult> loaded = operation.wait([&](GAsyncReadyCallback done, gpointer data) {
        // Brings the secret into the item proxy; secret_item_get_secret() below only returns what
        // was loaded.
        secret_item_load_secret(item.get(), nullptr, done, data);
    });
    GError* error = nullptr;
    if (!secret_item_load_secret_finish(item.get(), loaded.get(), &error)) {
        fail(error);
    }
    ValuePtr value(secret_item_get_secret(item.get()));
    const char* contentType = value ? secret_value_get_content_type(value.get()) : nullptr;
    // An item from another client may hold something other than text, or no value; either gives
    // invalidValue and no bytes.
    if (contentType == nullptr || !isTextContentType(contentType)) {
        failWith(SecretStoreStatus::invalidValue);
    }
    gsize length = 0;
    const auto* bytes =
        reinterpret_cast<const std::uint8_t*>(secret_value_get(value.get(), &length));
    // Copied because the bytes belong to `value`, which is released on return. An empty password
    // gives an empty vector.
    return std::vector<std::uint8_t>(bytes, bytes + length);
}

void remove(const std::string& service, const std::string& account) {
    OperationContext operation;
    GObjectPtr<SecretService> secretService = openService(operation, false);
    GObjectPtr<SecretItem> item = usableItem(operation, secretService.get(), service, account);
    GObjectPtr<GAsyncResult> deleted = operation.wait([&](GAsyncReadyCallback done, gpointer data) {
        // If the service wants the deletion confirmed, the prompt is dismissed and the call ends
        // as interactionNotAllowed.
        secret_item_delete(item.get(), nullptr, done, data);
    });
    GError* error = nullptr;
    if (!secret_item_delete_finish(item.get(), deleted.get(), &error)) {
        fail(error);
    }
}

bool contains(const std::string& service, const std::string& account) {
    OperationContext operation;
    GObjectPtr<SecretService> secretService = openService(operation, false);
    // A locked item counts as present. A missing service is not "false": openService() throws for
    // it.
    return static_cast<bool>(findItem(operation, secretService.get(), service, account));
}

}  // namespace SecretServiceClient

}  // namespace Quillnest
