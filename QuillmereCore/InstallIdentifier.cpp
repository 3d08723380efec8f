#include "QuillmereCore/InstallIdentifier.hpp"

#include "QuillmereCore/FileSystem.hpp"

namespace quillmere {

std::string InstallIdentifier::current() {
    static const std::string identifier = resolve(KeychainStore::live(), UserDefaults::standard());
    return identifier;
}

std::string InstallIdentifier::resolve(const KeychainStore& keychain, UserDefaults& defaults) {
    if (auto stored = keychain.read(); stored && !stored->empty()) return *stored;
    // The keychain may have lost its copy (or refused an earlier write): the defaults' copy wins over a
    // new identifier.
    if (auto copy = defaults.string(defaultsKey); copy && !copy->empty()) {
        keychain.write(*copy);
        return *copy;
    }
    std::string made = filesystem::makeUUID();
    keychain.write(made);
    defaults.set(made, defaultsKey);
    return made;
}

} // namespace quillmere
