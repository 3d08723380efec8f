/*
 * Keeps one text per service and account pair, either in the desktop's Secret Service or in a map
 * in memory. KeychainStore holds only the address and a shared Items, to which read, write and
 * remove forward; with a null Items they do nothing. The Secret Service side connects anew for
 * each call, finds items by their two attributes and turns a failure at any step into an empty
 * result. The in-memory side guards its map and its availability flag with one mutex.
 */
#include "QuillmereCore/KeychainStore.hpp"

#include "QuillmereCore/Text.hpp"

#include <libsecret/secret.h>

namespace quillmere {

namespace {

// Every item of the product carries this schema name, so items that other programs keep under the same
// service and account are never read, replaced or removed.
const SecretSchema* itemSchema() {
    // Static because callers hand its address to libsecret. The zeroed remainder of the attributes
    // array ends the list after the two entries.
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "com.tarrowind.Quillmere.GenericPassword";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &schema;
}

// The function is a template argument, so the smart pointers below need no deleter passed when
// they are made.
template <typename T, void (*Free)(T*)> struct Deleter {
    void operator()(T* p) const {
        if (p) Free(p);
    }
};
// g_object_unref takes an untyped pointer and so does not match Deleter's Free parameter; these
// wrappers supply the typed signatures.
void unrefObject(GObject* object) {
    g_object_unref(object);
}
void unrefService(SecretService* service) {
    g_object_unref(service);
}
void unrefCollection(SecretCollection* collection) {
    g_object_unref(collection);
}
void unrefValue(SecretValue* value) {
    secret_value_unref(value);
}
using ServicePtr = std::unique_ptr<SecretService, Deleter<SecretService, unrefService>>;
using CollectionPtr = std::unique_ptr<SecretCollection, Deleter<SecretCollection, unrefCollection>>;
using TablePtr = std::unique_ptr<GHashTable, Deleter<GHashTable, g_hash_table_unref>>;
using ValuePtr = std::unique_ptr<SecretValue, Deleter<SecretValue, unrefValue>>;

// Owns the list and one reference to each item in it. Copying is deleted because two owners would
// release the same references twice.
struct ItemList {
    GList* list = nullptr;
    ItemList() = default;
    ItemList(const ItemList&) = delete;
    ItemList& operator=(const ItemList&) = delete;
    ~ItemList() {
        g_list_free_full(list, [](gpointer item) { unrefObject(G_OBJECT(item)); });
    }
};

// D-Bus strings must be UTF-8 without NUL; an address that is not cannot name an item.
bool isAddressable(const std::string& text) {
    // NUL needs its own test, since it is valid UTF-8: passed on as a C string, "a\0b" would
    // address the item of "a".
    return text.find('\0') == std::string::npos && text::isValidUTF8(text);
}

class SecretServiceItems final : public KeychainStore::Items {
  public:
    std::optional<std::string> copyMatching(const std::string& service, const std::string& account) override {
        auto connection = connect();
        if (!connection) return std::nullopt;
        auto attributes = attributesFor(service, account);
        if (!attributes) return std::nullopt;
        // Never unlock: a locked collection would ask the user, and reading one reads as nothing stored.
        ItemList items;
        // Asking for all matches lets the loop pass over an item without a readable secret and try
        // the next. Without the load flag the items would come back with no secret to read. A
        // failed search gives a null list, so the loop does not run.
        items.list = secret_service_search_sync(
            connection.get(), itemSchema(), attributes.get(),
            static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), nullptr, nullptr);
        for (GList* node = items.list; node; node = node->next) {
            ValuePtr value(secret_item_get_secret(SECRET_ITEM(node->data)));
            // A locked item has no loaded secret and ends up here.
            if (!value) continue;
            gsize length = 0;
            const gchar* bytes = secret_value_get(value.get(), &length);
            if (!bytes) continue;
            return std::string(bytes, length);
        }
        return std::nullopt;
    }

    void add(const std::string& service, const std::string& account, std::string_view data) override {
        auto connection = connect();
        if (!connection) return;
        auto attributes = attributesFor(service, account);
        if (!attributes) return;
        // A missing or locked default collection refuses the item rather than prompting the user.
        CollectionPtr collection(secret_collection_for_alias_sync(connection.get(), SECRET_COLLECTION_DEFAULT,
                                                                  SECRET_COLLECTION_NONE, nullptr, nullptr));
        if (!collection || secret_collection_get_locked(collection.get())) return;
        // The length is passed because a string_view need not end in NUL.
        ValuePtr value(secret_value_new(data.data(), static_cast<gssize>(data.size()), "text/plain"));
        std::string label = service + " (" + account + ")";
        // The replace flag overwrites an item with the same attributes instead of adding a second
        // one. The returned object is only our reference to the stored item, so releasing it
        // leaves the item in the collection.
        SecretItem* item =
            secret_item_create_sync(collection.get(), itemSchema(), attributes.get(), label.c_str(),
                                    value.get(), SECRET_ITEM_CREATE_REPLACE, nullptr, nullptr);
        if (item) unrefObject(G_OBJECT(item));
    }

    void delete_(const std::string& service, const std::string& account) override {
        auto connection = connect();
        if (!connection) return;
        auto attributes = attributesFor(service, account);
        if (!attributes) return;
        ItemList items;
        // Secrets are not loaded, as deleting needs only the items. All matches are asked for, so
        // that no unlocked duplicate is left for a later read to find.
        items.list = secret_service_search_sync(connection.get(), itemSchema(), attributes.get(),
                                                SECRET_SEARCH_ALL, nullptr, nullptr);
        for (GList* node = items.list; node; node = node->next) {
            SecretItem* item = SECRET_ITEM(node->data);
            // Deleting a locked item could prompt the user, so it stays.
            if (secret_item_get_locked(item)) continue;
            secret_item_delete_sync(item, nullptr, nullptr);
        }
    }

  private:
    static ServicePtr connect() {
        // The open session is what secrets are transferred through. On failure the error is freed
        // here and the null pointer alone tells the caller to give up.
        GError* error = nullptr;
        ServicePtr connection(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error));
        if (error) g_error_free(error);
        return connection;
    }

    // The table borrows the strings, which outlive every call it is passed to.
    static TablePtr attributesFor(const std::string& service, const std::string& account) {
        // A null table tells the caller to stop before it reaches the service.
        if (!isAddressable(service) || !isAddressable(account)) return nullptr;
        TablePtr table(g_hash_table_new(g_str_hash, g_str_equal));
        g_hash_table_insert(table.get(), const_cast<char*>("service"), const_cast<char*>(service.c_str()));
        g_hash_table_insert(table.get(), const_cast<char*>("account"), const_cast<char*>(account.c_str()));
        return table;
    }
};

} // namespace

std::shared_ptr<KeychainStore::Items> KeychainStore::secretService() {
    // Created on the first call and shared from then on; the class has no fields, so calls share
    // no state through it.
    static const std::shared_ptr<Items> items = std::make_shared<SecretServiceItems>();
    return items;
}

KeychainStore KeychainStore::slot(std::string service, std::string account) {
    return KeychainStore(std::move(service), std::move(account), secretService());
}

KeychainStore KeychainStore::slot(std::string service, std::string account, std::shared_ptr<Items> items) {
    return KeychainStore(std::move(service), std::move(account), std::move(items));
}

const KeychainStore& KeychainStore::live() {
    static const KeychainStore slot =
        KeychainStore::slot("com.tarrowind.Quillmere.install", "install-identifier");
    return slot;
}

std::optional<std::string> KeychainStore::read() const {
    if (!items_) return std::nullopt;
    auto bytes = items_->copyMatching(service_, account_);
    // Bytes that are not UTF-8 count as nothing stored, which lets InstallIdentifier::resolve fall
    // back to the copy in the defaults.
    if (!bytes || !text::isValidUTF8(*bytes)) return std::nullopt;
    return bytes;
}

void KeychainStore::write(std::string_view text) const {
    if (!items_) return;
    // The delete also clears unlocked duplicates, which add alone might leave. The pair is not
    // atomic: a read between the two calls finds nothing.
    items_->delete_(service_, account_);
    items_->add(service_, account_, text);
}

void KeychainStore::remove() const {
    if (items_) items_->delete_(service_, account_);
}

std::optional<std::string> MemoryKeychainItems::copyMatching(const std::string& service,
                                                             const std::string& account) {
    std::lock_guard lock(mutex_);
    if (!available_) return std::nullopt;
    auto found = items_.find({service, account});
    if (found == items_.end()) return std::nullopt;
    return found->second;
}

void MemoryKeychainItems::add(const std::string& service, const std::string& account, std::string_view data) {
    std::lock_guard lock(mutex_);
    // Inserts a new item or overwrites the one at the same address.
    if (available_) items_[{service, account}] = std::string(data);
}

void MemoryKeychainItems::delete_(const std::string& service, const std::string& account) {
    std::lock_guard lock(mutex_);
    if (available_) items_.erase({service, account});
}

void MemoryKeychainItems::available(bool isAvailable) {
    std::lock_guard lock(mutex_);
    // Items stay in the map while the store is unavailable and can be read again once it is
    // switched back.
    available_ = isAvailable;
}

std::size_t MemoryKeychainItems::count() const {
    std::lock_guard lock(mutex_);
    // Counts the items even while the store is unavailable.
    return items_.size();
}

} // namespace quillmere
