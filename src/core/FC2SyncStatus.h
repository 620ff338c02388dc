#pragma once
// The state of the link to Focusrite Control 2, as the popover and the sync coordinator see it.
// Two cases carry the text to show (denied, error); equality compares case and text.

#include <string>
#include <string_view>
#include <utility>

namespace dialgrove {

class FC2SyncStatus {
public:
  enum class Kind {
    denied,
    error,
    focusriteNotRunning,
    notPaired,
    requestingApproval,
    waitingForApproval,
    scanningQR,
    connecting,
    synced,
  };

  FC2SyncStatus() = default;
  // A case without text; use denied() and error() for the two that carry one.
  constexpr explicit FC2SyncStatus(Kind kind) : kind_(kind) {}

  static FC2SyncStatus denied(std::string text) { return {Kind::denied, std::move(text)}; }
  static FC2SyncStatus error(std::string text) { return {Kind::error, std::move(text)}; }
  static FC2SyncStatus focusriteNotRunning() { return FC2SyncStatus(Kind::focusriteNotRunning); }
  static FC2SyncStatus notPaired() { return FC2SyncStatus(Kind::notPaired); }
  static FC2SyncStatus connecting() { return FC2SyncStatus(Kind::connecting); }
  static FC2SyncStatus synced() { return FC2SyncStatus(Kind::synced); }

  Kind kind() const noexcept { return kind_; }
  // The message of denied and error; empty for the other cases.
  const std::string &text() const noexcept { return text_; }

  friend bool operator==(const FC2SyncStatus &, const FC2SyncStatus &) = default;

private:
  FC2SyncStatus(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  Kind kind_ = Kind::notPaired;
  std::string text_;
};

// The case's name as written in code ("notPaired", "synced", ...), for logs and JSON output.
std::string_view name(FC2SyncStatus::Kind kind) noexcept;

} // namespace dialgrove
