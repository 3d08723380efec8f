#pragma once

#include <string>

#include "QuillmereCore/KeychainStore.hpp"
#include "QuillmereCore/UserDefaults.hpp"

namespace quillmere {

// The identifier of this install, sent with every request to the product's servers. It lives in the
// keychain, with a copy in the user defaults under "install.identifier" that survives a lost keychain.
struct InstallIdentifier {
    InstallIdentifier() = delete;

    static constexpr const char* defaultsKey = "install.identifier";

    // Resolved once per process from KeychainStore::live() and the standard defaults; never changes after.
    static std::string current();

    // The stored identifier, preferring the keychain's; stores it where it is missing, and makes a new
    // UUID only when neither store has one.
    static std::string resolve(const KeychainStore& keychain, UserDefaults& defaults);
};

} // namespace quillmere
