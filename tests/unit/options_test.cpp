// The launcher's command line.
#include <gtest/gtest.h>

#include "app/options.hpp"

using namespace nuvra;
using Outcome = ParsedOptions::Outcome;

TEST(Options, ReadsEveryFormOfEveryOption) {
  // Single and double dashes both work, with values given after = or as the next argument, and a
  // boolean set with =true or =0.
  auto r = parseOptions({"-servidor", "--porta=4000", "-oficial=true", "-turn-secret", "s3", "--site", "/x",
                         "-atualizar", "-desinstalar=0"});
  ASSERT_EQ(r.outcome, Outcome::ok) << r.error;
  EXPECT_TRUE(r.options.servidor);
  EXPECT_EQ(r.options.porta, 4000);
  EXPECT_TRUE(r.options.oficial);
  EXPECT_EQ(r.options.turnSecret, "s3");
  EXPECT_EQ(r.options.site, "/x");
  EXPECT_TRUE(r.options.atualizar);
  // =0 reads as false.
  EXPECT_FALSE(r.options.desinstalar);
}

// With no arguments the port is 3000 and the other options shown stay off or empty.
TEST(Options, Defaults) {
  auto r = parseOptions({});
  EXPECT_EQ(r.outcome, Outcome::ok);
  EXPECT_EQ(r.options.porta, 3000);
  EXPECT_FALSE(r.options.servidor);
  EXPECT_EQ(r.options.site, "");
}

TEST(Options, StopsAtFirstNonOptionAndAfterDoubleDash) {
  // The word after a boolean is not its value, so "false" is the first non-option; parsing stops
  // there, and the port option after it is never read.
  auto r = parseOptions({"-servidor", "false", "-porta", "9"});
  EXPECT_EQ(r.outcome, Outcome::ok);
  EXPECT_TRUE(r.options.servidor);  // a boolean takes its value only after "="
  EXPECT_EQ(r.options.porta, 3000);
  // rest keeps everything from the first non-option on, options included.
  EXPECT_EQ(r.rest, (std::vector<std::string>{"false", "-porta", "9"}));
  // The double dash itself is dropped; only what follows it goes to rest.
  auto d = parseOptions({"--", "-porta", "9"});
  EXPECT_EQ(d.options.porta, 3000);
  EXPECT_EQ(d.rest.size(), 2u);
}

TEST(Options, HelpAndErrors) {
  // Both dash forms of h and help ask for usage.
  for (auto h : {"-h", "-help", "--help", "--h"}) EXPECT_EQ(parseOptions({h}).outcome, Outcome::help) << h;
  // One fixed error text per failure: unknown flag, missing value, unparsable or out-of-range
  // integer, bad boolean, and three dashes or an empty name as bad syntax.
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"-nada"}, "flag provided but not defined: -nada"},
      {{"-porta"}, "flag needs an argument: -porta"},
      {{"-porta=abc"}, "invalid value \"abc\" for flag -porta: parse error"},
      {{"-porta", "99999999999999999999"}, "invalid value \"99999999999999999999\" for flag -porta: value out of range"},
      {{"-servidor=talvez"}, "invalid boolean value \"talvez\" for -servidor: parse error"},
      {{"---porta"}, "bad flag syntax: ---porta"},
      {{"-=x"}, "bad flag syntax: -=x"},
  };
  for (auto& c : cases) {
    auto r = parseOptions(c.args);
    EXPECT_EQ(r.outcome, Outcome::error) << c.args[0];
    EXPECT_EQ(r.error, c.error);
  }
}

TEST(Options, IntegersAsWrittenInSource) {
  // Integers take a sign and the source-code prefixes, so 0x10 is 16 and the leading zero makes
  // 010 octal 8.
  EXPECT_EQ(parseOptions({"-porta=0x10"}).options.porta, 16);
  EXPECT_EQ(parseOptions({"-porta=010"}).options.porta, 8);
  EXPECT_EQ(parseOptions({"-porta=-5"}).options.porta, -5);
}

TEST(Options, UsageListsTheSevenOptionsWithTheirHelp) {
  // Each option appears as a name line, with the value type for non-booleans, then an indented,
  // tab-led help line; the port's help line also shows its default.
  std::string u = usageText("nuvra");
  EXPECT_EQ(u.rfind("Usage of nuvra:\n", 0), 0u);
  for (auto s : {"  -atualizar\n    \tatualização automática (sem perguntas)\n", "  -desinstalar\n    \tremove o app\n",
                 "  -oficial\n    \tservidor oficial (VPS)\n", "  -porta int\n    \tporta do servidor (default 3000)\n",
                 "  -servidor\n    \tsó o servidor (sem janela), para um PC que fica ligado\n",
                 "  -site string\n    \tpasta do site para mostrar no endereço principal\n",
                 "  -turn-secret string\n    \tsegredo do coturn (ponte de voz)\n"})
    EXPECT_NE(u.find(s), std::string::npos) << s;
}
