// The configuration reference (docs/mirvorc.md) is true by construction: its tables are the ones
// the directive declarations and the catalogue make, every line it offers to copy is accepted,
// every setting it names exists, and the keyword parser and the declarations know the same
// keywords and options.
#include <regex>
#include <set>

#include "machine/config/config_directives.h"
#include "tests/machine/config/config_test_support.h"

using namespace config_test;

namespace {

const char kReference[] = MIRVO_SOURCE_DIR "/docs/mirvorc.md";
const char kBegin[] = "<!-- directive tables: begin -->\n";
const char kEnd[] = "<!-- directive tables: end -->\n";

class ConfigReferenceTest : public ConfigTest {};

TEST_F(ConfigReferenceTest, TablesAreTheOnesTheDeclarationsMake) {
  std::string doc = read_file(kReference);
  size_t begin = doc.find(kBegin), end = doc.find(kEnd);
  ASSERT_NE(begin, std::string::npos) << kReference;
  ASSERT_NE(end, std::string::npos) << kReference;
  begin += strlen(kBegin);
  std::string tables = qx_config_reference_tables();
  if (doc.substr(begin, end - begin) != "\n" + tables) {
    std::string made = MIRVO_BINARY_DIR "/mirvorc-tables.md";
    write_file(made, "\n" + tables);
    FAIL() << "the tables of " << kReference << " differ from the declarations: put " << made
           << " between its markers";
  }
}

TEST_F(ConfigReferenceTest, EverySettingNamedExistsAndEveryLineToCopyIsAccepted) {
  for (const config_directive_t &d : qx_config_directives()) {
    SCOPED_TRACE(d.keyword);
    for (const config_option_t &o : d.options) {
      if (o.setting) {
        EXPECT_NE(param(o.setting), nullptr) << o.setting;
      }
    }
    // An include reads a file, and some keywords have no line worth copying.
    if (d.example[0] == 0 || d.example[0] == '#') continue;
    qx_reset_options();
    clear_log();
    EXPECT_EQ(line(d.example), 0) << d.example;
    EXPECT_TRUE(panics().empty()) << panics()[0];
  }
}

bool word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// Whether `word` stands in `text` as a whole word (an upper-case placeholder may follow it).
bool has_word(const std::string &text, const std::string &word) {
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
    size_t after = at + word.size();
    bool open_before = at == 0 || !word_char(text[at - 1]);
    bool open_after = word.back() == '=' || after >= text.size() || !word_char(text[after]);
    if (open_before && open_after) return true;
  }
  return false;
}

TEST_F(ConfigReferenceTest, TheParserAndTheDeclarationsKnowTheSameWords) {
  // The log levels' actions are read by the line splitter.
  std::string source = read_file(MIRVO_SOURCE_DIR "/machine/config/config_keywords.cc") +
                       read_file(MIRVO_SOURCE_DIR "/machine/config/config_parser.cc");
  ASSERT_FALSE(source.empty());
  // The parser's keywords are the words it compares the keyword with, its options the quoted
  // "name=" words it compares the values with.
  std::set<std::string> keywords, options;
  std::regex keyword_test(R"re((?:is|starts)\(kw, "([^"]+)"\))re");
  for (std::sregex_iterator m(source.begin(), source.end(), keyword_test), e; m != e; ++m) {
    keywords.insert((*m)[1]);
  }
  std::regex option_word(R"re("([a-z0-9_]+=))re");
  for (std::sregex_iterator m(source.begin(), source.end(), option_word), e; m != e; ++m) {
    options.insert((*m)[1]);
  }
  ASSERT_GT(keywords.size(), 40u);

  std::string declared;
  for (const config_directive_t &d : qx_config_directives()) {
    declared += std::string(d.keyword) + " " + d.meaning + "\n";
    for (const config_option_t &o : d.options) {
      declared += std::string(o.name) + " " + (o.value ? o.value : "") + " " + o.meaning + "\n";
    }
  }
  for (const std::string &k : keywords) EXPECT_TRUE(has_word(declared, k)) << "keyword " << k;
  for (const std::string &o : options) EXPECT_TRUE(has_word(declared, o)) << "option " << o;

  for (const config_directive_t &d : qx_config_directives()) {
    std::string k = d.keyword;
    if (k[0] == '#') continue;  // read by the line splitter
    // "ataN-master" is tested as "ata"; N is a digit of the keyword.
    std::string word = k.substr(0, k.find('N'));
    EXPECT_TRUE(keywords.count(word)) << "declared keyword " << k;
    for (const config_option_t &o : d.options) {
      std::string name = o.name;
      if (name.empty() || name.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") != std::string::npos)
        continue;
      // Some options stand in a list of names, without their "=".
      std::string bare = "\"" + name.substr(0, name.size() - 1) + "\"";
      EXPECT_TRUE(options.count(name) || source.find(bare) != std::string::npos)
          << k << ": declared option " << name;
    }
  }
}

}  // namespace
