// SPDX-License-Identifier: MIT
#include "platform/base/action_log.h"

#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"

namespace {

// The lines of the log file, without their line feeds.
std::vector<std::string> Lines(const std::string& path) {
  // A line feed ends a line here, so "a\nb\n" gives "a" and "b" with no empty line after them. A
  // last line without its feed is still returned, and an empty file gives no lines.
  std::vector<std::string> lines;
  std::string text = ReadFile(path);
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

TEST(ActionLogText, UTF8IsAStringAndAnythingElseItsBytesInBase64) {
  // Member is the JSON expected for Text, and its key tells the two forms apart. For "a\xFF" the
  // bytes 0x61 0xFF make the six-bit groups 24, 31 and 60, hence "Yf8=".
  struct Case {
    std::string Text;
    std::string Member;
  } cases[] = {
      {"plain", "\"name\":\"plain\""},
      {"quote \" back \\ tab \t nl \n", "\"name\":\"quote \\\" back \\\\ tab \\u0009 nl \\u000a\""},
      {"\xC3\xA9\xE2\x89\xA1\xF0\x9F\x98\x80", "\"name\":\"\xC3\xA9\xE2\x89\xA1\xF0\x9F\x98\x80\""},
      {"\x7F", "\"name\":\"\\u007f\""},
      {"a\xFF", "\"name_base64\":\"Yf8=\""},
      {"\xC0\xAF", "\"name_base64\":\"wK8=\""},          // overlong "/"
      {"\xED\xA0\x80", "\"name_base64\":\"7aCA\""},       // a surrogate
      {"\xE2\x89", "\"name_base64\":\"4ok=\""},           // cut short
      {"", "\"name\":\"\""},
  };
  TempDir directory("kavrol-log");
  std::string path = directory / "log";
  std::string error;
  ASSERT_TRUE(OpenActionLog(path, error)) << error;
  for (const Case& c : cases) {
    LogLine line = StartLogLine("test");
    AddLogText(line, "name", c.Text);
    WriteLogLine(line);
  }
  ResetActionLog();
  std::vector<std::string> lines = Lines(path);
  // Lines and cases are paired by index below, so the counts must agree first. A line feed left
  // unescaped in the second case would split its line and fail here.
  ASSERT_EQ(lines.size(), std::size(cases));
  for (size_t index = 0; index < lines.size(); ++index) {
    SCOPED_TRACE(cases[index].Member);
    EXPECT_EQ(lines[index].rfind("{\"time\":\"", 0), 0u) << lines[index];
    EXPECT_NE(lines[index].find(",\"action\":\"test\"," + cases[index].Member + "}"), std::string::npos)
        << lines[index];
  }
}

TEST(ActionLogText, TheEndLineAndTheHostError) {
  TempDir directory("kavrol-log");
  std::string path = directory / "log";
  // Text already in the file shows that opening a log adds to it and does not empty it.
  WriteFile(path, "earlier\n");
  std::string error;
  ASSERT_TRUE(OpenActionLog(path, error)) << error;
  LogLine line = StartLogLine("failure");
  // The number and text expected below are the ones Linux gives for ENOSPC.
  AddLogHostError(line, ENOSPC);
  WriteLogLine(line);
  EndActionLog(3);
  // Nothing after the end.
  WriteLogLine(StartLogLine("late"));
  std::vector<std::string> lines = Lines(path);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "earlier");
  EXPECT_NE(lines[1].find("\"errno\":\"ENOSPC\",\"errno_number\":28,\"errno_text\":\"No space left on device\"}"),
            std::string::npos)
      << lines[1];
  EXPECT_NE(lines[2].find("\"action\":\"end\",\"exit_code\":3}"), std::string::npos) << lines[2];
  ResetActionLog();
}

TEST(ActionLogText, WithoutALogNothingIsWritten) {
  ResetActionLog();
  EXPECT_FALSE(ActionLogOpen());
  LogLine line = StartLogLine("test");
  AddLogText(line, "name", "x");
  // With no log open the line gathers no members, and the calls after this must cope with that.
  EXPECT_TRUE(line.Members.empty());
  WriteLogLine(line);
  EndActionLog(0);
}

}  // namespace
