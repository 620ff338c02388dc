/*
 * Walks the CLI11 command tree into a flat list of commands and prints that list as shell lookup
 * tables, followed by a fixed script body that reads them. Both shells use the same three tables,
 * subcommands, optionWords and valueOptions, keyed by the full command path, so a change to a key
 * or table name has to be made in the writers and in both bodies. The hidden root options do the
 * writing during the parse, from the tree as it is at that moment.
 */
#include "app/cli/ShellCompletion.h"

#include "app/cli/Cli.h"
#include "app/cli/CommandTree.h"

#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace dialgrove::cli {

namespace {

// A word the shell offers, with what --help says of it.
struct Choice {
  std::string word;
  std::string description;
};

// One command as the completions see it: the key is "dialgrove" and the words that run it.
struct CompletedCommand {
  std::string key;
  std::vector<Choice> commands; // empty for a command that runs
  std::vector<Choice> options;
  // Also listed in options; this second list tells the scripts that the word after the option is
  // its value.
  std::vector<std::string> valueOptions; // options followed by a value
};

// The first line of a description, which is what a completion menu has room for.
std::string firstLine(const std::string &text) {
  // Without a line break find gives npos, and substr then returns the whole text.
  return text.substr(0, text.find('\n'));
}

CompletedCommand completedCommand(const CLI::App &command) {
  CompletedCommand c;
  const std::string path = commandPath(command);
  // The root's path is empty; "puck wifi" becomes "dialgrove puck wifi", the form the scripts
  // rebuild from the typed words.
  c.key = path.empty() ? "dialgrove" : "dialgrove " + path;
  for (const CLI::App *sub : subcommandsOf(command))
    c.commands.push_back({sub->get_name(), firstLine(sub->get_description())});
  // The help option is put in front by hand, so that it leads the list.
  std::vector<const CLI::Option *> options = argumentsOf(command);
  if (const CLI::Option *help = command.get_help_ptr())
    options.insert(options.begin(), help);
  for (const CLI::Option *o : options) {
    // Positional arguments have no word to offer, and options with only a short name are left out.
    if (o->get_positional() || o->get_lnames().empty())
      continue;
    const std::string word = "--" + o->get_lnames().front();
    c.options.push_back({word, firstLine(o->get_description())});
    // A flag expects no value, so --simulated goes into the options alone, while --timeout goes
    // into both lists.
    if (o->get_expected_max() > 0 && !o->get_type_name().empty())
      c.valueOptions.push_back(word);
  }
  return c;
}

// The root is added separately and comes first; the walk then adds the commands below it.
std::vector<CompletedCommand> completedCommands(const CLI::App &app) {
  std::vector<CompletedCommand> all{completedCommand(app)};
  forEachCommand<const CLI::App>(
      app, [&all](const CLI::App &command) { all.push_back(completedCommand(command)); });
  return all;
}

std::string joinedWords(const std::vector<Choice> &choices) {
  std::string words;
  for (const Choice &c : choices)
    words += (words.empty() ? "" : " ") + c.word;
  return words;
}

// Text inside single quotes in a shell script.
std::string singleQuoted(std::string_view text) {
  std::string out = "'";
  for (const char ch : text) {
    if (ch == '\'')
      out += "'\\''";
    else
      out += ch;
  }
  return out + "'";
}

// "word:description" lines for zsh's _describe, a colon in a word escaped.
std::string describedLines(const std::vector<Choice> &choices) {
  std::string lines;
  for (const Choice &c : choices) {
    std::string word;
    for (const char ch : c.word)
      word += ch == ':' ? std::string("\\:") : std::string(1, ch);
    lines += (lines.empty() ? "" : "\n") + word + ":" + c.description;
  }
  return lines;
}

// For "dialgrove puck wifi --t" the loop extends at to "dialgrove puck", then to "dialgrove puck
// wifi", and the dash selects that command's options. The test for a command looks in optionWords,
// which has a key for each command, whereas subcommands has keys only for groups. The closing
// brace ends the function that writeBashCompletion opens.
constexpr std::string_view bashBody =
    R"(  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
  local at=dialgrove i
  # The command the words so far name: each word that extends it; the others are arguments.
  for ((i = 1; i < COMP_CWORD; i++)); do
    if [[ -n ${optionWords["$at ${COMP_WORDS[i]}"]+set} ]]; then
      at="$at ${COMP_WORDS[i]}"
    fi
  done
  if [[ -n ${valueOptions["$at $prev"]+set} ]]; then
    compopt -o filenames 2>/dev/null
    COMPREPLY=($(compgen -f -- "$cur"))
  elif [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "${optionWords[$at]}" -- "$cur"))
  elif [[ -n ${subcommands[$at]+set} ]]; then
    COMPREPLY=($(compgen -W "${subcommands[$at]}" -- "$cur"))
  else
    compopt -o filenames 2>/dev/null
    COMPREPLY=($(compgen -f -- "$cur"))
  fi
}
complete -F _dialgrove dialgrove
)";

// The same walk as in bash, but zsh counts words from 1 and the program name is the first, so it
// starts at 2. The (@f) flag splits a table value at its line breaks into the choices that
// describedLines wrote.
constexpr std::string_view zshBody = R"(local at=dialgrove i
# The command the words so far name: each word that extends it; the others are arguments.
for (( i = 2; i < CURRENT; i++ )); do
  (( ${+optionWords[$at ${words[i]}]} )) && at="$at ${words[i]}"
done
if (( ${+valueOptions[$at ${words[CURRENT-1]}]} )); then
  _files
  return
fi
local -a choices
if [[ ${words[CURRENT]} == -* ]]; then
  choices=("${(@f)optionWords[$at]}")
  _describe -t options option choices
elif (( ${+subcommands[$at]} )); then
  choices=("${(@f)subcommands[$at]}")
  _describe -t commands command choices
else
  _files
fi
)";

// The stream is closed before it is tested, so an error that shows up only when the buffer is
// flushed is caught too. A file that could not be opened ends in the same message. Throwing
// Success ends the parse as successful.
void writeFile(const std::string &option, const std::string &file,
               void (*write)(const CLI::App &, std::ostream &), const CLI::App &app) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  write(app, out);
  out.close();
  if (!out)
    fail(option, "cannot write " + file);
  throw CLI::Success();
}

} // namespace

void writeBashCompletion(const CLI::App &app, std::ostream &out) {
  out << "# bash completion of dialgrove's commands and options, written from its command tree "
         "by\n# `dialgrove --bash-completion FILE`.\n\n_dialgrove() {\n";
  const auto all = completedCommands(app);
  out << "  local -A subcommands=(\n";
  for (const CompletedCommand &c : all) {
    // Commands without subcommands get no entry; the script takes the missing key as the sign to
    // offer file names.
    if (!c.commands.empty())
      out << "    [" << singleQuoted(c.key) << "]=" << singleQuoted(joinedWords(c.commands))
          << "\n";
  }
  out << "  )\n  local -A optionWords=(\n";
  // Written for each command, even with an empty list, because the script recognises a command by
  // its key in this table.
  for (const CompletedCommand &c : all)
    out << "    [" << singleQuoted(c.key) << "]=" << singleQuoted(joinedWords(c.options)) << "\n";
  out << "  )\n  local -A valueOptions=(\n";
  for (const CompletedCommand &c : all) {
    // The key is the command and the option together, such as "dialgrove puck status --timeout",
    // since the same option may take a value in one command and not in another.
    for (const std::string &option : c.valueOptions)
      out << "    [" << singleQuoted(c.key + " " + option) << "]=1\n";
  }
  out << "  )\n" << bashBody;
}

// Writes the body of an autoloaded function, so unlike the bash script it has no function header.
// The tables are alternating keys and values, and the lists carry descriptions as well as words.
void writeZshCompletion(const CLI::App &app, std::ostream &out) {
  out << "#compdef dialgrove\n# zsh completion of dialgrove's commands and options, written "
         "from its command tree by\n# `dialgrove --zsh-completion FILE`.\n\n";
  const auto all = completedCommands(app);
  out << "# Not commands, options and values: zsh has parameters of those names.\n"
         "local -A subcommands optionWords valueOptions\nsubcommands=(\n";
  for (const CompletedCommand &c : all) {
    if (!c.commands.empty())
      out << "  " << singleQuoted(c.key) << " " << singleQuoted(describedLines(c.commands)) << "\n";
  }
  out << ")\noptionWords=(\n";
  for (const CompletedCommand &c : all)
    out << "  " << singleQuoted(c.key) << " " << singleQuoted(describedLines(c.options)) << "\n";
  out << ")\nvalueOptions=(\n";
  for (const CompletedCommand &c : all) {
    for (const std::string &option : c.valueOptions)
      out << "  " << singleQuoted(c.key + " " + option) << " 1\n";
  }
  out << ")\n" << zshBody;
}

// The handlers keep a reference to app, which therefore has to outlive the parse. The empty group
// name hides both options from the help.
void addShellCompletion(CLI::App &app) {
  app.add_option_function<std::string>(
         "--bash-completion",
         [&app](const std::string &file) {
           writeFile("--bash-completion", file, writeBashCompletion, app);
         },
         "Write the bash completion script to FILE")
      ->group("");
  app.add_option_function<std::string>(
         "--zsh-completion",
         [&app](const std::string &file) {
           writeFile("--zsh-completion", file, writeZshCompletion, app);
         },
         "Write the zsh completion function to FILE")
      ->group("");
}

} // namespace dialgrove::cli
