// The ad boards: the store of rented boards (index file "ads.json" and the pictures in the folder
// "anuncios"), pruning of expired rentals, the rent-and-replace route "/api/ads" and the image
// route "/ads/".
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "http/message.hpp"
#include "util/json.hpp"

namespace nuvra::http {
class Router;
}

namespace nuvra {

// n bytes from the cryptographic random source as 2n lowercase hex digits.
std::string randHex(size_t n);

// Surrounding white space removed, at most n code points kept, white space removed again.
std::string clipTrim(std::string_view s, size_t n);

}  // namespace nuvra

namespace nuvra::ads {

inline constexpr std::array<std::string_view, 9> kBoardIds = {"cine1",   "cine2", "cine3", "cine4", "lounge1",
                                                              "lounge2", "vip",   "loja",  "entrada"};
inline constexpr std::array<int64_t, 4> kRentalDays = {1, 3, 7, 14};
inline constexpr int64_t kDayMs = 86'400'000;
inline constexpr size_t kBodyLimit = 4'194'304;   // a longer POST body is cut here and fails to parse
inline constexpr size_t kImageLimit = 2'560'000;  // decoded image bytes
inline constexpr size_t kNameChars = 20;
inline constexpr size_t kCaptionChars = 60;
inline constexpr size_t kFileRandomBytes = 5;
inline constexpr size_t kKeyRandomBytes = 12;
inline constexpr int kFileMode = 0644;
inline constexpr const char* kFolder = "anuncios";
inline constexpr const char* kIndexFile = "ads.json";
inline constexpr const char* kImageCache = "max-age=86400";
inline constexpr const char* kDefaultName = "Anônimo";
// The notification that makes every client reload the boards.
inline constexpr std::string_view kAdsMessage = R"({"t":"ads"})";

bool isBoard(std::string_view id);
// Whether a file name may be served: ^[a-z0-9]+-[0-9a-f]+\.(jpg|png)$
bool isImageName(std::string_view name);
// Standard Base64 with padding; false when the text is not exactly that.
bool decodeBase64(std::string_view in, std::string& out);

struct AdEntry {
  std::string Name;     // at most 20 code points
  std::string Caption;  // at most 60 code points
  std::string File;     // image file name inside the folder
  std::string Key;      // edit key, 24 hex digits
  int64_t V = 0;        // last upload, ms since the epoch: the image's version
  int64_t Until = 0;    // end of the rental, ms since the epoch
  int64_t Since = 0;    // start of the rental, ms since the epoch

  Json toJson() const;
  static AdEntry fromJson(const Json& j);
};

class AdStore {
 public:
  // Creates the folder (with missing parents) and reads the index; a missing or invalid index
  // gives no boards. `notify` tells every connected person to reload the boards; it must not
  // wait (it starts a task of its own).
  AdStore(std::string dataDir, std::function<void()> notify);

  std::mutex mu;  // guards ads, the index file and the image files
  const std::string dir;
  std::map<std::string, AdEntry> ads;  // by board id

  // Drops entries that ended at or before nowMs or whose id is not a board, with their image
  // files; writes the index when anything went. Caller holds mu.
  void prune(int64_t nowMs);
  // Writes the index whole. Caller holds mu.
  void save();
  // Removes a rented board with its image and writes the index; false when it was free.
  // Caller holds mu.
  bool removeLocked(const std::string& slot);

  // "/api/ads" and "/ads/" (the image route takes no mutex).
  void handleApi(const http::Request& req, http::Reply& reply);
  void serveImage(const http::Request& req, http::Reply& reply) const;

  // Log function for the "[anúncio]" lines; discards by default.
  std::function<void(const std::string&)> log = [](const std::string&) {};

 private:
  void get(http::Reply& reply);
  void post(const http::Request& req, http::Reply& reply);
  void deleteFile(const std::string& name) const;
  std::function<void()> notify_;
};

// The process-wide store (null until created), reached by the developer operations.
AdStore* adStore();
AdStore& newAdStore(const std::string& dataDir, std::function<void()> notify);

// Registers "/api/ads" then "/ads/" on the process-wide store.
void addRoutes(http::Router& router);

}  // namespace nuvra::ads
