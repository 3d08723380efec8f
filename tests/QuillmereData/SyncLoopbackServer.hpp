#pragma once

// The sync feed served over HTTP on the loopback interface, for passes through the real transport.

#include <optional>
#include <string>

#include "../QuillmereCore/LoopbackServer.hpp"
#include "QuillmereCore/HTTP.hpp"
#include "SyncTestServer.hpp"

namespace syncpass {

class SyncServer {
  public:
    // Without keepsConnections every response closes its connection, so the server stops at once.
    explicit SyncServer(std::size_t pageSize = 1000, bool keepsConnections = false)
        : feed(pageSize), loopback(keepsConnections) {
        loopback.server.Post("/api/sync", [this](const httplib::Request& request, httplib::Response& response) {
            HTTPResponse answer = request.get_header_value("X-Quillmere-Session") == session.token
                                      ? feed.answer(request.body)
                                      : HTTPResponse{401, R"({"error":"Not signed in."})"};
            response.status = answer.status.value_or(500);
            // With a charset cpp-httplib leaves the body uncompressed; its Brotli would dominate a pass's time.
            response.set_content(answer.body, "application/json; charset=utf-8");
        });
        loopback.start();
    }

    // A client as the app makes one from the address the user typed, on the real transport.
    SyncClient client() const {
        return SyncClient::make(loopback.url("/api/"), std::nullopt, HTTP::send).value();
    }

    SyncFeed feed; // outlives the server thread that answers from it
    quillmere::testing::LoopbackServer loopback;
};

} // namespace syncpass
