// SPDX-License-Identifier: MIT
// The log of host actions (--log FILE) read back line by line: every line
// is a JSON object (checked by Python's json module), and the lines name
// exactly what the run did and what failed, with the codes the screen
// showed; a log that goes or cannot be written stops nothing and is
// reported once.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "faults/fault_fixture.h"
#include "support/scratch_mount.h"

using namespace faults_test;

namespace {

// Runs kavrol without a terminal on scratch drives, with scripted keys and a log file, and
// compares the log with what the run should have done to the host's files. WithLog adds the
// option, and READ_LOG turns the finished file into one map per line. Actions then reduces the
// maps to a set for comparing a whole run at once, while OfAction keeps full records for checks on
// single members. The tests in which the log itself fails look at the exit code and standard error
// instead. A log is read only after its run has ended, because ReadLog refuses a file whose last
// line is incomplete.
constexpr uid_t Nobody = 65534;

using Record = std::map<std::string, std::string>;

// Checks every line of the log with Python's json module and gives each
// line's members: strings as they are, other values as JSON, and for a
// member "KEY_base64" also KEY with the decoded bytes. `valid` is false
// (with the reason in `problem`) when a line is not a JSON object with
// "time" and "action", or the file does not end in a line feed.
std::vector<Record> ReadLog(const std::string& path, bool& valid, std::string& problem) {
  // The script writes byte 1Fh between members and 1Eh after each record, so a value may hold line
  // feeds or bytes that are not UTF-8, but neither of those two separators. key[:-7] cuts off
  // "_base64", which is seven characters. An empty log is valid and gives no records.
  static const char Script[] =
      "import base64, json, sys\n"
      "data = open(sys.argv[1], 'rb').read()\n"
      "if data and not data.endswith(b'\\n'):\n"
      "    print('INVALID no final line feed'); sys.exit(1)\n"
      "out = sys.stdout.buffer\n"
      "for number, line in enumerate(data.split(b'\\n')[:-1]):\n"
      "    try:\n"
      "        item = json.loads(line.decode('utf-8'))\n"
      "    except Exception as error:\n"
      "        print('INVALID line', number, error); sys.exit(1)\n"
      "    if not isinstance(item, dict) or not isinstance(item.get('time'), str) or "
      "not isinstance(item.get('action'), str):\n"
      "        print('INVALID line', number); sys.exit(1)\n"
      "    members = []\n"
      "    for key, value in item.items():\n"
      "        text = value.encode('utf-8') if isinstance(value, str) else json.dumps(value).encode()\n"
      "        members.append(key.encode() + b'=' + text)\n"
      "        if key.endswith('_base64'):\n"
      "            members.append(key[:-7].encode() + b'=' + base64.b64decode(value))\n"
      "    out.write(b'\\x1f'.join(members) + b'\\x1e')\n";
  TempDir scratch("kavrol-log-read");
  WriteFile(scratch / "read.py", Script);
  // The log's path stands in plain single quotes, so it must not contain one itself. With 2>&1 a
  // Python traceback, or the shell's message when python3 is absent, ends up in the problem text.
  std::string command = "python3 " + (scratch / "read.py") + " '" + path + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  std::string output;
  char buffer[4096];
  size_t got = 0;
  while (pipe != nullptr && (got = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
  int status = pipe != nullptr ? pclose(pipe) : -1;
  // A pipe that never opened has status -1 and counts as an invalid log, so it cannot pass for an
  // empty one.
  valid = status == 0;
  problem = valid ? "" : output;
  std::vector<Record> records;
  if (!valid) return records;
  size_t at = 0;
  while (at < output.size()) {
    size_t end = output.find('\x1e', at);
    if (end == std::string::npos) end = output.size();
    Record record;
    std::string line = output.substr(at, end - at);
    size_t from = 0;
    while (from <= line.size()) {
      size_t stop = line.find('\x1f', from);
      if (stop == std::string::npos) stop = line.size();
      std::string member = line.substr(from, stop - from);
      size_t equals = member.find('=');
      // Splits at the first "=" only, so a value may contain more of them: "host_name=/a=b" gives
      // the key host_name and the value /a=b. When a key comes twice, the later value stays.
      if (equals != std::string::npos) record[member.substr(0, equals)] = member.substr(equals + 1);
      from = stop + 1;
    }
    records.push_back(record);
    at = end + 1;
  }
  return records;
}

// A macro and not a function, because a failed ASSERT_TRUE has to return from the test itself. It
// declares its variables in the caller's scope, so it can stand only once in a scope and only
// where the function returns void.
#define READ_LOG(records, path)                          \
  bool logValid_ = false;                                \
  std::string logProblem_;                               \
  std::vector<Record> records = ReadLog(path, logValid_, logProblem_); \
  ASSERT_TRUE(logValid_) << logProblem_

// The (action, host name) pairs of the lines of these actions.
std::set<std::pair<std::string, std::string>> Actions(const std::vector<Record>& records,
                                                      const std::set<std::string>& actions) {
  // A set forgets order and repeats: a file logged twice as copied looks the same as one logged
  // once. Tests that care about the number of lines count the result of OfAction.
  std::set<std::pair<std::string, std::string>> found;
  for (const Record& record : records) {
    auto action = record.find("action");
    if (action == record.end() || actions.count(action->second) == 0) continue;
    auto host = record.find("host_name");
    // A line without a host name still enters the set, with an empty name, so an unexpected
    // failure line makes a comparison fail instead of vanishing.
    found.insert({action->second, host == record.end() ? "" : host->second});
  }
  return found;
}

std::vector<Record> OfAction(const std::vector<Record>& records, const std::string& action) {
  std::vector<Record> found;
  for (const Record& record : records) {
    if (record.count("action") != 0 && record.at("action") == action) found.push_back(record);
  }
  return found;
}

std::vector<std::string> WithLog(std::vector<std::string> arguments, const std::string& log) {
  arguments.insert(arguments.begin(), {"--log", log});
  return arguments;
}

// The DOS path the screen shows for a host path below a drive's root, for
// names that need no escape.
std::string DosPathOf(char drive, const std::string& root, const std::string& host) {
  std::string path = std::string(1, drive) + ":";
  // The root must come without a trailing slash, since the slash after it becomes the first
  // backslash: drive D, root /t and host /t/ONE/A.TXT give D:\ONE\A.TXT.
  for (char c : host.substr(root.size())) path += c == '/' ? '\\' : c;
  return path;
}

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  // The search goes on one byte after each hit, so overlapping matches count too: "aa" occurs
  // twice in "aaa".
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST(ActionLog, AMirrorAndARemovalNameWhatTheyDid) {
  FaultDrives drives;
  WriteFile(drives.InSource("ONE/A.TXT"), "alpha");
  WriteFile(drives.InSource("ONE/B.TXT"), "bb");
  WriteFile(drives.InSource("TWO/C.TXT"), "c");
  WriteFile(drives.InSource("TWO/bad\xFF.BIN"), "not utf-8");
  std::string log = drives.Root / "run.log";

  // The keys grab all directories, choose the mirror and confirm it.
  KavrolRun mirror = RunKavrol(WithLog(HeadlessRun(OpenMirrorMenu + "gmy" + LeaveFromMenu, drives.DriveArguments()), log), 30);
  ASSERT_EQ(mirror.ExitCode, 0) << mirror.Stderr << mirror.Screen;
  {
    // The block keeps this READ_LOG apart from the one after the removal, which declares the same
    // names again.
    READ_LOG(records, log);
    ASSERT_GE(records.size(), 2u);
    const Record& start = records.front();
    EXPECT_EQ(start.at("action"), "start");
    EXPECT_EQ(start.at("version"), KAVROL_VERSION);
    // The drives are not a JSON string, so ReadLog hands them over as json.dumps writes them, with
    // a blank after each colon. The text searched for has to follow that spacing, whatever spacing
    // the log uses.
    EXPECT_NE(start.at("drives").find("\"host\": \"" + drives.Source + "\""), std::string::npos) << start.at("drives");
    EXPECT_NE(start.at("drives").find("\"host\": \"" + drives.Target + "\""), std::string::npos);
    EXPECT_NE(start.at("options").find("\"log\": \"" + log + "\""), std::string::npos);
    EXPECT_EQ(records.back().at("action"), "end");
    EXPECT_EQ(records.back().at("exit_code"), "0");
    using Pairs = std::set<std::pair<std::string, std::string>>;
    // Deletions, failures and errors are asked for although none is expected: any such line would
    // be an extra pair and break the equality.
    EXPECT_EQ(Actions(records, {"directory-made", "file-copied", "file-deleted", "directory-removed",
                                "failure", "error"}),
              (Pairs{{"directory-made", drives.InTarget("ONE")},
                     {"directory-made", drives.InTarget("TWO")},
                     {"file-copied", drives.InTarget("ONE/A.TXT")},
                     {"file-copied", drives.InTarget("ONE/B.TXT")},
                     {"file-copied", drives.InTarget("TWO/C.TXT")},
                     {"file-copied", drives.InTarget("TWO/bad\xFF.BIN")}}));
    for (const Record& made : OfAction(records, "directory-made")) {
      EXPECT_EQ(made.at("name"), DosPathOf('D', drives.Target, made.at("host_name")));
    }
    for (const Record& copied : OfAction(records, "file-copied")) {
      std::string target = copied.at("host_name");
      // The 1 skips the slash after the root, leaving a path such as ONE/A.TXT that also fits the
      // source drive.
      std::string relative = target.substr(drives.Target.size() + 1);
      EXPECT_EQ(copied.at("host_source"), drives.InSource(relative));
      // Compares with the copy on the disk, so this has to happen before the removal below deletes
      // it.
      EXPECT_EQ(copied.at("size"), std::to_string(ReadFile(target).size())) << target;
      if (relative != "TWO/bad\xFF.BIN") {
        EXPECT_EQ(copied.at("name"), DosPathOf('D', drives.Target, target));
        EXPECT_EQ(copied.at("source"), DosPathOf('C', drives.Source, drives.InSource(relative)));
      } else {
        // Not UTF-8: the bytes in base64; as the screen shows it, in UTF-8.
        EXPECT_EQ(copied.count("host_name_base64"), 1u);
        // The byte FFh shows as U+2261 and its two hex digits. The literal is split because the
        // escape \xA1 would otherwise take the following FF as more digits.
        EXPECT_EQ(copied.at("name"), "D:\\TWO\\bad\xE2\x89\xA1" "FF.BIN");
      }
    }
  }

  // The removal of both directories from the target, into the same log.
  std::vector<size_t> top = TopLevel(ScanOrder(drives.Target));
  // The former target is now drive C, and its directories were scanned after the mirror had made
  // them. KeysToTag turns their positions into the keys that tag them.
  KavrolRun removal = RunKavrol(
      WithLog(HeadlessRun(OpenRemoveMenu + "t" + KeysToTag(top) + "<Esc>ryy" + LeaveFromMenu, {"-d", "C=" + drives.Target}),
              log),
      30);
  ASSERT_EQ(removal.ExitCode, 0) << removal.Stderr << removal.Screen;
  READ_LOG(records, log);
  // Two starts and two ends show that the second run added to the log and did not replace it.
  EXPECT_EQ(OfAction(records, "start").size(), 2u);
  EXPECT_EQ(OfAction(records, "end").size(), 2u);
  std::vector<Record> second;
  // Begins at 1 to pass over the first run's start line; the next start found marks where the
  // removal's records begin.
  for (size_t index = 1; index < records.size(); ++index) {
    if (records[index].at("action") == "start") second.assign(records.begin() + static_cast<long>(index), records.end());
  }
  using Pairs = std::set<std::pair<std::string, std::string>>;
  EXPECT_EQ(Actions(second, {"directory-made", "file-copied", "file-deleted", "directory-removed", "failure", "error"}),
            (Pairs{{"file-deleted", drives.InTarget("ONE/A.TXT")},
                   {"file-deleted", drives.InTarget("ONE/B.TXT")},
                   {"file-deleted", drives.InTarget("TWO/C.TXT")},
                   {"file-deleted", drives.InTarget("TWO/bad\xFF.BIN")},
                   {"directory-removed", drives.InTarget("ONE")},
                   {"directory-removed", drives.InTarget("TWO")}}));
  for (const Record& record : second) {
    if (record.at("action") != "file-deleted" && record.at("action") != "directory-removed") continue;
    // DosPathOf knows no escapes, so the name that is not UTF-8 is left out here; the set above
    // has already covered its deletion.
    if (record.count("host_name_base64") != 0) continue;
    EXPECT_EQ(record.at("name"), DosPathOf('C', drives.Target, record.at("host_name")));
  }
}

TEST(ActionLog, AnUnreadableSourceIsLoggedWithItsCodeAndTheHostsError) {
  if (geteuid() != 0) GTEST_SKIP() << "running the program as another user needs root";
  FaultDrives drives;
  // The other user must be able to pass through the scratch root to reach the drives and the log.
  ASSERT_EQ(chmod(drives.Root.Path.c_str(), 0755), 0);
  WriteFile(drives.InSource("DIR/SECRET.TXT"), "secret");
  // Owned by root with mode 0600, the file can be listed by the other user but not opened.
  ASSERT_EQ(chmod(drives.InSource("DIR/SECRET.TXT").c_str(), 0600), 0);
  // Target and log directory go to that user, so that the unreadable source file is the only thing
  // left to fail.
  ASSERT_EQ(chown(drives.Target.c_str(), Nobody, Nobody), 0);
  MakeDirs(drives.Root / "logs");
  ASSERT_EQ(chown((drives.Root / "logs").c_str(), Nobody, Nobody), 0);
  std::string log = drives.Root / "logs/run.log";

  KavrolProcess kavrol;
  ASSERT_TRUE(StartKavrol(kavrol, WithLog(HeadlessRun(OpenMirrorMenu + "gmy" + LeaveFromMenu, drives.DriveArguments()), log),
                          RunOn::Headless, Nobody));
  BackgroundRun run = FinishKavrol(kavrol);
  // The refused file does not change the exit code; only the log's error record and the missing
  // copy tell of it.
  ASSERT_EQ(run.ExitCode, 0) << run.Stderr << run.Screen;
  READ_LOG(records, log);
  std::vector<Record> errors = OfAction(records, "error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].at("code"), "5");
  EXPECT_EQ(errors[0].at("text"), "ACCESS DENIED");
  EXPECT_EQ(errors[0].at("errno"), "EACCES");
  EXPECT_EQ(errors[0].at("errno_text"), "Permission denied");
  EXPECT_EQ(errors[0].at("name"), "C:\\DIR\\SECRET.TXT");
  EXPECT_EQ(errors[0].at("host_name"), drives.InSource("DIR/SECRET.TXT"));
  EXPECT_TRUE(OfAction(records, "file-copied").empty());
}

// The source file is 1 MiB in both cases. The first target has 256 KiB, too little for it. The
// second has 4 MiB but two inodes: the mount's own root takes one and DIR the other, so creating
// the copy fails for want of an inode and not of space.
TEST(ActionLog, AFullTargetIsLoggedWithTheCodeTheScreenShows) {
  struct Case {
    const char* What;
    uint64_t Bytes;
    uint64_t Inodes;
    const char* Code;
    const char* Text;
    const char* HostError;  // "" for none
  } cases[] = {
      // The free-space test before the copy: no host call failed.
      {"no room for the file", 256 << 10, 0, "500", "DISK IS FULL", ""},
      // Room, but no inode left for the copy once its directory is made.
      {"no inode for the copy", 4 << 20, 2, "5", "ACCESS DENIED", "ENOSPC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    FaultDrives drives;
    ScratchMount mount;
    // The small file system is mounted over the target directory, so it has to be in place before
    // the run. Declared after the drives, the mount is destroyed before them.
    MOUNT_OR_SKIP(MountTmpfs(mount, drives.Target, c.Bytes, mountReason_, c.Inodes));
    WriteFile(drives.InSource("DIR/BIG.BIN"), std::string(1 << 20, 'b'));
    std::string log = drives.Root / "run.log";
    KavrolRun run = RunKavrol(WithLog(HeadlessRun(OpenMirrorMenu + "gmy" + LeaveFromMenu, drives.DriveArguments()), log), 30);
    ASSERT_EQ(run.ExitCode, 0) << run.Stderr << run.Screen;
    READ_LOG(records, log);
    std::vector<Record> errors = OfAction(records, "error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].at("code"), c.Code);
    EXPECT_EQ(errors[0].at("text"), c.Text);
    // The member is looked up only when present, because at() throws for a missing key; a record
    // without errno has to match the empty string of the first case.
    EXPECT_EQ(errors[0].count("errno") != 0 ? errors[0].at("errno") : "", c.HostError);
    // The error names the source file, although it is the target that has no room.
    EXPECT_EQ(errors[0].at("name"), "C:\\DIR\\BIG.BIN");
    EXPECT_EQ(errors[0].at("host_name"), drives.InSource("DIR/BIG.BIN"));
    // The directory is made in both cases, so the run got as far as the file itself before it
    // failed.
    EXPECT_EQ(OfAction(records, "directory-made").size(), 1u);
    EXPECT_TRUE(OfAction(records, "file-copied").empty());
  }
}

TEST(ActionLog, ALogWhoseDirectoryVanishesStopsNothingAndIsReportedOnce) {
  FaultDrives drives;
  WriteFile(drives.InSource("GONE/X.TXT"), "x");
  WriteFile(drives.InSource("ALSO/Y.TXT"), "y");
  // The log lies in a directory that the removal itself takes away.
  std::string log = drives.InSource("GONE/run.log");
  std::vector<size_t> top = TopLevel(ScanOrder(drives.Source));
  KavrolRun run = RunKavrol(
      WithLog(HeadlessRun(OpenRemoveMenu + "t" + KeysToTag(top) + "<Esc>ryy" + LeaveFromMenu, {"-d", "C=" + drives.Source}),
              log),
      30);
  EXPECT_EQ(run.ExitCode, 0) << run.Stderr << run.Screen;
  struct stat status {};
  // lstat has to fail for both directories: losing the log along with GONE must not keep the
  // removal from taking ALSO as well.
  EXPECT_NE(lstat(drives.InSource("GONE").c_str(), &status), 0);
  EXPECT_NE(lstat(drives.InSource("ALSO").c_str(), &status), 0);
  // Counts the start of the message, so a report repeated for every later log line would fail
  // here.
  EXPECT_EQ(Occurrences(run.Stderr, "kavrol: the log"), 1u) << run.Stderr;
  EXPECT_NE(run.Stderr.find("was removed during the run"), std::string::npos) << run.Stderr;
}

TEST(ActionLog, ALogThatCannotBeWrittenStopsNothingAndIsReportedOnce) {
  // Opening /dev/full succeeds but each write to it fails with ENOSPC, which separates this case
  // from a log that cannot be opened.
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full here";
  FaultDrives drives;
  WriteFile(drives.InSource("DIR/X.TXT"), "x");
  std::vector<size_t> top = TopLevel(ScanOrder(drives.Source));
  KavrolRun run = RunKavrol(
      WithLog(HeadlessRun(OpenRemoveMenu + "t" + KeysToTag(top) + "<Esc>ryy" + LeaveFromMenu, {"-d", "C=" + drives.Source}),
              "/dev/full"),
      30);
  EXPECT_EQ(run.ExitCode, 0) << run.Stderr << run.Screen;
  struct stat status {};
  EXPECT_NE(lstat(drives.InSource("DIR").c_str(), &status), 0);
  EXPECT_EQ(Occurrences(run.Stderr, "kavrol: the log"), 1u) << run.Stderr;
  EXPECT_NE(run.Stderr.find("could not be written"), std::string::npos) << run.Stderr;
}

TEST(ActionLog, ALogThatCannotBeOpenedIsRefusedAtTheStart) {
  FaultDrives drives;
  // The directory "none" is never made, so the log cannot be created. The keys only leave the
  // menu, and the run has to end with exit code 2 and a message that names the option.
  KavrolRun run = RunKavrol(WithLog(HeadlessRun(LeaveFromMenu, {"-d", "C=" + drives.Source}), drives.Root / "none/run.log"),
                            30);
  EXPECT_EQ(run.ExitCode, 2);
  EXPECT_NE(run.Stderr.find("--log"), std::string::npos) << run.Stderr;
}

}  // namespace

TEST(ActionLog, ASecondMirrorWithUpdateLogsTheKeptFilesAsSkipped) {
  FaultDrives drives;
  WriteFile(drives.InSource("ONE/A.TXT"), "alpha");
  WriteFile(drives.InSource("ONE/B.TXT"), "bb");
  std::string log = drives.Root / "run.log";
  std::string mirrorKeys = OpenMirrorMenu + "gmy" + LeaveFromMenu;
  // The first run has no log, so the records read later belong to the second run alone.
  KavrolRun first = RunKavrol(HeadlessRun(mirrorKeys, drives.DriveArguments()), 30);
  ASSERT_EQ(first.ExitCode, 0) << first.Stderr << first.Screen;
  // B changes its size: it is copied again; A stands as its copy would.
  WriteFile(drives.InSource("ONE/B.TXT"), "bbb");

  std::vector<std::string> arguments = drives.DriveArguments();
  arguments.insert(arguments.begin(), "--update");
  KavrolRun again = RunKavrol(WithLog(HeadlessRun(mirrorKeys, arguments), log), 30);
  ASSERT_EQ(again.ExitCode, 0) << again.Stderr << again.Screen;
  READ_LOG(records, log);
  using Pairs = std::set<std::pair<std::string, std::string>>;
  // directory-made is asked for but not expected, because ONE already stands in the target from
  // the first run.
  EXPECT_EQ(Actions(records, {"directory-made", "file-copied", "file-skipped", "failure", "error"}),
            (Pairs{{"file-skipped", drives.InTarget("ONE/A.TXT")}, {"file-copied", drives.InTarget("ONE/B.TXT")}}));
  for (const Record& skipped : OfAction(records, "file-skipped")) {
    EXPECT_EQ(skipped.at("reason"), "update");
    EXPECT_EQ(skipped.at("host_source"), drives.InSource("ONE/A.TXT"));
  }
  // The log's word is checked against the disk: the target must hold the new three bytes, not the
  // two from the first run.
  EXPECT_EQ(ReadFile(drives.InTarget("ONE/B.TXT")), "bbb");
}
