// Command line: argument scan, direction test and derived output names.
#include "app/args.h"

#include <cstddef>

namespace drel {
namespace {

// Folds only A to Z, whatever the locale; other bytes, UTF-8 ones included, pass unchanged.
char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t k = 0; k < a.size(); ++k) {
    if (lowerAscii(a[k]) != lowerAscii(b[k])) return false;
  }
  return true;
}

// Position in `base` where the extension starts, or npos. Leading dots belong to the name,
// so ".drel" has no extension and ".x.drel" has ".drel".
size_t extensionStart(std::string_view base) {
  const size_t nameStart = base.find_first_not_of('.');
  // An empty name or one made only of dots has no extension.
  if (nameStart == std::string_view::npos) return std::string_view::npos;
  return base.find('.', nameStart);
}

}  // namespace

uint8_t switchFlag(std::string_view arg) {
  if (arg.size() != 2) return 0;
  switch (lowerAscii(arg[1])) {
    case 'i':
      return SwitchInverted;
    case 't':
      return SwitchText;
    case 'm':
      return SwitchMixing;
    case 'f':
      return SwitchForce;
    default:
      return 0;
  }
}

unsigned jobsSwitch(std::string_view arg) {
  if (arg.size() < 3 || arg[0] != '-' || lowerAscii(arg[1]) != 'j') return 0;
  unsigned jobs = 0;
  for (const char c : arg.substr(2)) {
    if (c < '0' || c > '9') return 0;
    jobs = jobs * 10 + static_cast<unsigned>(c - '0');
    if (jobs > MaxJobs) return 0;
  }
  return jobs;
}

std::string_view baseName(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool hasDrelExtension(std::string_view path) {
  const std::string_view base = baseName(path);
  const size_t dot = extensionStart(base);
  return dot != std::string_view::npos && equalsIgnoringCase(base.substr(dot), ".drel");
}

std::string deriveOutputName(std::string_view input, std::string_view extension) {
  const std::string_view base = baseName(input);
  // The base name is a suffix of the input, so the difference counts the folder part with its
  // slash. For "dir.v2/page.v2.pbm" that is 18 - 11 = 7; the dot is at 4 in the base name, so the
  // first 11 characters, "dir.v2/page", are kept.
  const size_t folderLength = input.size() - base.size();
  const size_t dot = extensionStart(base);
  std::string name(
      input.substr(0, folderLength + (dot == std::string_view::npos ? base.size() : dot)));
  name += extension;
  return name;
}

// An argument that looks like a switch: a leading '-' and more (a lone "-" is a stream).
bool looksLikeSwitch(std::string_view arg) { return arg.size() > 1 && arg[0] == '-'; }

// Takes `arg` as a switch: its bit, or a note that it does not exist.
void takeSwitch(std::string_view arg, uint8_t allowed, CommandLine& line) {
  if (const unsigned jobs = jobsSwitch(arg); jobs != 0) {
    line.jobs = jobs;
    return;
  }
  const uint8_t flag = switchFlag(arg);
  if (flag == 0) {
    line.unknownSwitches.emplace_back(arg);
  } else {
    line.flags = static_cast<uint8_t>(line.flags | (flag & allowed));
  }
}

CommandLine parseCommandLine(const std::vector<std::string_view>& args) {
  CommandLine line;
  const std::string_view first = args.at(0);
  if (equalsIgnoringCase(first, "d") || hasDrelExtension(first)) {
    line.direction = Direction::Decompress;
  } else if (equalsIgnoringCase(first, "t")) {
    line.direction = Direction::Test;
  }
  const size_t inputAt = first.size() == 1 ? 1 : 0;
  if (inputAt >= args.size()) return line;
  line.input = std::string(args[inputAt]);

  for (size_t k = inputAt + 1; k < args.size(); ++k) {
    const std::string_view arg = args[k];
    switch (line.direction) {
      case Direction::Test:
        // Switches have no effect on testing; a file may be named anything else.
        if (looksLikeSwitch(arg)) {
          takeSwitch(arg, 0, line);
        } else {
          line.moreInputs.emplace_back(arg);
        }
        break;
      case Direction::Decompress:
        if (looksLikeSwitch(arg) && (switchFlag(arg) == SwitchForce || jobsSwitch(arg) != 0)) {
          takeSwitch(arg, SwitchForce, line);
        } else if (!line.output) {
          line.output = std::string(arg);
        } else if (looksLikeSwitch(arg)) {
          takeSwitch(arg, SwitchForce, line);
        } else {
          return line;
        }
        break;
      case Direction::Compress:
        // A lone "-" names standard output, as it does when decompressing.
        if (looksLikeSwitch(arg)) {
          takeSwitch(arg, SwitchInverted | SwitchText | SwitchMixing | SwitchForce, line);
        } else if (!line.output) {
          line.output = std::string(arg);
        } else {
          return line;
        }
        break;
    }
  }
  return line;
}

}  // namespace drel
