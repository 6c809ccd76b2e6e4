// SPDX-License-Identifier: MIT
#include "platform/host/command_line.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdlib>

#include "platform/console/key_script.h"

namespace {

// An option's value: "--name=value" or the next argument.
bool TakeValue(const std::vector<std::string>& arguments, size_t& at, const std::string& name,
               std::string& value, CommandLine& line) {
  const std::string& argument = arguments[at];
  // An inline value may be empty: "--keys=" returns true with "", and the caller decides whether
  // that is acceptable.
  if (argument.size() > name.size() && argument[name.size()] == '=') {
    value = argument.substr(name.size() + 1);
    return true;
  }
  if (at + 1 >= arguments.size()) {
    line.Error = "option " + name + " needs a value";
    return false;
  }
  // Moving the caller's index onto the value keeps its loop from reading the value as an argument
  // of its own. The next argument is taken whatever it looks like: "--keys --quiet" makes
  // "--quiet" the script.
  value = arguments[++at];
  return true;
}

// Works on the text alone: ".." and links stay as written, and nothing checks that the directory
// exists. When the current directory cannot be had, the relative name comes back unchanged.
std::string AbsoluteDirectory(const std::string& directory) {
  if (!directory.empty() && directory[0] == '/') return directory;
  char buffer[PATH_MAX];
  if (getcwd(buffer, sizeof buffer) == nullptr) return directory;
  std::string base(buffer);
  if (directory == ".") return base;
  // Only the root already ends in a slash: "/" and "tmp" give "/tmp", while "/home" and "tmp" need
  // one put between them.
  return base + (base.size() > 1 ? "/" : "") + directory;
}

// Adds one mapping, for the drive options and the bare directories alike; `shown` serves only the
// messages. The list of drives changes only after every check has passed.
bool AddDrive(CommandLine& line, char letter, const std::string& directory, const std::string& shown) {
  // toupper is undefined for negative values, which a plain char above 7Fh can have, hence the
  // cast. Storing capitals also makes "d=" and "D=" meet in the duplicate check below.
  letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  if (letter < 'A' || letter > 'Z') {
    line.Error = "bad drive letter in mapping '" + shown + "'";
    return false;
  }
  if (directory.empty()) {
    line.Error = "no directory in drive mapping '" + shown + "'";
    return false;
  }
  // Bare directories are given a letter that is still free, so only a drive option can run into
  // this error.
  for (const DriveMapping& drive : line.Drives) {
    if (drive.Letter == letter) {
      line.Error = std::string("drive ") + letter + ": is mapped twice";
      return false;
    }
  }
  line.Drives.push_back({letter, AbsoluteDirectory(directory)});
  return true;
}

// A file that the run writes on its way out: its directory must be there and
// writable, and the name must not be a directory itself. Checked at start,
// so that a mistyped name is not found out only when the run is over.
bool CheckOutputFile(const std::string& option, const std::string& path, CommandLine& line) {
  if (path.empty()) {
    line.Error = "option " + option + " needs a file name";
    return false;
  }
  // stat follows links: a link to a directory is refused as a directory, and a link whose target
  // is gone counts as a file that does not exist yet.
  struct stat status {};
  bool exists = stat(path.c_str(), &status) == 0;
  if (exists && S_ISDIR(status.st_mode)) {
    line.Error = "option " + option + ": '" + path + "' is a directory";
    return false;
  }
  if (exists && access(path.c_str(), W_OK) != 0) {
    line.Error = "option " + option + ": '" + path + "' is not writable";
    return false;
  }
  size_t slash = path.rfind('/');
  // "out.txt" gives ".", "/out.txt" gives "/", "logs/out.txt" gives "logs". Without the case for
  // slash 0 the root would become an empty name, which stat refuses.
  std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  // This overwrites `status`; what was learned of the file itself lives on in `exists`.
  if (stat(directory.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
    line.Error = "option " + option + ": no directory '" + directory + "' for '" + path + "'";
    return false;
  }
  // A file that stands already is written where it is (opened for writing
  // or appending); only a new one needs room in its directory.
  if (!exists && access(directory.c_str(), W_OK | X_OK) != 0) {
    line.Error = "option " + option + ": directory '" + directory + "' is not writable";
    return false;
  }
  return true;
}

// An option naming an output file: its value, checked.
bool TakeOutputFile(const std::vector<std::string>& arguments, size_t& at, const std::string& name,
                    std::string& file, CommandLine& line) {
  std::string value;
  if (!TakeValue(arguments, at, name, value, line)) return false;
  if (!CheckOutputFile(name, value, line)) return false;
  // Set only once the value has passed, so a refused name never lands in the command line. When an
  // option is repeated, the last file wins.
  file = value;
  return true;
}

// Takes the whole name or the name followed by "=", so "--screen" does not match
// "--screen-attributes" and the order of the tests in the parser does not matter between them.
bool MatchesOption(const std::string& argument, const std::string& name) {
  return argument == name || (argument.rfind(name + "=", 0) == 0);
}

}  // namespace

std::string UsageText() {
  return "Usage: kavrol [options] [DIR...]\n"
         "Mirrors and removes directory trees on drives mapped to host directories.\n"
         "Each DIR maps to the next free drive letter from C:; with no mapping at all,\n"
         "C: is the current directory.\n"
         "\n"
         "Options:\n"
         "  -d, --drive X=DIR   map drive letter X to the host directory DIR\n"
         "      --keys SCRIPT   type the keys of SCRIPT ahead of the keyboard\n"
         "      --headless      run without a terminal (keys from --keys only)\n"
         "      --screen FILE   write the last screen to FILE when the program ends\n"
         "      --screen-attributes FILE\n"
         "                      write the last screen's attribute bytes to FILE\n"
         "      --events FILE   write the tones and waits of the run to FILE\n"
         "      --trash         removals move each tagged tree into the trash of its\n"
         "                      file system instead of deleting it\n"
         "      --log FILE      append a JSON line for every action on the host to FILE\n"
         "      --no-wait       waits and tones take no time\n"
         "      --quiet         no terminal bell for tones\n"
         "      --no-limits     list every directory of a drive (not only the first 253)\n"
         "                      and create directory paths of any length the host takes\n"
         "      --host-order    list directories and files in the file system's order\n"
         "                      (not sorted by name)\n"
         "  -u, --update        keep a target file that already stands as its copy would\n"
         "                      (same size, modification time, mode, owner and attributes)\n"
         "  -h, --help          show this help and exit\n"
         "  -V, --version       show the version and exit\n"
         "\n"
         "Key script: printable characters stand for themselves; <Esc> <Enter> <Tab>\n"
         "<Bksp> <Up> <Down> <Left> <Right> <Home> <End> <PgUp> <PgDn> <Ins> <Del>\n"
         "<F1>..<F10> <Break> name keys; << is <; <Idle> holds the rest of the script\n"
         "until the program next waits for a key.\n";
}

namespace {

// Goes through the options first and only collects the bare directories; they get letters
// afterwards, when every explicit mapping is known. The first error ends the parsing with Error
// set and the rest as filled so far. Help and version do not stop the loop, so a bad option after
// them is still reported.
CommandLine ParseArguments(const std::vector<std::string>& arguments) {
  CommandLine line;
  line.Console.Headless = false;
  const char* noColour = std::getenv("NO_COLOR");
  line.Console.Colour = noColour == nullptr || *noColour == '\0';
  std::vector<std::string> directories;
  bool optionsEnded = false;
  for (size_t at = 0; at < arguments.size(); ++at) {
    const std::string& argument = arguments[at];
    std::string value;
    // A lone "-" and an empty argument count as directories; the empty one is then refused by
    // AddDrive. After "--" even "-x" is a directory.
    if (optionsEnded || argument.empty() || argument[0] != '-' || argument == "-") {
      directories.push_back(argument);
    } else if (argument == "--") {
      optionsEnded = true;
    } else if (argument == "-h" || argument == "--help") {
      line.ShowHelp = true;
    } else if (argument == "-V" || argument == "--version") {
      line.ShowVersion = true;
    } else if (argument == "--headless") {
      line.Console.Headless = true;
    } else if (argument == "--no-wait") {
      line.Console.NoWait = true;
    } else if (argument == "--quiet") {
      line.Console.Quiet = true;
    } else if (argument == "--no-limits") {
      line.NoLimits = true;
    } else if (argument == "--host-order") {
      line.HostOrder = true;
    } else if (argument == "--trash") {
      line.Trash = true;
    } else if (MatchesOption(argument, "--log")) {
      if (!TakeOutputFile(arguments, at, "--log", line.LogFile, line)) return line;
    } else if (argument == "-u" || argument == "--update") {
      line.Update = true;
    } else if (MatchesOption(argument, "--keys")) {
      if (!TakeValue(arguments, at, "--keys", value, line)) return line;
      // The parsed keys are dropped: parsing here only finds a bad script before the run starts,
      // and the text itself is what is kept.
      std::vector<ScriptKey> keys;
      std::string error;
      if (!ParseKeyScript(value, keys, error)) {
        line.Error = "bad key script: " + error;
        return line;
      }
      // Repeated options add up: "--keys a --keys b" types "ab".
      line.Console.Keys += value;
    } else if (MatchesOption(argument, "--screen-attributes")) {
      if (!TakeOutputFile(arguments, at, "--screen-attributes", line.ScreenAttributeFile, line)) return line;
    } else if (MatchesOption(argument, "--events")) {
      if (!TakeOutputFile(arguments, at, "--events", line.EventFile, line)) return line;
    } else if (MatchesOption(argument, "--screen")) {
      if (!TakeOutputFile(arguments, at, "--screen", line.ScreenFile, line)) return line;
    } else if (argument == "-d" || MatchesOption(argument, "--drive") ||
               (argument.rfind("-d", 0) == 0 && argument.size() > 2)) {
      // The joined short form: "-dD=/data" gives the value "D=/data".
      if (argument.rfind("-d", 0) == 0 && argument.size() > 2 && argument[1] != '-') {
        value = argument.substr(2);
      } else if (!TakeValue(arguments, at, argument == "-d" ? "-d" : "--drive", value, line)) {
        return line;
      }
      // The shortest mapping is three characters, as in "D=x"; testing the size first keeps
      // value[1] in range. Whether the first character is a letter is left to AddDrive.
      if (value.size() < 3 || value[1] != '=') {
        line.Error = "bad drive mapping '" + value + "' (expected X=DIR)";
        return line;
      }
      if (!AddDrive(line, value[0], value.substr(2), value)) return line;
    } else {
      line.Error = "unknown option '" + argument + "'";
      return line;
    }
  }
  // Kept across the directories, so letters only move forward. With "-d D=/x one two", "one" gets
  // C:, and "two" skips the taken D: and gets E:. A: and B: are given only by an explicit option.
  char next = 'C';
  for (const std::string& directory : directories) {
    auto taken = [&line](char letter) {
      for (const DriveMapping& drive : line.Drives) {
        if (drive.Letter == letter) return true;
      }
      return false;
    };
    while (next <= 'Z' && taken(next)) ++next;
    if (next > 'Z') {
      line.Error = "too many directories: no drive letter left for '" + directory + "'";
      return line;
    }
    if (!AddDrive(line, next, directory, directory)) return line;
  }
  // Any mapping at all turns this default off: "-d A=/x" alone leaves C: unmapped.
  if (line.Drives.empty()) line.Drives.push_back({'C', AbsoluteDirectory(".")});
  return line;
}

}  // namespace

// Bytes from 80h up pass unchanged, so UTF-8 names stay readable. A backslash is not escaped
// either, so the result is for showing and cannot be turned back.
std::string ShownArgument(std::string_view text) {
  static const char Digits[] = "0123456789ABCDEF";
  std::string shown;
  for (char c : text) {
    // Where char is signed, a byte such as C3h would be negative, pass the test below 20h and
    // index before the digits.
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      shown += "\\x";
      // The high half comes first: 1Bh becomes "\x1B".
      shown += Digits[byte >> 4];
      shown += Digits[byte & 0x0F];
    } else {
      shown += c;
    }
  }
  return shown;
}

// Reports failure only through Error, which stays empty on success. Just the message is rewritten:
// directories, file names and keys keep their bytes as given.
CommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
  CommandLine line = ParseArguments(arguments);
  // The message quotes arguments: none of their control bytes reaches the
  // terminal.
  line.Error = ShownArgument(line.Error);
  return line;
}
