/*
 * Derives the help footers, the COMMANDS section of the manual and a JSON listing from the
 * registered command tree, so that the three name the same commands and options. What the tree
 * cannot tell, a command's output and exit status, comes from a table looked up by the command's
 * path. The small functions in the middle turn one CLI11 option or command into the words of a
 * usage line, and roff() escapes text on its way into the manual. addCommandHelp() ties it
 * together: it sets the footers at once and adds two hidden options that walk the tree when they
 * are parsed.
 */
#include "app/cli/CommandHelp.h"

#include "app/cli/Cli.h"
#include "app/cli/CommandTree.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace dialgrove::cli {
namespace {

// What each command prints and how it ends, keyed by the words after dialgrove. A command that is
// not listed gets `usualEnding`, so one added elsewhere still says how it ends.
struct CommandNotes {
  // Must equal what commandPath() gives for the command, word for word: a misspelt key raises no
  // error, and the command falls back to the usual ending.
  std::string_view command;
  // Plain text, not roff. Each newline starts a new paragraph in the manual and a new line in the
  // --help footer.
  std::string_view notes;
};

constexpr std::string_view usualEnding =
    "Exit status: 0 on success; 1 on an error (one line on stderr); 2 when the arguments are "
    "not understood.";

// Keep an entry in step with its command's code: nothing here checks the output format or the exit
// statuses against what the command does.
constexpr CommandNotes commandNotes[] = {
    {"midi decode",
     "Output: one JSON line per argument: {\"messages\":[...],\"inSysEx\":BOOL}, each message "
     "with status, data1, data2, byteCount, channel, umpWord and summary.\n"
     "Exit status: 0 when every argument was decoded; 1 at the first argument that is not hex "
     "(the lines before it are printed); 2 when no argument is given."},
    {"midi encode cc",
     "Output: the packet as one line of lower-case hex.\n"
     "Exit status: 0; 1 when a number is out of range; 2 when an argument is missing."},
    {"midi encode label",
     "Output: the packet as one line of lower-case hex.\n"
     "Exit status: 0; 1 when KIND or INDEX is not understood; 2 when an argument is missing."},
    {"midi encode host-status",
     "Output: the packet as one line of lower-case hex.\n"
     "Exit status: 0; 1 when STATE or FLAGS is not understood; 2 when an argument is missing."},
    {"midi encode meter",
     "Output: the packet as one line of lower-case hex.\n"
     "Exit status: 0; 1 when a number is out of range; 2 when an argument is missing."},
    {"ocp1 decode",
     "Output: one JSON line per PDU in wire order, with \"type\" response, notification, "
     "keepAlive or other; bytes after the last whole message are noted on stderr.\n"
     "Exit status: 0 (also with trailing bytes); 1 when the input is not hex, cannot be read or "
     "holds more than 16 MiB of hex; 2 when HEX is missing."},
    {"ocp1 command",
     "Output: the command message as one line of lower-case hex.\n"
     "Exit status: 0; 1 when --method or --params is not understood; 2 when a required option "
     "is missing."},
    {"fc2 endpoint",
     "Output: one JSON line with the ports and public key FC2 announces, or null when the files "
     "hold no complete announcement.\n"
     "Exit status: 0 (also for null); 1 when a file cannot be read or holds more than 16 MiB; 2 "
     "when a file is not given."},
    {"fc2 labels",
     "Output: one JSON object of the knob labels, keys \"kind:index\" (for example \"1:0\", "
     "the first analogue input).\n"
     "Exit status: 0; 1 when the file cannot be read, holds more than 16 MiB (the largest the "
     "companion reads) or --product-id is not a number; 2 when FILE is missing."},
    {"fc2 locate",
     "Output: the endpoint FC2 announces on this computer as one JSON line.\n"
     "Exit status: 0 when found; 1 when Focusrite Control 2 was not found or the discovery tool "
     "failed."},
    {"fc2 identity",
     "Output: the public key as 64 lower-case hex digits. The secret key is kept in the secret "
     "store (the Secret Service, else a 0600 file), the public key in the user defaults.\n"
     "Exit status: 0; 1 when the secret store cannot be read (a stored key is never replaced)."},
    {"fc2 watch",
     "Output: one JSON line per event: {\"event\":\"status\",\"status\":...} for each status "
     "change and {\"event\":\"update\",\"cc\":N,\"value\":N} for each mixer value the knob "
     "shows.\n"
     "Exit status: 0 when --seconds ran out or the client was stopped; 1 when not paired (without "
     "--assume-paired) or refused by Focusrite Control 2."},
    {"wifi parse",
     "Output: one JSON line, null where the tool output names no network.\n"
     "Exit status: 0 (also for null); 1 when KIND is unknown, or FILE cannot be read or holds "
     "more than 1 MiB (what the companion keeps of a tool's output); 2 when an argument is "
     "missing."},
    {"wifi detect", "Output: one JSON line: {\"result\":{kind, ssid, source}, \"preferredHint\", "
                    "\"wifiDevice\", \"diagnostics\"}, nulls where nothing was found.\n"
                    "Exit status: 0 (also when no network is found); 1 when no answer came."},
    {"ota info",
     "Output: the puck's /info record as one JSON line.\n"
     "Exit status: 0; 1 when the puck does not answer or its answer is not a valid record."},
    {"ota upload",
     "Output: the puck's answer as one line on stdout; progress on stderr (a bar on a "
     "terminal, plain lines otherwise).\n"
     "Exit status: 0 when the puck accepted the image; 1 when the file cannot be read, is empty "
     "or larger than 4 MiB, or the upload failed."},
    {"usb", "Output: one JSON line: {\"interfaces\":[{model, displayName, source, registryID}], "
            "\"connectedInterface\", \"connectedAudioDeviceID\"}, nulls when nothing is attached; "
            "models as sync and puck adopt --model write them (solo, 2i2, ..., 18i20).\n"
            "Exit status: 0 whatever is attached; 2 when an argument is given."},
    {"puck watch",
     "Output: one JSON line per connection state, knob message, link ready, error and virtual "
     "MIDI port state. With --simulated, standard input takes one JSON command per line "
     "(turn, packet, drop, restore, adopt, ota, attach, detach, wait, waitFor); see dialgrove(1). "
     "The system "
     "log goes to stderr as {\"log\":...} lines.\n"
     "Exit status: 0 when --seconds ran out or the input ended; 1 when the user defaults have no "
     "folder or --simulated-state is given without --simulated."},
    {"puck status",
     "Output: one JSON object on stdout: state, name, id, adoptedByThisMac, hardwareModel, "
     "modelNumber, deviceInfo, wifiStatus, otaStatus, attachedInterface, lastError. The system "
     "log goes to stderr as {\"log\":...} lines.\n"
     "Exit status: 0 when a puck is connected; 1 (after the object) when none is within "
     "--timeout."},
    {"sync",
     "Output: one JSON line per thing the knob receives ({\"event\":\"knob\",\"cc\":N,"
     "\"value\":N}, label, hostStatus, meter, packet), per status of the FC2 link (status), per "
     "change of the attached interfaces ({\"event\":\"interface\",\"models\":[...]}) and of "
     "the \"Zerin TX\" MIDI port ({\"event\":\"virtualMIDI\",\"state\":\"created\"} or "
     "\"failed\" with its \"error\").\n"
     "Standard input takes one JSON command per line, in order: with --simulated-puck "
     "{\"turn\":{\"cc\":28,\"value\":60}} (optional \"channel\"; waits up to 10 s for the "
     "link), {\"drop\":true} and {\"restore\":true} (the knob out of range and back); with "
     "--simulated-interface {\"unplug\":true}, {\"plug\":true} (the model unplugged last) and "
     "{\"plug\":\"4i4\"} (a model --simulated-interface takes); and {\"wait\":SECONDS}. A line "
     "that is not understood, or not possible in the session, is noted on stderr and skipped.\n"
     "Exit status: 0 when --seconds ran out or the run was interrupted; 1 when the session cannot "
     "start (an unknown --simulated-interface model, no home folder for the settings file)."},
};

// Both callers ask for commands without subcommands only, so a group has no entry in the table.
std::string_view notesFor(const std::string &command) {
  for (const CommandNotes &entry : commandNotes) {
    if (entry.command == command)
      return entry.notes;
  }
  return usualEnding;
}

std::string optionName(const CLI::Option &o) {
  // CLI11 names no option of the hidden group, so a test hook is named from its long name.
  if (o.get_group().empty() && !o.get_lnames().empty())
    return "--" + o.get_lnames().front();
  // A positional gives its one name, an option all its spellings joined by commas, short ones
  // first, as in "-h,--help".
  return o.get_positional() ? o.get_name(true) : o.get_name(false, true);
}

// The value of an option named for it, the way manual pages write it: --product-id PRODUCT_ID.
std::string valueName(const CLI::Option &o) {
  // Needs an option with at least one short or long name; usageWord() has dealt with positionals
  // before it calls this.
  std::string name = o.get_lnames().empty() ? o.get_snames().front() : o.get_lnames().front();
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char can hold.
  for (char &c : name)
    c = c == '-' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

// How an argument or option is written: "FILE", "HEX...", "--host HOST", "--simulated".
std::string usageWord(const CLI::Option &o) {
  // A positional that accepts more than one value gets the dots, so a list of hex arguments reads
  // "HEX...".
  if (o.get_positional())
    return o.get_name(true) + (o.get_expected_max() > 1 ? "..." : "");
  // Only the first long name is shown, or the first short one when there is no long name, to keep
  // the usage line short; optionName() is the one that lists them all.
  std::string word =
      o.get_lnames().empty() ? "-" + o.get_snames().front() : "--" + o.get_lnames().front();
  // A flag takes no value and stays a bare word, while an option that takes one is followed by its
  // value name, as in "--host HOST".
  if (!o.get_type_name().empty() && o.get_expected_max() > 0)
    word += " " + valueName(o);
  return word;
}

// The usage line, for example "dialgrove fc2 labels FILE [--product-id PRODUCT_ID]".
std::string synopsis(const CLI::App &command) {
  std::string line = "dialgrove " + commandPath(command);
  for (const CLI::Option *o : argumentsOf(command)) {
    const std::string word = usageWord(*o);
    // Brackets mark what may be left out, so a required FILE stands bare and an optional flag
    // becomes "[--simulated]".
    line += " " + (o->get_required() ? word : "[" + word + "]");
  }
  if (!subcommandsOf(command).empty())
    line += " COMMAND";
  return line;
}

// Uses ordered_json throughout because it keeps keys in the order they are added, where plain
// nlohmann::json would sort them by name. A list with nothing in it is still written, as [], so
// every line has the same six keys.
nlohmann::ordered_json describeCommand(const CLI::App &command) {
  nlohmann::ordered_json arguments = nlohmann::ordered_json::array();
  nlohmann::ordered_json options = nlohmann::ordered_json::array();
  // One walk fills both lists: positionals go to arguments, the rest to options, each in the order
  // argumentsOf() gives.
  for (const CLI::Option *o : argumentsOf(command))
    (o->get_positional() ? arguments : options).push_back(optionName(*o));
  nlohmann::ordered_json subcommands = nlohmann::ordered_json::array();
  for (const CLI::App *sub : subcommandsOf(command))
    subcommands.push_back(sub->get_name());
  // Test hooks get a list of their own, so a reader of the JSON can tell them from the options
  // meant for users.
  nlohmann::ordered_json hooks = nlohmann::ordered_json::array();
  for (const CLI::Option *o : testHooksOf(command))
    hooks.push_back(optionName(*o));
  nlohmann::ordered_json j;
  j["command"] = commandPath(command);
  j["description"] = command.get_description();
  j["arguments"] = std::move(arguments);
  j["options"] = std::move(options);
  j["subcommands"] = std::move(subcommands);
  j["testHooks"] = std::move(hooks);
  return j;
}

// Roff text: backslashes doubled as \e, hyphens as \- so that options copy as typed, and a
// line that starts with a dot or an apostrophe guarded so that it is not read as a request.
std::string roff(std::string_view text) {
  std::string out;
  // Starts true because the text may be put at the start of an output line, as descriptions are.
  bool lineStart = true;
  for (const char c : text) {
    // The two characters \& print nothing but move the dot off the first column, so ".5 s" becomes
    // "\&.5 s" and is read as text.
    if (lineStart && (c == '.' || c == '\''))
      out += "\\&";
    // Set from the character just read, so the guard applies again after each newline inside the
    // text.
    lineStart = c == '\n';
    if (c == '\\')
      out += "\\e";
    else if (c == '-')
      out += "\\-";
    else
      out += c;
  }
  return out;
}

// A paragraph per line of `text`.
void writeParagraphs(std::ostream &out, std::string_view text) {
  std::size_t start = 0;
  // Runs up to and including size, where substr still gives an empty view. For "a\nb" the lines
  // are [0,1) and [2,3), then start becomes 4 and the loop ends. An empty text takes one pass and
  // writes nothing.
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view line = text.substr(start, end - start);
    // Skips blank lines, also the empty one after a closing newline, which would otherwise give a
    // .PP with nothing under it.
    if (!line.empty())
      out << ".PP\n" << roff(line) << "\n";
    start = end + 1;
  }
}

} // namespace

// Makes two walks over the tree. The first writes each command as it is met; the second only
// collects test hooks, since an entry can be written only once all the commands that share it are
// known.
void writeManCommands(const CLI::App &app, std::ostream &out) {
  forEachCommand<const CLI::App>(app, [&out](const CLI::App &command) {
    const bool isGroup = !subcommandsOf(command).empty();
    // The quotes make the whole usage line one argument of the .SS request.
    out << ".SS \"" << roff(synopsis(command)) << "\"\n";
    writeParagraphs(out, command.get_description());
    // A group ends here with its heading and description. Going on would give it the usual exit
    // status from notesFor(), as if it were a command that does work of its own.
    if (isGroup)
      return;
    for (const CLI::Option *o : argumentsOf(command)) {
      out << ".TP\n.B " << roff(usageWord(*o)) << "\n" << roff(o->get_description()) << "\n";
    }
    // The same notes that addCommandHelp() puts in the --help footer, so the manual and the help
    // agree.
    writeParagraphs(out, notesFor(commandPath(command)));
  });
  out << ".SS \"Test hooks\"\n";
  writeParagraphs(out, "Options for the project's tests, left out of --help: stand-ins in place "
                       "of the system's tools, and a simulated puck that fails in set ways a test "
                       "needs to see handled.");
  // One entry per hook, naming the commands that take it, in the order they are first met.
  struct Hook {
    // usage is the key that merges entries. The description is the one from the first command that
    // has the hook; commands grows as others are met.
    std::string usage, description, commands;
  };
  std::vector<Hook> hooks;
  forEachCommand<const CLI::App>(app, [&hooks](const CLI::App &command) {
    for (const CLI::Option *o : testHooksOf(command)) {
      const std::string usage = usageWord(*o);
      // A linear search in a vector keeps the hooks in the order they were met, which a sorted map
      // would lose. Two hooks are the same when their usage words match, so one name with and
      // without a value gives two entries.
      auto hook =
          std::find_if(hooks.begin(), hooks.end(), [&](const Hook &h) { return h.usage == usage; });
      if (hook == hooks.end()) {
        hooks.push_back({usage, o->get_description(), commandPath(command)});
      } else {
        // A hook met at "puck watch" and then at "sync" ends up with "puck watch, sync", printed
        // in parentheses after its description.
        hook->commands += ", " + commandPath(command);
      }
    }
  });
  for (const Hook &h : hooks) {
    out << ".TP\n.B " << roff(h.usage) << "\n"
        << roff(h.description + " (" + h.commands + ")") << "\n";
  }
}

// CLI11 leaves options of the empty group out of --help but still parses them. The option is
// handed back so that the call can wrap its creation and more settings can follow.
CLI::Option *testHook(CLI::Option *option) {
  return option->group("");
}

// Call it after every subcommand is registered: the footers are set on the tree as it stands now,
// and a command added later would have none. The hidden options keep a reference to app and walk
// it during parsing, so app must still exist then.
void addCommandHelp(CLI::App &app) {
  app.footer("Every command has its own --help: dialgrove COMMAND --help. "
             "The manual: man dialgrove.\n" +
             std::string(usualEnding));
  forEachCommand<CLI::App>(app, [](CLI::App &command) {
    // A command that runs gets its own notes, while a group points to the help of its subcommands.
    if (subcommandsOf(command).empty())
      command.footer(std::string(notesFor(commandPath(command))));
    else
      command.footer("Run dialgrove " + commandPath(command) + " COMMAND --help for each command.");
  });

  app.add_flag_callback(
         "--commands-json",
         [&app] {
           // dump() without an indent writes no line breaks and escapes those inside strings, so
           // each command stays on one line.
           forEachCommand<const CLI::App>(app, [](const CLI::App &command) {
             std::printf("%s\n", describeCommand(command).dump().c_str());
           });
           // Leaves the parse by exception, so no command runs after the listing; CLI11 gives
           // Success the exit code 0.
           throw CLI::Success();
         },
         "Print every command as a JSON line")
      ->group("");
  app.add_option_function<std::string>(
         "--man-page",
         [&app](const std::string &file) {
           std::ofstream out(file, std::ios::binary | std::ios::trunc);
           writeManCommands(app, out);
           // Closing before the test flushes what is still buffered, so one check covers a file
           // that did not open, a failed write and a failed flush, such as on a full disk.
           out.close();
           // fail() throws ExitStatus, so the Success below is reached only when the whole section
           // was written.
           if (!out)
             fail("--man-page", "cannot write " + file);
           throw CLI::Success();
         },
         "Write the COMMANDS section of the man page to FILE")
      ->group("");
}

} // namespace dialgrove::cli
