#include "sites/SecretServiceSearch.h"

// GLib's headers before any of Qt's: GIO names a member "signals", which Qt defines as a keyword.
#include <libsecret/secret.h>

#include "base/SecretWipe.h"

#include <memory>

namespace {

// The owners of what libsecret and GLib hand out.
struct GObjectUnref
{
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct HashTableUnref
{
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct ItemListFree
{
    void operator()(GList* items) const { g_list_free_full(items, g_object_unref); }
};
struct ValueUnref
{
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
struct TextFree
{
    void operator()(gchar* text) const { g_free(text); }
};
struct ErrorFree
{
    void operator()(GError* error) const { g_error_free(error); }
};
struct ContextUnref
{
    void operator()(GMainContext* context) const { g_main_context_unref(context); }
};
struct SourceDestroy
{
    void operator()(GSource* source) const
    {
        g_source_destroy(source);
        g_source_unref(source);
    }
};

using Service = std::unique_ptr<SecretService, GObjectUnref>;
using Items = std::unique_ptr<GList, ItemListFree>;
using Failure = std::unique_ptr<GError, ErrorFree>;

// The calls run on a main context of their own, pushed for the thread while the search lasts: no
// other source of the thread (the windows' events) runs meanwhile, and a call the service leaves
// unanswered is cancelled at the timeout.
class OwnContext
{
public:
    OwnContext() : m_context(g_main_context_new()), m_cancellable(g_cancellable_new())
    {
        g_main_context_push_thread_default(m_context.get());
    }
    ~OwnContext() { g_main_context_pop_thread_default(m_context.get()); }
    OwnContext(const OwnContext&) = delete;
    OwnContext& operator=(const OwnContext&) = delete;

    GCancellable* cancellable() const { return m_cancellable.get(); }
    bool timedOut() const { return g_cancellable_is_cancelled(m_cancellable.get()); }

    // Runs the context until the call started with finished and this as its data ends; a call
    // still running at the timeout is cancelled, and its end comes at once then.
    std::unique_ptr<GAsyncResult, GObjectUnref> wait(std::chrono::milliseconds timeout)
    {
        m_result.reset();
        const std::unique_ptr<GSource, SourceDestroy> deadline(
            g_timeout_source_new(static_cast<guint>(timeout.count())));
        g_source_set_callback(deadline.get(), &OwnContext::cancel, m_cancellable.get(), nullptr);
        g_source_attach(deadline.get(), m_context.get());
        while (!m_result)
            g_main_context_iteration(m_context.get(), TRUE);
        return std::move(m_result);
    }

    static void finished(GObject*, GAsyncResult* result, gpointer self)
    {
        static_cast<OwnContext*>(self)->m_result.reset(G_ASYNC_RESULT(g_object_ref(result)));
    }

private:
    static gboolean cancel(gpointer cancellable)
    {
        g_cancellable_cancel(static_cast<GCancellable*>(cancellable));
        return G_SOURCE_REMOVE;
    }

    std::unique_ptr<GMainContext, ContextUnref> m_context;
    std::unique_ptr<GCancellable, GObjectUnref> m_cancellable;
    std::unique_ptr<GAsyncResult, GObjectUnref> m_result;
};

std::string attribute(GHashTable* attributes, const char* name)
{
    const auto* value = static_cast<const gchar*>(g_hash_table_lookup(attributes, name));
    return value == nullptr ? std::string() : std::string(value);
}

// The item's attributes, label and secret; false when its secret did not come (it stayed locked).
bool takeItem(SecretItem* item, ServiceItem& taken)
{
    const std::unique_ptr<SecretValue, ValueUnref> value(secret_item_get_secret(item));
    if (!value)
        return false;
    const std::unique_ptr<GHashTable, HashTableUnref> attributes(secret_item_get_attributes(item));
    const std::unique_ptr<gchar, TextFree> label(secret_item_get_label(item));
    taken.user = attribute(attributes.get(), "user");
    taken.type = attribute(attributes.get(), "type");
    taken.label = label ? std::string(label.get()) : std::string();
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    taken.secret.assign(bytes, length);
    return true;
}

void wipeItems(std::vector<ServiceItem>& items)
{
    for (ServiceItem& item : items)
        wipeSecret(item.secret);
    items.clear();
}

// A private connection to the service with its own session: libsecret offers the encrypted one
// first and takes a plain one only where the service refuses it.
Service openService(OwnContext& context, std::chrono::milliseconds timeout)
{
    secret_service_open(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, context.cancellable(),
                        &OwnContext::finished, &context);
    const auto result = context.wait(timeout);
    GError* error = nullptr;
    Service service(secret_service_open_finish(result.get(), &error));
    const Failure failure(error);
    return service;
}

// False when the search failed; found is empty when nothing matched.
bool search(SecretService* service, const std::string& server, OwnContext& context,
            std::chrono::milliseconds timeout, Items& found)
{
    // What QtKeychain writes: its schema's name and the list's service as "server".
    const std::unique_ptr<GHashTable, HashTableUnref> attributes(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(attributes.get(), const_cast<gchar*>("xdg:schema"), const_cast<gchar*>("org.qt.keychain"));
    g_hash_table_insert(attributes.get(), const_cast<gchar*>("server"), const_cast<gchar*>(server.c_str()));
    const auto flags =
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS);
    secret_service_search(service, nullptr, attributes.get(), flags, context.cancellable(), &OwnContext::finished,
                          &context);
    const auto result = context.wait(timeout);
    GError* error = nullptr;
    found.reset(secret_service_search_finish(service, result.get(), &error));
    const Failure failure(error);
    return !failure;
}

} // namespace

ServiceSearch searchServiceItems(const std::string& server, std::chrono::milliseconds timeout,
                                 std::vector<ServiceItem>& items)
{
    wipeItems(items);
    OwnContext context;
    const Service service = openService(context, timeout);
    if (!service)
        return context.timedOut() ? ServiceSearch::TimedOut : ServiceSearch::Unavailable;
    const gchar* algorithms = secret_service_get_session_algorithms(service.get());
    if (algorithms == nullptr)
        return ServiceSearch::Unavailable;
    if (g_strcmp0(algorithms, "plain") == 0)
        return ServiceSearch::NoEncryptedSession;
    Items found;
    if (!search(service.get(), server, context, timeout, found))
        return context.timedOut() ? ServiceSearch::TimedOut : ServiceSearch::Unavailable;
    for (GList* item = found.get(); item != nullptr; item = item->next) {
        ServiceItem taken;
        if (!takeItem(static_cast<SecretItem*>(item->data), taken)) {
            wipeItems(items);
            return ServiceSearch::Unavailable;
        }
        items.push_back(std::move(taken));
    }
    return ServiceSearch::Found;
}
