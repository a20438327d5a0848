// Version comparison, reading the official server's answer, and the background check's attempts.
#include <gtest/gtest.h>

#include "app/settings.hpp"
#include "features/update.hpp"

using namespace nuvra;

TEST(Update, NewerVersionComparesFourNumericParts) {
  struct Case {
    const char *candidate, *current;
    bool newer;
  } cases[] = {
      {"1.0.10", "1.0.9", true},  {"1.0.9", "1.0.10", false},   {"1.0.4.1", "1.0.4", true},
      {"1.0.4.0.7", "1.0.4", false}, {"1.0.4", "1.0.4", false}, {"1.0.3", "1.0.4", false},
      {"1.1", "1.0.4", true},     {"2", "1.9.9.9", true},       {"01.0.5", "1.0.4", true},
      {"1..5", "1.0.4", true},    {"1.0.x", "1.0.0", false},    {"1.0.5-beta", "1.0.4", false},
      {"+2", "1", false},         {"", "0.0.0.0", false},       {"1.0.99999999999999999999", "1.0.4", false},
      {"1.0.4.2", "1.0.4.10", false},
  };
  for (auto& c : cases) EXPECT_EQ(newerVersion(c.candidate, c.current), c.newer) << c.candidate << " vs " << c.current;
}

TEST(Update, VersionFromTheOfficialAnswer) {
  struct Case {
    const char *body, *version;
  } cases[] = {
      {R"({"version":"1.1","app":"darvo"})", "1.1"},
      {R"({"Version":"1.2"})", "1.2"},
      {R"({"VERSION":"2.0"})", "2.0"},
      {R"({"version":1.1})", ""},
      {R"({"app":"darvo"})", ""},
      {R"(["1.1"])", ""},
      {"<html>502</html>", ""},
      {"", ""},
  };
  // The key matches in any letter case, but only a string value in a JSON object counts; a number,
  // an array or a non-JSON page gives "".
  for (auto& c : cases) EXPECT_EQ(versionFromBody(c.body), c.version) << c.body;

  EXPECT_TRUE(plainVersion("1.1"));
  EXPECT_TRUE(plainVersion("10.0.4.7"));
  // Only digits separated by dots pass: a space, newline, letter, comma or empty input fails.
  for (const char* bad : {"", "1.2-beta", " 1.1", "1.1\n", "v2", "1,1"}) EXPECT_FALSE(plainVersion(bad)) << bad;

  // Only an https base with a host is accepted, with the scheme in any case; trailing slashes are
  // stripped, and anything else gives "".
  EXPECT_EQ(officialBase("https://nuvra.example/"), "https://nuvra.example");
  EXPECT_EQ(officialBase("HTTPS://127.0.0.1:8443//"), "HTTPS://127.0.0.1:8443");
  EXPECT_EQ(officialBase("http://nuvra.example"), "");
  EXPECT_EQ(officialBase("https://"), "");
  EXPECT_EQ(officialBase(""), "");
}

namespace {
// Answers the check's requests from a script of responses and records what was asked and waited.
struct FakeOfficial {
  // Plays back one scripted response per request and records the delays instead of sleeping, so
  // retries run instantly.
  explicit FakeOfficial(std::vector<httpclient::Response> s) : script(std::move(s)) {}
  std::vector<httpclient::Response> script;
  std::vector<httpclient::Request> asked;
  std::vector<std::chrono::milliseconds> waits;

  std::string run() {
    return findNewerVersion(
        "https://oficial.example",
        [this](const httpclient::Request& r) {
          asked.push_back(r);
          // The request just recorded picks its response: on the first call asked has size 1 and
          // script[0] answers. A request beyond the script makes at() throw, which fails the test.
          return script.at(asked.size() - 1);
        },
        [this](std::chrono::milliseconds d) { waits.push_back(d); });
  }
};

// ok=false with status 0 models a transport failure, the case the check retries.
httpclient::Response failed() { return {false, 0, "", "connection refused"}; }
httpclient::Response answered(int status, const std::string& body) { return {true, status, body, ""}; }
}  // namespace

TEST(Update, CheckAsksOnceWithASixSecondLimit) {
  FakeOfficial f({answered(200, R"({"version":"1.1"})")});
  EXPECT_EQ(f.run(), "1.1");
  ASSERT_EQ(f.asked.size(), 1u);
  EXPECT_EQ(f.asked[0].method, "GET");
  EXPECT_EQ(f.asked[0].url, "https://oficial.example/api/version");
  EXPECT_EQ(f.asked[0].timeout, std::chrono::seconds(6));
  // A good first answer means no wait is ever asked for.
  EXPECT_TRUE(f.waits.empty());
}

TEST(Update, CheckRetriesTwiceTwentySecondsApartThenGivesUp) {
  FakeOfficial recovers({failed(), failed(), answered(500, R"({"version":"1.0.5"})")});
  EXPECT_EQ(recovers.run(), "1.0.5");  // the status is not examined
  EXPECT_EQ(recovers.asked.size(), 3u);
  // Three attempts with two 20-second waits between them; the third answer is taken even with
  // status 500.
  EXPECT_EQ(recovers.waits, (std::vector<std::chrono::milliseconds>{std::chrono::seconds(20), std::chrono::seconds(20)}));

  FakeOfficial down({failed(), failed(), failed()});
  EXPECT_EQ(down.run(), "");
  EXPECT_EQ(down.asked.size(), 3u);
  // After the third failure no fourth wait happens, and the result is "".
  EXPECT_EQ(down.waits.size(), 2u);
}

// Equal, older, non-plain, space-padded or non-JSON answers all give "", each after a single
// request.
TEST(Update, CheckTakesOnlyNewerPlainVersions) {
  for (const char* body : {R"({"version":"1.0.4"})", R"({"version":"1.0.3"})", R"({"version":"2.0-beta"})",
                           R"({"version":"9.9.9 "})", "not json"}) {
    FakeOfficial f({answered(200, body)});
    EXPECT_EQ(f.run(), "") << body;
    EXPECT_EQ(f.asked.size(), 1u) << "an answer that is not newer is not retried: " << body;
  }
}
