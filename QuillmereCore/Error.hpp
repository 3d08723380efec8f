#pragma once

#include <exception>
#include <string>

namespace quillmere {

// Base of every failure the libraries throw. what() is the full sentence meant for the user where one
// exists, otherwise a plain description of the case.
class Error : public std::exception {
  public:
    explicit Error(std::string description)
        : description_(std::move(description)) {}
    const char* what() const noexcept override { return description_.c_str(); }
    const std::string& description() const noexcept { return description_; }

  private:
    std::string description_;
};

} // namespace quillmere
