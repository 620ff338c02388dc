#pragma once
// Walks the dialgrove command tree the way --help shows it, for what is written from the whole
// tree (the man page, the help listing, the shell completions). A test hook is an option left out
// of --help (CLI11's empty group): only the tests use it.

#include <CLI/CLI.hpp>

#include <functional>
#include <string>
#include <vector>

namespace dialgrove::cli {

// The words after dialgrove that run `sub`, for example "fc2 labels".
inline std::string commandPath(const CLI::App &sub) {
  std::string path;
  for (const CLI::App *at = &sub; at->get_parent() != nullptr; at = at->get_parent())
    path = path.empty() ? at->get_name() : at->get_name() + " " + path;
  return path;
}

// AppT is CLI::App or const CLI::App.
template <typename AppT>
std::vector<AppT *> subcommandsOf(AppT &app) {
  return app.get_subcommands([](AppT *) { return true; });
}

// Every command below `app` in the order --help lists them, groups before what they hold.
template <typename AppT>
void forEachCommand(AppT &app, const std::function<void(AppT &)> &visit) {
  for (AppT *sub : subcommandsOf(app)) {
    visit(*sub);
    forEachCommand(*sub, visit);
  }
}

inline bool isTestHook(const CLI::Option &o) {
  return o.get_group().empty();
}

// What --help lists: every argument and option but --help itself and the test hooks.
inline std::vector<const CLI::Option *> argumentsOf(const CLI::App &command) {
  const CLI::Option *help = command.get_help_ptr();
  return command.get_options([help](const CLI::Option *o) { return o != help && !isTestHook(*o); });
}

inline std::vector<const CLI::Option *> testHooksOf(const CLI::App &command) {
  return command.get_options([](const CLI::Option *o) { return isTestHook(*o); });
}

} // namespace dialgrove::cli
