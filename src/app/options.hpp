// The launcher's command line: seven single-dash options read in the usual flag style
// (-name, -name=value, -name value for non-booleans, --name too).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace nuvra {

struct Options {
  bool servidor = false;
  int64_t porta = 3000;
  bool desinstalar = false;
  bool atualizar = false;
  bool oficial = false;
  std::string turnSecret;
  std::string site;
};

struct ParsedOptions {
  enum class Outcome { ok, help, error } outcome = Outcome::ok;
  Options options;
  std::string error;              // "flag provided but not defined: -x"
  std::vector<std::string> rest;  // arguments after the options
};

ParsedOptions parseOptions(const std::vector<std::string>& args);

// The usage listing, headed "Usage of <program>:".
std::string usageText(const std::string& program);

}  // namespace nuvra
