// The ad store's pure rules: image names, strict Base64, clipping, and pruning moved across the
// end of a rental with the clock seam.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "features/ads.hpp"
#include "util/atomic_file.hpp"
#include "util/clock.hpp"

using namespace nuvra;
namespace fs = std::filesystem;

namespace {

// A fresh folder with a random name for each test, removed with everything in it when the test
// ends.
struct TempDir {
  fs::path path;
  TempDir() {
    path = fs::temp_directory_path() / ("nuvra-ads-" + randHex(6));
    fs::create_directories(path);
  }
  ~TempDir() { fs::remove_all(path); }
};

struct SkewGuard {
  // Puts the clock back even when an ASSERT leaves the test early, so later tests see real time.
  ~SkewGuard() { Clock::skewMs = 0; }
};

// The stream is a temporary, so the file is closed and written by the end of the statement.
void touch(const fs::path& p, const std::string& bytes = "x") { std::ofstream(p, std::ios::binary) << bytes; }

http::Reply call(ads::AdStore& s, const std::string& method, const std::string& body = "") {
  http::Request req;
  req.method = method;
  req.path = "/api/ads";
  req.body = body;
  http::Reply r;
  // Only method, path and body are filled in; handleApi writes status and body into the reply.
  s.handleApi(req, r);
  return r;
}

}  // namespace

TEST(Ads, ImageNamePattern) {
  struct Case {
    const char* name;
    bool ok;
  } cases[] = {
      {"vip-3fa09c1be2.jpg", true}, {"cine1-00.png", true},     {"a-f.jpg", true},
      {"ads.json", false},          {"vip-3FA09.jpg", false},   {"VIP-3fa.jpg", false},
      {"vip-.jpg", false},          {"-3fa.jpg", false},        {"vip-3fa.jpeg", false},
      {"vip-3fa.gif", false},       {"vip-3fg.png", false},     {"vip_x-3fa.png", false},
      {"vip-3fa.png.png", false},   {"../vip-3fa.png", false},  {"vip-3fa.pngx", false},
      {"", false},
  };
  // Accepted names are a lowercase letters-and-digits board, a dash, lowercase hex digits, and
  // exactly .jpg or .png. Upper case, underscores, paths, other extensions and empty names fail.
  for (auto& c : cases) EXPECT_EQ(ads::isImageName(c.name), c.ok) << c.name;
}

TEST(Ads, StrictBase64) {
  struct Case {
    const char* in;
    bool ok;
    std::string out;
  } cases[] = {
      {"aGk=", true, "hi"},     {"aGkh", true, "hi!"},  {"aA==", true, "h"},     {"", true, ""},
      {"aGk", false, ""},       {"aG=k", false, ""},    {"a===", false, ""},     {"aA==aGkh", false, ""},
      {"aG k", false, ""},      {"+/+/", true, "\xfb\xff\xbf"},
  };
  for (auto& c : cases) {
    std::string out;
    // The input must be whole quartets with padding only at the very end and no spaces; the empty
    // string is valid and decodes to nothing.
    EXPECT_EQ(ads::decodeBase64(c.in, out), c.ok) << c.in;
    if (c.ok) {
      EXPECT_EQ(out, c.out) << c.in;
    }
  }
}

TEST(Ads, ClipTrimCountsCodePoints) {
  EXPECT_EQ(clipTrim("   ", 20), "");
  EXPECT_EQ(clipTrim("  ação  ", 3), "açã");
  // Trims, cuts to n code points, then trims again: "ab    cd" cut to 4 gives "ab  ", which
  // becomes "ab".
  EXPECT_EQ(clipTrim("ab    cd", 4), "ab");  // cut, then trimmed again
  EXPECT_EQ(clipTrim("😀😀😀", 2), "😀😀");
  // randHex(n) gives 2n hex characters.
  EXPECT_EQ(randHex(5).size(), 10u);
  EXPECT_NE(randHex(12), randHex(12));
}

TEST(Ads, RentalEndsAtUntilWithItsFile) {
  TempDir tmp;
  SkewGuard skew;
  int notified = 0;
  ads::AdStore store(tmp.path.string(), [&] { ++notified; });
  // A 1x1 PNG's worth of bytes is enough: the store checks the address, not the picture.
  http::Reply r = call(store, "POST", R"({"Slot":"vip","NAME":"  ","caption":"oi","image":"data:image/png;base64,iVBORw0K","days":1})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(notified, 1);
  Json ok = Json::parse(r.body);
  int64_t until = ok["until"];
  std::string file;
  {
    std::lock_guard lock(store.mu);
    const ads::AdEntry& e = store.ads.at("vip");
    EXPECT_EQ(e.Name, "Anônimo");
    // days=1 makes until exactly one day after Since.
    EXPECT_EQ(until - e.Since, ads::kDayMs);
    EXPECT_EQ(e.Key, ok["key"]);
    file = e.File;
  }
  ASSERT_TRUE(fs::exists(tmp.path / "anuncios" / file));

  // One millisecond before the end it is still listed; at the end it is gone with its file.
  {
    std::lock_guard lock(store.mu);
    // prune expects mu to be held. An entry survives while its until is later than the time given:
    // until-1 keeps it, and until removes it.
    store.prune(until - 1);
    EXPECT_TRUE(store.ads.count("vip"));
  }
  EXPECT_TRUE(Json::parse(call(store, "GET").body)["slots"].contains("vip"));
  // Skews the clock so the GET's own prune runs at or after until.
  Clock::skewMs = until - Clock::unixMs();  // the GET reads the clock at or after the end
  EXPECT_FALSE(Json::parse(call(store, "GET").body)["slots"].contains("vip"));
  EXPECT_FALSE(fs::exists(tmp.path / "anuncios" / file));
  std::string index;
  ASSERT_TRUE(readFile((tmp.path / "anuncios" / "ads.json").string(), index));
  // After the prune, the index file on disk is rewritten as an empty object.
  EXPECT_EQ(index, "{}");
}

TEST(Ads, LoadDropsUnknownBoardsAndNeverDeletesOutsideTheFolder) {
  TempDir tmp;
  fs::create_directories(tmp.path / "anuncios");
  touch(tmp.path / "anuncios" / "palco-0a1b.png");
  touch(tmp.path / "precious.txt");
  int64_t later = Clock::unixMs() + ads::kDayMs;
  // Three entries: one with a future end and a real file, one already over whose file points
  // outside the folder, and one with a key.
  Json index{{"palco", {{"name", "x"}, {"file", "palco-0a1b.png"}, {"until", later}}},
             {"cine1", {{"name", "y"}, {"file", "../precious.txt"}, {"until", 1}}},
             {"loja", {{"name", "z"}, {"file", "loja-00.jpg"}, {"until", later}, {"key", "k"}}}};
  touch(tmp.path / "anuncios" / "ads.json", index.dump());
  ads::AdStore store(tmp.path.string(), nullptr);
  {
    std::lock_guard lock(store.mu);
    ASSERT_EQ(store.ads.size(), 3u);
    // Only loja survives the prune. The palco image is deleted, but the file named by the expired
    // entry outside the folder stays.
    store.prune(Clock::unixMs());
    EXPECT_EQ(store.ads.size(), 1u);
    EXPECT_TRUE(store.ads.count("loja"));
  }
  EXPECT_FALSE(fs::exists(tmp.path / "anuncios" / "palco-0a1b.png"));
  EXPECT_TRUE(fs::exists(tmp.path / "precious.txt"));
}

TEST(Ads, UnreadableIndexGivesNoBoards) {
  TempDir tmp;
  fs::create_directories(tmp.path / "anuncios");
  // Empty, truncated, array and null indexes all load as no boards; each pass builds a new store
  // on the rewritten file.
  for (const char* text : {"", "{", "[1,2]", "null"}) {
    touch(tmp.path / "anuncios" / "ads.json", text);
    ads::AdStore store(tmp.path.string(), nullptr);
    EXPECT_TRUE(store.ads.empty()) << text;
  }
}
