// The diagnostic log is on from its first line, at the user's state folder. Every test of this
// executable runs with $XDG_STATE_HOME in a temporary folder, so that no component's test that
// logs without installing a file of its own writes into the real one.

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <memory>

namespace dialgrove::testing {
namespace {

class StateFolderEnvironment final : public ::testing::Environment {
public:
  void SetUp() override {
    folder_ = std::make_unique<TempFolder>();
    ::setenv("XDG_STATE_HOME", folder_->path().c_str(), 1);
  }
  void TearDown() override { folder_.reset(); }

private:
  std::unique_ptr<TempFolder> folder_;
};

[[maybe_unused]] ::testing::Environment *const registered =
    ::testing::AddGlobalTestEnvironment(new StateFolderEnvironment);

} // namespace
} // namespace dialgrove::testing
