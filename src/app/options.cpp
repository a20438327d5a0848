// Option parsing with the standard flag conventions: parsing stops at the first argument that
// is not an option or after "--"; a boolean takes a value only after "=".
#include "app/options.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <functional>

namespace nuvra {

namespace {

// Booleans take a value only after "="; integer and text options consume the next argument when
// "=" is absent.
enum class Kind { boolean, integer, text };

struct Def {
  const char* name;
  Kind kind;
  const char* help;
  const char* defaultText;  // shown in the usage when not the zero value
};

// In the order of the usage listing (sorted by name).
const Def kDefs[] = {
    {"atualizar", Kind::boolean, "atualização automática (sem perguntas)", nullptr},
    {"desinstalar", Kind::boolean, "remove o app", nullptr},
    {"oficial", Kind::boolean, "servidor oficial (VPS)", nullptr},
    {"porta", Kind::integer, "porta do servidor", "3000"},
    {"servidor", Kind::boolean, "só o servidor (sem janela), para um PC que fica ligado", nullptr},
    {"site", Kind::text, "pasta do site para mostrar no endereço principal", nullptr},
    {"turn-secret", Kind::text, "segredo do coturn (ponte de voz)", nullptr},
};

// Only these exact spellings are accepted. "yes", "TRUE " or "on" fail. The comma expressions
// store the value and return true.
bool parseBool(const std::string& s, bool& out) {
  static const char* yes[] = {"1", "t", "T", "TRUE", "true", "True"};
  static const char* no[] = {"0", "f", "F", "FALSE", "false", "False"};
  for (auto* y : yes)
    if (s == y) return out = true, true;
  for (auto* n : no)
    if (s == n) return out = false, true;
  return false;
}

// Integers as written in source: optional sign, then decimal, 0x hex, 0o or leading-0 octal, 0b binary.
bool parseInt(const std::string& s, int64_t& out, bool& range) {
  range = false;
  if (s.empty()) return false;
  size_t i = 0;
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') neg = s[0] == '-', i = 1;
  int base = 10;
  std::string digits = s.substr(i);
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) base = 16, digits = digits.substr(2);
  else if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'o' || digits[1] == 'O')) base = 8, digits = digits.substr(2);
  else if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'b' || digits[1] == 'B')) base = 2, digits = digits.substr(2);
  else if (digits.size() > 1 && digits[0] == '0') base = 8, digits = digits.substr(1);
  if (digits.empty()) return false;
  for (char c : digits) {
    int v = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : 99;
    if (v >= base) return false;
  }
  errno = 0;
  char* end = nullptr;
  unsigned long long mag = std::strtoull(digits.c_str(), &end, base);
  // A negative value may reach 2^63, the magnitude of INT64_MIN; a positive one only 2^63 − 1.
  if (errno == ERANGE || mag > (neg ? 9223372036854775808ULL : 9223372036854775807ULL)) {
    range = true;
    return false;
  }
  // Negating in unsigned arithmetic wraps, and the cast then gives the two's-complement value, so
  // 2^63 becomes INT64_MIN without signed overflow.
  out = neg ? static_cast<int64_t>(0 - mag) : static_cast<int64_t>(mag);
  return true;
}

}  // namespace

std::string usageText(const std::string& program) {
  std::string out = "Usage of " + program + ":\n";
  for (const auto& d : kDefs) {
    out += "  -";
    out += d.name;
    if (d.kind == Kind::integer) out += " int";
    if (d.kind == Kind::text) out += " string";
    out += "\n    \t";
    out += d.help;
    if (d.defaultText) out += std::string(" (default ") + d.defaultText + ")";
    out += "\n";
  }
  return out;
}

// Parses options in order until one does not start with "-". That argument and everything after it
// go to rest.
ParsedOptions parseOptions(const std::vector<std::string>& args) {
  ParsedOptions r;
  Options& o = r.options;
  auto fail = [&](std::string msg) {
    r.outcome = ParsedOptions::Outcome::error;
    r.error = std::move(msg);
    return r;
  };
  size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    // A lone "-" is not an option and ends parsing.
    if (a.size() < 2 || a[0] != '-') break;
    size_t dashes = 1;
    if (a[1] == '-') {
      dashes = 2;
      if (a.size() == 2) {  // "--" ends the options
        ++i;
        break;
      }
    }
    std::string name = a.substr(dashes);
    // Rejects forms such as "---x" and "-=x".
    if (name.empty() || name[0] == '-' || name[0] == '=') return fail("bad flag syntax: " + a);
    bool hasValue = false;
    std::string value;
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      hasValue = true;
    }
    const Def* def = nullptr;
    for (const auto& d : kDefs)
      if (name == d.name) def = &d;
    if (!def) {
      // -h or -help stop parsing at once with the help outcome, ignoring any later arguments.
      if (name == "h" || name == "help") {
        r.outcome = ParsedOptions::Outcome::help;
        return r;
      }
      return fail("flag provided but not defined: -" + name);
    }
    // A boolean never consumes the next argument: "-servidor false" sets it to true and sends
    // "false" to rest.
    if (def->kind == Kind::boolean) {
      bool v = true;
      if (hasValue && !parseBool(value, v))
        return fail("invalid boolean value \"" + value + "\" for -" + name + ": parse error");
      if (name == "servidor") o.servidor = v;
      else if (name == "desinstalar") o.desinstalar = v;
      else if (name == "atualizar") o.atualizar = v;
      else if (name == "oficial") o.oficial = v;
      continue;
    }
    if (!hasValue) {
      if (i + 1 >= args.size()) return fail("flag needs an argument: -" + name);
      value = args[++i];
    }
    if (def->kind == Kind::integer) {
      bool range = false;
      int64_t v = 0;
      if (!parseInt(value, v, range))
        return fail("invalid value \"" + value + "\" for flag -" + name + ": " +
                    (range ? "value out of range" : "parse error"));
      // porta is the only integer option.
      o.porta = v;
    } else if (name == "site") {
      o.site = value;
    } else {
      o.turnSecret = value;
    }
  }
  // Also collects the arguments after "--" or after the first non-option.
  for (; i < args.size(); ++i) r.rest.push_back(args[i]);
  return r;
}

}  // namespace nuvra
