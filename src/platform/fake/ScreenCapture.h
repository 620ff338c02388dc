/*
 * Answers access, listing and capture calls from state the test sets, under one mutex, so the test
 * and its subject may run on different threads. Listing and capturing first ask failure(), which
 * turns the access state into an error, and only then look at windows or images. Those two are set
 * independently: a listed window cannot be captured until setImage() gives its id an image. Calls
 * are recorded before any failure is returned, so refused ones count too.
 */
#pragma once
// Screen capture for tests: the access, windows and images the test sets, with failure
// injection and a record of what was asked.

#include "platform/ScreenCapture.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace dialgrove::platform::fake {

class ScreenCapture final : public platform::ScreenCapture {
public:
  ScreenCaptureAccess preflightAccess() override {
    std::lock_guard lock(mutex_);
    ++preflights_;
    return access_;
  }
  ScreenCaptureAccess requestAccess() override {
    std::lock_guard lock(mutex_);
    ++requests_;
    // Only denied can become granted; noDisplay stays whatever the flag says. After
    // setAccess(denied, true), preflightAccess() answers denied until the first requestAccess(),
    // and from then on both answer granted.
    if (grantOnRequest_ && access_ == ScreenCaptureAccess::denied)
      access_ = ScreenCaptureAccess::granted;
    return access_;
  }

  WindowList onScreenWindows() override {
    std::lock_guard lock(mutex_);
    ++listings_;
    if (auto e = failure(); e)
      return dialgrove::Unexpected(*e);
    return windows_;
  }

  Capture captureWindow(std::uint64_t id) override {
    std::lock_guard lock(mutex_);
    captured_.push_back(id);
    if (auto e = failure(); e)
      return dialgrove::Unexpected(*e);
    // Looked up before the images, so for an id with both an error and an image the error wins, on
    // every capture and not just the next.
    if (auto c = captureErrors_.find(id); c != captureErrors_.end())
      return dialgrove::Unexpected(c->second);
    auto i = images_.find(id);
    if (i == images_.end())
      return dialgrove::Unexpected(ScreenCaptureError::noSuchWindow);
    return i->second;
  }

  std::string description() const override { return "fake screen"; }

  // Test controls.
  void setAccess(ScreenCaptureAccess access, bool grantOnRequest = false) {
    std::lock_guard lock(mutex_);
    access_ = access;
    grantOnRequest_ = grantOnRequest;
  }
  void setWindows(std::vector<ScreenWindow> windows) {
    std::lock_guard lock(mutex_);
    windows_ = std::move(windows);
  }
  void setImage(std::uint64_t id, CapturedImage image) {
    std::lock_guard lock(mutex_);
    images_[id] = std::move(image);
  }
  void failCapture(std::uint64_t id, ScreenCaptureError error) {
    std::lock_guard lock(mutex_);
    captureErrors_[id] = error;
  }

  // Inspection.
  std::size_t preflights() const {
    std::lock_guard lock(mutex_);
    return preflights_;
  }
  std::size_t requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::size_t listings() const {
    std::lock_guard lock(mutex_);
    return listings_;
  }
  // The ids of every captureWindow call, in order.
  std::vector<std::uint64_t> captured() const {
    std::lock_guard lock(mutex_);
    return captured_;
  }

private:
  // Listing and capture follow the access state, as a real backend does.
  std::optional<ScreenCaptureError> failure() const {
    // Takes no lock: the callers already hold mutex_, which is not recursive, so it must not be
    // locked again here.
    switch (access_) {
    case ScreenCaptureAccess::granted:
      return std::nullopt;
    case ScreenCaptureAccess::denied:
      return ScreenCaptureError::accessDenied;
    case ScreenCaptureAccess::noDisplay:
      return ScreenCaptureError::noDisplay;
    }
    return ScreenCaptureError::noDisplay;
  }

  mutable std::mutex mutex_;
  // Granted from the start, so a test that sets nothing gets an empty window list, not an error.
  ScreenCaptureAccess access_ = ScreenCaptureAccess::granted;
  bool grantOnRequest_ = false;
  std::vector<ScreenWindow> windows_;
  std::map<std::uint64_t, CapturedImage> images_;
  std::map<std::uint64_t, ScreenCaptureError> captureErrors_;
  std::size_t preflights_ = 0;
  std::size_t requests_ = 0;
  std::size_t listings_ = 0;
  std::vector<std::uint64_t> captured_;
};

} // namespace dialgrove::platform::fake
