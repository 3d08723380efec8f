#pragma once

#include <stop_token>

#include "QuillmereCore/AccountSession.hpp"
#include "QuillmereCore/Date.hpp"
#include "QuillmereCore/SyncClient.hpp"
#include "QuillmereData/ModelContainer.hpp"
#include "QuillmereData/SyncEngine.hpp"

namespace quillmere {

// One sync pass: pushes the library's changes, pulls the server's feed from the cursor and applies it.
struct SyncWorker {
    SyncWorker() = delete;
    struct Outcome {
        SyncEngine::State state;
        SyncEngine::Summary summary;
        bool operator==(const Outcome&) const = default;
    };
    // A blocking call made off the main thread. On any failure (a stop included) it throws and the caller
    // keeps its old state; what the pass saved before stays.
    static Outcome run(ModelContainer& container, const SyncClient& client, const AccountSession::Token& session,
                       const SyncEngine::State& state, Date now, std::stop_token stop = {});
    static bool worksOnMainThread();
};

} // namespace quillmere
