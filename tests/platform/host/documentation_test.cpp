// The manual page and the README describe the options that --help lists.
#include <gtest/gtest.h>

#include <cctype>
#include <set>

#include "platform/host/command_line.h"
#include "support/test_support.h"

namespace {

// The long options named in the usage text.
std::set<std::string> UsageOptions() {
  std::set<std::string> options;
  std::string usage = UsageText();
  for (size_t at = usage.find("--"); at != std::string::npos; at = usage.find("--", at + 2)) {
    size_t end = at + 2;
    while (end < usage.size() && (std::islower(static_cast<unsigned char>(usage[end])) || usage[end] == '-')) ++end;
    if (end > at + 2) options.insert(usage.substr(at, end - at));
  }
  return options;
}

TEST(Documentation, ManualPageAndReadmeNameEveryOption) {
  std::string manual = ReadFile(std::string(KAVROL_SOURCE_DIR) + "/docs/kavrol.1");
  std::string readme = ReadFile(std::string(KAVROL_SOURCE_DIR) + "/README.md");
  ASSERT_FALSE(manual.empty());
  ASSERT_FALSE(readme.empty());
  std::set<std::string> options = UsageOptions();
  EXPECT_GE(options.size(), 8u);
  for (const std::string& option : options) {
    // The manual page writes every "-" of an option as "\-".
    std::string escaped;
    for (char c : option) escaped += c == '-' ? std::string("\\-") : std::string(1, c);
    EXPECT_NE(manual.find(escaped), std::string::npos) << option << " missing from kavrol.1";
    EXPECT_NE(readme.find("`" + option), std::string::npos) << option << " missing from README.md";
  }
  for (const char* code : {"254", "255", "128 + N"}) {
    EXPECT_NE(manual.find(code), std::string::npos) << code;
    EXPECT_NE(readme.find(code), std::string::npos) << code;
  }
}

}  // namespace
