#pragma once
// The error of every operation on the Focusrite Control 2 link. It carries its text (the one
// shown to users and put into status messages), so it is a value type rather than a plain enum.

#include <string>
#include <utility>

namespace dialgrove {

class FC2Error {
public:
  enum class Kind { message, notRecognized, closed, timeout };

  // `closed`; only for holders that need a default (Expected<void, E> without std::expected).
  FC2Error() : FC2Error(Kind::closed, "Connection closed.") {}

  // An error whose description is `text` itself.
  static FC2Error message(std::string text) { return FC2Error(Kind::message, std::move(text)); }
  // The server refused this client's key (HTTP 404 on the secure upgrade).
  static FC2Error notRecognized() {
    return FC2Error(Kind::notRecognized, "Focusrite Control 2 does not recognize this client.");
  }
  static FC2Error closed() { return FC2Error(Kind::closed, "Connection closed."); }
  static FC2Error timeout() { return FC2Error(Kind::timeout, "Timed out."); }

  Kind kind() const noexcept { return kind_; }
  const std::string &description() const noexcept { return text_; }

  friend bool operator==(const FC2Error &, const FC2Error &) = default;

private:
  FC2Error(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  Kind kind_;
  std::string text_;
};

inline const std::string &describe(const FC2Error &error) noexcept {
  return error.description();
}

} // namespace dialgrove
