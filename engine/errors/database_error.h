// The database error: an exception with a message text. Components raise it with
// their fixed texts; the engine's own error derives from it.
#pragma once

#include <exception>
#include <string>

namespace larder {

class EDatabaseError : public std::exception {
public:
    explicit EDatabaseError(std::string AMessage = {}) : FMessage(std::move(AMessage)) {}
    const char* what() const noexcept override { return FMessage.c_str(); }
    const std::string& Message() const noexcept { return FMessage; }

protected:
    void SetMessage(std::string AMessage) { FMessage = std::move(AMessage); }

private:
    std::string FMessage;
};

} // namespace larder
