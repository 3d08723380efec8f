#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quillmere {

// One keychain item, addressed by a service and an account name, holding a UTF-8 text. A slot holds no
// state beyond its address and can be copied freely; two slots with the same service and account address
// the same item. Nothing here throws: every failure of the underlying store reads as nothing stored.
class KeychainStore {
  public:
    // The store the items live in. The system's is the Secret Service (libsecret); any store with the same
    // semantics serves: items keyed by (service, account), an opaque byte value, and every failure reading
    // as a missing item. Implementations never throw.
    class Items {
      public:
        virtual ~Items() = default;
        // The item's bytes, or none when it is missing or cannot be read.
        virtual std::optional<std::string> copyMatching(const std::string& service,
                                                        const std::string& account) = 0;
        // Stores the item (replacing one at the same address); does nothing when the store refuses.
        virtual void add(const std::string& service, const std::string& account, std::string_view data) = 0;
        // Removes the item if there is one.
        virtual void delete_(const std::string& service, const std::string& account) = 0;
    };

    // The user's Secret Service, shared by every slot made without an explicit store. It never falls back
    // to a file: with no service (or a locked one) nothing is stored.
    static std::shared_ptr<Items> secretService();

    static KeychainStore slot(std::string service, std::string account);
    static KeychainStore slot(std::string service, std::string account, std::shared_ptr<Items> items);

    // The install identifier's slot.
    static const KeychainStore& live();

    // The item's text; none when it is missing, unreadable or not valid UTF-8.
    std::optional<std::string> read() const;
    // Replaces the item with the text's bytes: delete, then add.
    void write(std::string_view text) const;
    void remove() const;

    const std::string& service() const { return service_; }
    const std::string& account() const { return account_; }

  private:
    KeychainStore(std::string service, std::string account, std::shared_ptr<Items> items)
        : service_(std::move(service))
        , account_(std::move(account))
        , items_(std::move(items)) {}

    std::string service_;
    std::string account_;
    std::shared_ptr<Items> items_;
};

// Items kept in memory, with the Secret Service's semantics. `available(false)` makes the store behave
// like a missing or locked service: reads find nothing, adds and deletes do nothing.
class MemoryKeychainItems final : public KeychainStore::Items {
  public:
    std::optional<std::string> copyMatching(const std::string& service, const std::string& account) override;
    void add(const std::string& service, const std::string& account, std::string_view data) override;
    void delete_(const std::string& service, const std::string& account) override;

    void available(bool isAvailable);
    std::size_t count() const;

  private:
    mutable std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, std::string> items_;
    bool available_ = true;
};

} // namespace quillmere
