#pragma once
// The directives of the configuration file as the user reads of them: each keyword with its
// options, the setting each option sets (from which its type, range or choices and default come)
// and one line to copy. The configuration reference (docs/mirvorc.md) is made from this list, and
// the tests hold it to what the keyword parser accepts.

#include <string>
#include <vector>

struct config_option_t {
  const char *name;     // as written, "=" included ("path="); a bare value has no "="
  const char *setting;  // dotted path of the setting it sets, or null
  const char *value;    // the value's form when no setting describes it (or to say more)
  const char *meaning;  // one line
};

struct config_directive_t {
  const char *keyword;  // as written before the colon; N stands for a digit ("ataN-master")
  const char *meaning;  // one line
  const char *example;  // a line to copy
  std::vector<config_option_t> options;
};

const std::vector<config_directive_t> &qx_config_directives();

// The reference tables in Markdown, from qx_config_directives and the catalogue's settings
// (the catalogue must exist).
std::string qx_config_reference_tables();
