// The recipes of the configuration reference (docs/mirvorc.md) and the README's quick start work
// as written: their commands run, and a machine with their lines starts and runs without an
// error or a panic in its log.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/host_tools.h"
#include "tests/support/mirvo_run.h"
#include "tests/support/scratch_files.h"

namespace {

using test_support::read_file;
using test_support::run_mirvo;
using test_support::scratch_dir_t;
using test_support::write_file;

struct recipe_t {
  std::string name;
  std::vector<std::string> commands;  // shell commands, run first
  std::vector<std::string> lines;     // configuration lines
};

// The indented blocks of the "### " sections of `text`: each block of configuration lines is a
// recipe of its own (a section may offer alternatives), after the commands of its section.
std::vector<recipe_t> recipes_of(const std::string &text) {
  std::vector<recipe_t> recipes;
  std::istringstream in(text);
  std::string line, section;
  std::vector<std::string> commands;
  bool in_block = false;
  while (std::getline(in, line)) {
    bool code_line = line.rfind("    ", 0) == 0;
    if (line.rfind("### ", 0) == 0) {
      section = line.substr(4);
      commands.clear();
    } else if (code_line) {
      std::string code = line.substr(4);
      if (code.rfind("truncate ", 0) == 0) {
        commands.push_back(code);
      } else if (code.find(": ") != std::string::npos && code.rfind("build/", 0) != 0) {
        if (!in_block) recipes.push_back({section, commands, {}});
        recipes.back().lines.push_back(code);
        in_block = true;
        continue;
      }
    }
    in_block = false;
  }
  return recipes;
}

std::string between(const std::string &text, const std::string &from, const std::string &to) {
  size_t a = text.find(from);
  size_t b = a == std::string::npos ? a : text.find(to, a);
  return b == std::string::npos ? std::string() : text.substr(a, b - a);
}

TEST(ConfigRecipes, TheyRunAsWritten) {
  std::vector<recipe_t> recipes = recipes_of(
      between(read_file(MIRVO_SOURCE_DIR "/docs/mirvorc.md"), "## Recipes", "## Directives"));
  std::vector<recipe_t> quick = recipes_of(
      "### the README's quick start\n" +
      between(read_file(MIRVO_SOURCE_DIR "/README.md"), "A hard disk, a CD", "Where to look"));
  recipes.insert(recipes.end(), quick.begin(), quick.end());
  ASSERT_GE(recipes.size(), 6u);
  for (const recipe_t &r : recipes) {
    SCOPED_TRACE(r.name);
    scratch_dir_t dir;
    // The files the recipes name: a CD made by xorriso, a USB disk, the TFTP folder.
    std::string cd_folder = dir.file("cd");
    std::filesystem::create_directory(cd_folder);
    write_file(cd_folder + "/readme.txt", "a CD\n");
    if (test_support::have_tool("xorriso")) {
      ASSERT_EQ(std::system(("cd '" + dir.path() + "' && xorriso -as mkisofs -quiet -o x.iso cd " +
                             "> /dev/null 2>&1")
                                .c_str()),
                0);
    } else {
      std::string iso(40 * 2048, '\0');
      iso.replace(32768, 6,
                  "\x01"
                  "CD001");
      write_file(dir.file("x.iso"), iso);
    }
    write_file(dir.file("usb.img"), std::string(4 << 20, '\0'));
    std::filesystem::create_directory(dir.file("tftp"));
    for (const std::string &c : r.commands) {
      ASSERT_EQ(std::system(("cd '" + dir.path() + "' && " + c).c_str()), 0) << c;
    }
    // The display stays the null one: the window and RFB need a desktop and a port of their own.
    std::string config = test_support::kSeabiosMachine, lines;
    for (const std::string &l : r.lines) {
      if (l.rfind("display_library:", 0) != 0) lines += l + "\n";
    }
    if (lines.empty()) continue;
    config += lines;
    write_file(dir.file("rc"), config);
    auto run = run_mirvo(dir.path(), "-q -f rc -benchmark 30");
    EXPECT_EQ(run.status, 0) << config << test_support::tail(run.err);
    EXPECT_EQ(test_support::complaints(run.log), std::vector<std::string>{})
        << config << test_support::tail(run.log);
  }
}

}  // namespace
