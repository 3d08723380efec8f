#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "QuillmereCore/AccountSession.hpp"
#include "QuillmereCore/HTTP.hpp"

// A transport that records each request and answers with one canned reply, or throws a fault.
struct FakeServer {
    std::vector<quillmere::HTTPRequest> requests;
    quillmere::HTTPResponse reply{200, ""};
    std::optional<std::string> fault;

    void answer(std::optional<int> status, std::string body = "") { reply = {status, std::move(body)}; }

    // The closure captures this and reads reply and fault at call time, so later changes affect
    // the next request. The FakeServer must outlive the closure and must not move.
    quillmere::HTTPTransport transport() {
        return [this](const quillmere::HTTPRequest& request, std::stop_token) {
            // Recorded before the fault is thrown, so a failed request still counts as sent.
            requests.push_back(request);
            if (fault) throw std::runtime_error(*fault);
            return reply;
        };
    }

    const quillmere::HTTPRequest& last() const {
        if (requests.empty()) throw std::logic_error("no request was sent");
        return requests.back();
    }
};

using Headers = std::vector<std::pair<std::string, std::string>>;

inline quillmere::AccountSession::Token testSession(std::string token = "tok-123") {
    return {std::move(token), "user-1", quillmere::Date::fromSecondsSince1970(2'000'000'000)};
}
