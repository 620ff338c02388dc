#pragma once
// What a command reads on standard input, cut into lines as it arrives. A line keeps its first
// maxBytes bytes, so input that never sends a newline cannot grow without bound; the cut line
// then fails to parse and is reported as such.

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

namespace dialgrove::cli {

class InputLines {
public:
  static constexpr std::size_t maxBytes = 64 * 1024;

  void feed(std::string_view bytes) {
    for (const char c : bytes) {
      if (c == '\n') {
        lines_.push_back(std::move(partial_));
        partial_.clear();
      } else if (partial_.size() < maxBytes) {
        partial_.push_back(c);
      }
    }
  }
  // The input ended: a last line without its newline counts too.
  void end() {
    if (!partial_.empty()) {
      lines_.push_back(std::move(partial_));
      partial_.clear();
    }
  }

  bool empty() const { return lines_.empty(); }
  std::string &front() { return lines_.front(); }
  void pop_front() { lines_.pop_front(); }

private:
  std::deque<std::string> lines_;
  std::string partial_;
};

} // namespace dialgrove::cli
