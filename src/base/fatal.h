// The one channel for unrecoverable errors: fatal() unwinds to the command-line driver, which
// prints the message (when there is one) and ends the run.
#pragma once

#include <optional>
#include <string>

namespace zarvo {

class FatalError {
public:
    FatalError() = default;
    explicit FatalError(std::string message) : message_(std::move(message)) {}
    const std::optional<std::string>& message() const { return message_; }

private:
    std::optional<std::string> message_;
};

// With no message the caller has already reported the problem (for example through perror).
[[noreturn]] void fatal();
[[noreturn]] void fatal(const char* message);

}  // namespace zarvo
