/*
 * Checks a one-item text store kept by service and account, and the identifier that is resolved
 * from it with a settings file as second source. The slots under test share an in-memory set of
 * items, so a test can plant raw bytes, count entries or switch the store off behind the slot's
 * back. Resolution reads the slot first, then the defaults, and makes a new UUID when neither
 * holds usable text. The tests then look at both places, because what resolution writes back
 * matters as much as what it returns.
 */
#include <gtest/gtest.h>

#include <memory>

#include "QuillmereCore/FileSystem.hpp"
#include "QuillmereCore/InstallIdentifier.hpp"
#include "QuillmereCore/KeychainStore.hpp"
#include "QuillmereCore/UserDefaults.hpp"

using quillmere::InstallIdentifier;
using quillmere::KeychainStore;
using quillmere::MemoryKeychainItems;
using quillmere::UserDefaults;
namespace qfs = quillmere::filesystem;

namespace {

// Accepts 36 characters in groups of 8-4-4-4-12 with dashes at indexes 8, 13, 18 and 23. Hex
// letters must be upper case, so a lower-case UUID fails; the version and variant digits are not
// looked at.
bool isCanonicalUUID(const std::string& text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    }
    return true;
}

struct KeychainFixture : ::testing::Test {
    std::shared_ptr<MemoryKeychainItems> items = std::make_shared<MemoryKeychainItems>();
    KeychainStore slot = KeychainStore::slot("com.example.service", "someone", items);
};

// Member order matters: cleanup and defaults are both built from folder, so it must come first.
// Destruction runs in reverse, so defaults is gone before cleanup ends.
struct InstallIdentifierFixture : KeychainFixture {
    std::filesystem::path folder = qfs::createPrivateDirectory();
    qfs::RemoveOnExit cleanup{folder};
    UserDefaults defaults{folder / "defaults.json"};
};

} // namespace

TEST_F(KeychainFixture, WriteReplacesAndDeleteRemoves) {
    EXPECT_EQ(slot.read(), std::nullopt);
    slot.remove(); // nothing stored: nothing happens
    slot.write("first");
    slot.write("second \xF0\x9F\x94\x91");
    EXPECT_EQ(slot.read(), "second \xF0\x9F\x94\x91");
    EXPECT_EQ(items->count(), 1u);

    // Another slot with the same address is the same item; another account is another item.
    KeychainStore same = KeychainStore::slot("com.example.service", "someone", items);
    KeychainStore other = KeychainStore::slot("com.example.service", "someone else", items);
    EXPECT_EQ(same.read(), "second \xF0\x9F\x94\x91");
    EXPECT_EQ(other.read(), std::nullopt);
    // From here the shared items hold two entries, one per account. Removing through the copy
    // takes away the first, and the count of 1 at the end is this empty text.
    other.write("");
    EXPECT_EQ(other.read(), ""); // an empty text is stored, and reads back as present
    KeychainStore copy = same;
    copy.remove();
    EXPECT_EQ(slot.read(), std::nullopt);
    EXPECT_EQ(items->count(), 1u);
}

TEST_F(KeychainFixture, BytesThatAreNotUTF8ReadAsNothing) {
    // Three ways to break UTF-8: bytes that occur nowhere in it, a lead byte cut off from its
    // continuation, and an encoded surrogate (U+D800).
    for (std::string bytes : {std::string("\xFF\xFE"), std::string("ok\xC3"), std::string("\xED\xA0\x80")}) {
        // Planted directly in the items rather than through write. The address is the same on each
        // pass, so the new bytes have to replace the previous ones for the checks below to hold.
        items->add(slot.service(), slot.account(), bytes);
        EXPECT_EQ(slot.read(), std::nullopt);
        EXPECT_EQ(items->copyMatching(slot.service(), slot.account()), bytes); // stored, not repaired
    }
    // The explicit length of 3 is needed, since building the string from the bare literal would
    // stop at the NUL and leave just "a".
    slot.write(std::string("a\0b", 3)); // NUL is valid UTF-8 and is kept
    EXPECT_EQ(slot.read(), std::string("a\0b", 3));
}

TEST_F(KeychainFixture, AnUnavailableStoreReadsAsNothingAndNeverThrows) {
    slot.write("kept");
    items->available(false);
    EXPECT_EQ(slot.read(), std::nullopt);
    // Both calls must leave the item alone as well as not throw: had either taken effect, the last
    // read would give "lost" or nothing instead of "kept".
    EXPECT_NO_THROW(slot.write("lost"));
    EXPECT_NO_THROW(slot.remove());
    items->available(true);
    EXPECT_EQ(slot.read(), "kept");
}

TEST(KeychainStore, ProcessWideSlots) {
    const KeychainStore& live = KeychainStore::live();
    EXPECT_EQ(live.service(), "com.tarrowind.Quillmere.install");
    EXPECT_EQ(live.account(), "install-identifier");
    EXPECT_EQ(&KeychainStore::live(), &live);
}

TEST_F(InstallIdentifierFixture, FirstResolutionMakesAndStoresAUUID) {
    std::string made = InstallIdentifier::resolve(slot, defaults);
    EXPECT_TRUE(isCanonicalUUID(made)) << made;
    EXPECT_EQ(slot.read(), made);
    EXPECT_EQ(defaults.string("install.identifier"), made);
    EXPECT_EQ(InstallIdentifier::resolve(slot, defaults), made);
    // A different result needs both sources fresh, since a value found in either one would be
    // returned again.
    UserDefaults otherDefaults(folder / "other.json");
    EXPECT_NE(InstallIdentifier::resolve(KeychainStore::slot("s", "fresh", items), otherDefaults), made);
}

TEST_F(InstallIdentifierFixture, StoredValuesWinInOrder) {
    struct Case {
        std::optional<std::string> keychain;
        std::optional<std::string> defaults;
        std::string expected;
        std::optional<std::string> defaultsAfter;
    };
    const Case cases[] = {
        {std::nullopt, "from-defaults", "from-defaults", "from-defaults"},
        {"from-keychain", "from-defaults", "from-keychain", "from-defaults"},
        {"from-keychain", std::nullopt, "from-keychain", std::nullopt}, // nothing written to the defaults
        {"", "from-defaults", "from-defaults", "from-defaults"},        // empty counts as missing
        {"   ", "from-defaults", "   ", "from-defaults"},               // spaces count as present
        {"\xFF", "from-defaults", "from-defaults", "from-defaults"},    // unreadable bytes count as missing
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n);
        // The items are shared by all cases, so each gets its own account and its own file. The
        // increment waits until the file name, so the first case uses "case-0" for both.
        KeychainStore keychain = KeychainStore::slot("service", "case-" + std::to_string(n), items);
        UserDefaults store(folder / ("case-" + std::to_string(n++) + ".json"));
        if (c.keychain) items->add(keychain.service(), keychain.account(), *c.keychain);
        if (c.defaults) store.set(*c.defaults, "install.identifier");
        EXPECT_EQ(InstallIdentifier::resolve(keychain, store), c.expected);
        // The slot ends up holding the result whichever source supplied it: in the first case the
        // defaults' text is copied into it, and in the last it replaces the unreadable byte.
        EXPECT_EQ(keychain.read(), c.expected);
        EXPECT_EQ(store.string("install.identifier"), c.defaultsAfter);
    }
}

TEST_F(InstallIdentifierFixture, EmptyInBothStoresMakesANewIdentifier) {
    slot.write("");
    defaults.set("", "install.identifier");
    std::string made = InstallIdentifier::resolve(slot, defaults);
    EXPECT_TRUE(isCanonicalUUID(made)) << made;
    EXPECT_EQ(defaults.string("install.identifier"), made);
}

TEST_F(InstallIdentifierFixture, AFailedKeychainWriteIsMendedFromTheDefaults) {
    items->available(false);
    // With the items switched off, the new UUID survives in the defaults alone. The second call
    // finds the slot empty, takes the same UUID from there and stores it in the slot.
    std::string made = InstallIdentifier::resolve(slot, defaults);
    EXPECT_TRUE(isCanonicalUUID(made));
    EXPECT_EQ(items->count(), 0u);
    items->available(true);
    EXPECT_EQ(InstallIdentifier::resolve(slot, defaults), made);
    EXPECT_EQ(slot.read(), made);
}
