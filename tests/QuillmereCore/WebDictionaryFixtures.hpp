#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "QuillmereCore/DictionaryClient.hpp"
#include "QuillmereCore/HTTP.hpp"

namespace quillmere::testing {

// A loader of the web dictionaries that answers from a table by URL (404 for anything else) and records
// every URL it was asked for.
class ScriptedLoad {
  public:
    std::map<std::string, HTTPResponse> answers;

    std::function<HTTPResponse(const std::string&, std::stop_token)> load() {
        return [this](const std::string& url, std::stop_token) {
            std::lock_guard lock(mutex_);
            urls_.push_back(url);
            auto found = answers.find(url);
            return found == answers.end() ? HTTPResponse{404, ""} : found->second;
        };
    }
    std::vector<std::string> urls() const {
        std::lock_guard lock(mutex_);
        return urls_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> urls_;
};

// The error a call throws; fails the test when it returns.
template <typename Call> DictionaryError errorOf(Call&& call) {
    try {
        call();
    } catch (const DictionaryError& error) {
        return error;
    }
    ADD_FAILURE() << "no error was thrown";
    return DictionaryError::notConfigured();
}

} // namespace quillmere::testing
