/*
 * Keeps a map from input id to custom name, renders it as XML and puts the text on disk. The
 * constructor fills in the ids and rename() changes names in memory; nothing reaches the file
 * until write() calls document(). Depending on the mode, write() truncates the file or goes
 * through a temporary one. File errors come back as text, not as exceptions.
 */
#include "tools/fc2-emulator/SettingsFile.h"

#include <unistd.h>

#include <fstream>
#include <system_error>

namespace dialgrove::fc2emulator {

namespace {

// The Scarlett 2i2 4th Gen.
constexpr std::int64_t productID = 33306;

// Line breaks are dropped with the other control characters, so "A&B\n" becomes "A&amp;B". Bytes
// from 0x80 up pass unchanged, which keeps UTF-8 names whole.
std::string escaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
    case '&':
      out += "&amp;";
      break;
    case '<':
      out += "&lt;";
      break;
    case '>':
      out += "&gt;";
      break;
    case '"':
      out += "&quot;";
      break;
    case '\'':
      out += "&apos;";
      break;
    default:
      // XML 1.0 has no form for most control characters; they are left out.
      if (static_cast<unsigned char>(c) >= 0x20 || c == '\t') {
        out.push_back(c);
      }
    }
  }
  return out;
}

} // namespace

std::filesystem::path SettingsFile::pathUnder(const std::filesystem::path &home) {
  return home / "Library" / "Application Support" / "Focusrite" / "Focusrite Control 2" /
         "settings.xml";
}

SettingsFile::SettingsFile(std::filesystem::path path) : path_(std::move(path)) {
  // These ids are listed in the document even before any rename, with an empty customName.
  for (const std::int64_t id : {128, 129, 774, 775, 1536, 1537}) {
    inputNames_[id] = "";
  }
}

void SettingsFile::rename(std::int64_t inputID, std::string_view name) {
  inputNames_[inputID] = std::string(name);
}

std::string SettingsFile::document() const {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Settings>\n  <Device productId=\"" +
      std::to_string(productID) + "\" serialNumber=\"S4X0000001\">\n    <Inputs>\n";
  // The map iterates by ascending id, so the text does not depend on the order of the renames.
  for (const auto &[id, name] : inputNames_) {
    out += "      <MonoEntry inputId=\"" + std::to_string(id) + "\" customName=\"" + escaped(name) +
           "\"/>\n";
  }
  out += "    </Inputs>\n    <Outputs>\n"
         "      <MonoEntry outputId=\"0\" customName=\"\"/>\n"
         "      <MonoEntry outputId=\"1\" customName=\"\"/>\n"
         "    </Outputs>\n  </Device>\n</Settings>\n";
  return out;
}

std::optional<std::string> SettingsFile::write() const {
  std::error_code error;
  // A folder that already exists is not an error here.
  std::filesystem::create_directories(path_.parent_path(), error);
  if (error) {
    return "cannot create " + path_.parent_path().string() + ": " + error.message();
  }
  if (mode_ == WriteMode::inPlace) {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out << document();
    // Flushing before the test brings out write errors that would otherwise stay in the stream's
    // buffer.
    out.flush();
    if (!out) {
      return "cannot write " + path_.string();
    }
    return std::nullopt;
  }
  // The temporary file sits in the same folder, so the rename stays on one file system and a
  // reader sees either the old text or the new one. The process id keeps two running processes
  // from sharing a temporary file.
  std::filesystem::path temporary = path_;
  temporary += ".tmp-" + std::to_string(::getpid());
  {
    // The inner block closes the stream before the rename below.
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << document();
    out.flush();
    if (!out) {
      std::filesystem::remove(temporary, error);
      return "cannot write " + temporary.string();
    }
  }
  std::filesystem::rename(temporary, path_, error);
  if (error) {
    // A second error_code, because the clean-up would otherwise overwrite the rename's error
    // before it is reported.
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    return "cannot replace " + path_.string() + ": " + error.message();
  }
  return std::nullopt;
}

std::optional<std::string> SettingsFile::remove() const {
  std::error_code error;
  // A missing file leaves `error` clear, so removing twice succeeds.
  std::filesystem::remove(path_, error);
  if (error) {
    return "cannot remove " + path_.string() + ": " + error.message();
  }
  return std::nullopt;
}

} // namespace dialgrove::fc2emulator
