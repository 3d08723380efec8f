// Runs against a real Secret Service. Started by tests/run-with-keyring.sh, which gives it a private D-Bus
// session, an unlocked gnome-keyring-daemon and a throwaway home; run any other way it skips, so that it
// can never touch the keyring of the person running it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <thread>
#include <vector>

#include <libsecret/secret.h>

#include "QuillmereCore/AccountSession.hpp"
#include "QuillmereCore/InstallIdentifier.hpp"
#include "QuillmereCore/KeychainStore.hpp"
#include "QuillmereCore/UserDefaults.hpp"

using quillmere::AccountSession;
using quillmere::Date;
using quillmere::InstallIdentifier;
using quillmere::KeychainStore;
using quillmere::UserDefaults;

namespace {

// The schema the product's items are stored under; other programs' items use their own.
SecretSchema schemaNamed(const char* name) {
    // Value-initialising matters: libsecret reads the attribute list up to the first entry with a
    // null name, and the zeroed slots after "account" provide that end.
    SecretSchema schema{};
    schema.name = name;
    schema.flags = SECRET_SCHEMA_NONE;
    schema.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    schema.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return schema;
}
// Both schemas point at string literals for their names, so the pointers stay valid for the whole
// run. They differ in nothing but that name, which lets a test put two items at one service and
// account and still tell them apart.
const SecretSchema ours = schemaNamed("com.tarrowind.Quillmere.GenericPassword");
const SecretSchema foreign = schemaNamed("org.example.OtherProgram");

// Returns a reference that the caller must release with g_object_unref, or null after recording a
// test failure. The session is opened here because secrets can't be transferred without one.
SecretService* service() {
    GError* error = nullptr;
    SecretService* connection = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (error) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
    }
    return connection;
}

// Every item (locked or not) with this service and account under the schema.
int countItems(const SecretSchema& schema, const KeychainStore& slot) {
    SecretService* connection = service();
    // No expected count is negative, so -1 makes the caller's comparison fail instead of passing
    // for "no items".
    if (!connection) return -1;
    GHashTable* attributes = secret_attributes_build(&schema, "service", slot.service().c_str(), "account",
                                                     slot.account().c_str(), nullptr);
    // SECRET_SEARCH_ALL is needed because a search otherwise stops at the first match, which would
    // hide a duplicate. The unlock flag is left out, so locked items are counted as they are and
    // no prompt appears.
    GList* items =
        secret_service_search_sync(connection, &schema, attributes, SECRET_SEARCH_ALL, nullptr, nullptr);
    int count = static_cast<int>(g_list_length(items));
    // The search hands over both the list and a reference to every item in it, so both are
    // released together.
    g_list_free_full(items, g_object_unref);
    g_hash_table_unref(attributes);
    g_object_unref(connection);
    return count;
}

// Puts an item at the slot's own service and account but under the foreign schema, so that the
// schema name is all that separates it from the product's item.
bool storeForeign(const KeychainStore& slot, const char* secret) {
    GError* error = nullptr;
    gboolean stored = secret_password_store_sync(&foreign, SECRET_COLLECTION_DEFAULT, "another program",
                                                 secret, nullptr, &error, "service", slot.service().c_str(),
                                                 "account", slot.account().c_str(), nullptr);
    if (error) {
        // ADD_FAILURE records the message without leaving the function; the false result then lets
        // the caller's ASSERT_TRUE stop the test.
        ADD_FAILURE() << error->message;
        g_error_free(error);
    }
    return stored;
}

class SecretServiceTest : public ::testing::Test {
  protected:
    // GTEST_SKIP returns from SetUp, and GoogleTest then doesn't run the test body, so no test
    // here reaches a keyring unless the mode is exactly "private".
    void SetUp() override {
        if (const char* reason = std::getenv("QUILLMERE_SECRET_SERVICE_UNAVAILABLE"))
            GTEST_SKIP() << "Secret Service unavailable: " << reason;
        const char* mode = std::getenv("QUILLMERE_SECRET_SERVICE");
        // The null check has to come first, since building a std::string from a null pointer is
        // undefined.
        if (!mode || std::string(mode) != "private")
            GTEST_SKIP() << "needs the private Secret Service of tests/run-with-keyring.sh";
    }
};

} // namespace

TEST_F(SecretServiceTest, WriteReplaceReadDelete) {
    KeychainStore slot = KeychainStore::slot("com.tarrowind.Quillmere.test", "round-trip");
    // A slot with no item reads as nullopt, and removing it is no error.
    EXPECT_EQ(slot.read(), std::nullopt);
    slot.remove(); // nothing to delete

    slot.write("first");
    EXPECT_EQ(slot.read(), "first");
    slot.write("second \xE2\x9C\x93");
    EXPECT_EQ(slot.read(), "second \xE2\x9C\x93");
    // Two writes must leave one item: the second replaced the first and did not add another beside
    // it.
    EXPECT_EQ(countItems(ours, slot), 1);

    // A copy and a second slot with the same address are the same item; another account is not.
    KeychainStore same = KeychainStore::slot("com.tarrowind.Quillmere.test", "round-trip");
    EXPECT_EQ(same.read(), "second \xE2\x9C\x93");
    EXPECT_EQ(KeychainStore::slot("com.tarrowind.Quillmere.test", "elsewhere").read(), std::nullopt);

    // The length is given explicitly because the constructor would otherwise stop at the NUL and
    // hold just "a".
    std::string withNul("a\0b", 3);
    same.write(withNul);
    EXPECT_EQ(slot.read(), withNul);
    slot.write("");
    // An empty secret is still a stored item: it reads as "" and not as nullopt, which is kept for
    // a missing one.
    EXPECT_EQ(slot.read(), "");

    // A slot holds an address, not the secret, so removing through the copy empties the original
    // too.
    KeychainStore copy = slot;
    copy.remove();
    EXPECT_EQ(slot.read(), std::nullopt);
    EXPECT_EQ(countItems(ours, slot), 0);
}

TEST_F(SecretServiceTest, BytesThatAreNotUTF8ReadAsNothing) {
    KeychainStore slot = KeychainStore::slot("com.tarrowind.Quillmere.test", "not-utf8");
    // The length of 6 keeps the zero byte and what follows it. 0xFF can't occur in UTF-8, so the
    // whole value is invalid as text.
    std::string bytes("\xFF\xFE\x00\x80ok", 6);
    slot.write(bytes);
    // Goes below read() to the raw bytes, which shows that the nullopt from read() comes from the
    // text check and not from a failed or altered write.
    EXPECT_EQ(KeychainStore::secretService()->copyMatching(slot.service(), slot.account()), bytes)
        << "the bytes went through unchanged";
    EXPECT_EQ(slot.read(), std::nullopt);
    slot.remove();
    EXPECT_EQ(countItems(ours, slot), 0);
}

TEST_F(SecretServiceTest, ItemsOfOtherProgramsAreNeitherReadNorTouched) {
    KeychainStore slot = KeychainStore::slot("com.tarrowind.Quillmere.test", "shared-address");
    ASSERT_TRUE(storeForeign(slot, "theirs"));
    // The address matches the foreign item, yet the slot must read as empty because the schema
    // differs.
    EXPECT_EQ(slot.read(), std::nullopt);
    slot.write("ours");
    EXPECT_EQ(slot.read(), "ours");
    slot.remove();
    EXPECT_EQ(slot.read(), std::nullopt);
    // The foreign item has outlived a write and a removal at its own address.
    EXPECT_EQ(countItems(foreign, slot), 1);
}

TEST_F(SecretServiceTest, AccountSessionLivesInItsSlot) {
    // Taken once, so the expiry times and the instants passed to current() are offsets from the
    // same moment and the test doesn't depend on how long it runs.
    Date now = Date::now();
    AccountSession::Token first{"token-1", "user-1", now + 3600};
    AccountSession::Token second{"token-2", "user-1", now + 7200};
    AccountSession::save(first);
    EXPECT_EQ(AccountSession::current(now), first);
    AccountSession::save(second);
    EXPECT_EQ(AccountSession::current(now), second);
    EXPECT_EQ(countItems(ours, AccountSession::keychain()), 1);
    // What the slot holds is the encoded token itself, so its format is what a later read has to
    // understand.
    EXPECT_EQ(AccountSession::keychain().read(), second.encoded());

    // Reading can be pointed at another slot; saving still goes to the session's.
    KeychainStore other = KeychainStore::slot("com.tarrowind.Quillmere.test", "other-session");
    EXPECT_EQ(AccountSession::current(other, now), std::nullopt);
    // encoded() yields an optional, hence the dereference. The first token is used because the
    // session's own slot holds the second, so a read from the wrong slot would show.
    other.write(*first.encoded());
    EXPECT_EQ(AccountSession::current(other, now), first);
    other.remove();

    // An expired session reads as none but stays until cleared.
    EXPECT_EQ(AccountSession::current(now + 7200), std::nullopt);
    // The second token expires at now + 7200, the very instant just asked about, so a session is
    // already over at its expiry time. Reading it did not delete the item.
    EXPECT_EQ(countItems(ours, AccountSession::keychain()), 1);
    AccountSession::clear();
    EXPECT_EQ(AccountSession::current(now), std::nullopt);
    EXPECT_EQ(countItems(ours, AccountSession::keychain()), 0);
}

TEST_F(SecretServiceTest, InstallIdentifierIsResolvedOnceForTheProcess) {
    // Only ever in the throwaway home of the wrapper.
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    ASSERT_TRUE(config && home);
    // rfind with position 0 can match only at the start, so this is a prefix test: the defaults
    // file must lie under HOME before anything is written.
    ASSERT_EQ(UserDefaults::standard().file().string().rfind(std::string(home), 0), 0u);

    // Sized before the threads start, so the vector never reallocates and each thread writes an
    // element of its own without a lock.
    std::vector<std::string> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = InstallIdentifier::current(); });
    for (auto& t : threads)
        t.join();
    // Eight equal strings collapse to one set entry; a second identifier made in a race would give
    // two.
    EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), 1u);
    std::string identifier = seen.front();
    EXPECT_EQ(identifier.size(), 36u);
    EXPECT_EQ(KeychainStore::live().read(), identifier);
    EXPECT_EQ(UserDefaults::standard().string("install.identifier"), identifier);

    KeychainStore::live().remove();
    // The keychain item is gone by now, yet the process must keep giving the same identifier.
    EXPECT_EQ(InstallIdentifier::current(), identifier);
    // The next process would find the defaults' copy and put it back.
    EXPECT_EQ(InstallIdentifier::resolve(KeychainStore::live(), UserDefaults::standard()), identifier);
    EXPECT_EQ(KeychainStore::live().read(), identifier);
}

// Last: a locked collection cannot be unlocked again without a prompt.
TEST_F(SecretServiceTest, ZZLockedCollectionReadsAsNothingAndNeverPrompts) {
    KeychainStore slot = KeychainStore::slot("com.tarrowind.Quillmere.test", "locked");
    // Written while the collection is still unlocked, so there is an item for the lock to hide.
    slot.write("before");
    ASSERT_EQ(slot.read(), "before");

    SecretService* connection = service();
    ASSERT_NE(connection, nullptr);
    SecretCollection* collection = secret_collection_for_alias_sync(connection, SECRET_COLLECTION_DEFAULT,
                                                                    SECRET_COLLECTION_NONE, nullptr, nullptr);
    ASSERT_NE(collection, nullptr);
    // The list only borrows the collection, so g_list_free releases its nodes and the collection
    // is unreferenced separately.
    GList* objects = g_list_append(nullptr, collection);
    GError* error = nullptr;
    secret_service_lock_sync(connection, objects, nullptr, nullptr, &error);
    g_list_free(objects);
    g_object_unref(collection);
    g_object_unref(connection);
    // Checked after the releases, so a failure here leaks neither object. The message is evaluated
    // only when the assertion fails, which is when error is not null.
    ASSERT_EQ(error, nullptr) << error->message;

    EXPECT_EQ(slot.read(), std::nullopt);
    // Neither call may throw or prompt while the collection is locked; both leave the item in
    // place.
    slot.write("after");
    slot.remove();
    EXPECT_EQ(slot.read(), std::nullopt);
    EXPECT_EQ(countItems(ours, slot), 1) << "the locked item stays as it was";
}
