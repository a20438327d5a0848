// The ad store and its routes. Pictures are written only after every check passed, so a refused
// upload leaves nothing behind; every upload gets a new file name, so a replaced picture is never
// served from a stale cache.
#include "features/ads.hpp"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <vector>

#include "app/folders.hpp"
#include "http/helpers.hpp"
#include "http/router.hpp"
#include "util/atomic_file.hpp"
#include "util/clock.hpp"
#include "util/crypto.hpp"
#include "util/text.hpp"

namespace nuvra {

// n random bytes become 2n hex characters.
std::string randHex(size_t n) { return crypto::hex(crypto::randomBytes(n)); }

// Trimming first keeps leading spaces from using up the limit; trimming again removes whitespace
// the cut may leave at the end.
std::string clipTrim(std::string_view s, size_t n) { return trimSpace(clipStr(trimSpace(s), n)); }

}  // namespace nuvra

namespace nuvra::ads {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDataPrefix = "data:image/";
constexpr std::string_view kBase64Marker = ";base64,";

bool lowerAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool lowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
bool base64Char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '=';
}

// Matches ^data:image/(jpeg|png);base64,([A-Za-z0-9+/=]+)$ by hand: the data runs to megabytes,
// far past what a backtracking matcher handles safely.
bool matchDataAddress(std::string_view s, std::string_view& kind, std::string_view& data) {
  if (s.substr(0, kDataPrefix.size()) != kDataPrefix) return false;
  s.remove_prefix(kDataPrefix.size());
  size_t semi = s.find(';');
  if (semi == std::string_view::npos) return false;
  kind = s.substr(0, semi);
  if (kind != "jpeg" && kind != "png") return false;
  s.remove_prefix(semi);
  if (s.substr(0, kBase64Marker.size()) != kBase64Marker) return false;
  data = s.substr(kBase64Marker.size());
  return !data.empty() && std::all_of(data.begin(), data.end(), base64Char);
}

// The standard base64 alphabet. '=' and every other character give -1.
int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Only A–Z are folded, so non-ASCII bytes must match exactly.
bool asciiEqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The POST body. Member names match without regard to letter case and the last one wins; a
// member of the wrong type makes the whole request unreadable, a null one leaves the default.
struct RentRequest {
  std::string slot, name, caption, image, key;
  int64_t days = 0;
};

// Non-integer days, such as floats, strings or unsigned values above INT64_MAX, reject the whole
// body, as does any non-string text member.
bool readRentRequest(std::string_view body, RentRequest& out) {
  Json j = parseJson(body);
  if (!j.is_object()) return false;
  const std::pair<const char*, std::string*> texts[] = {
      {"slot", &out.slot}, {"name", &out.name}, {"caption", &out.caption}, {"image", &out.image}, {"key", &out.key}};
  for (auto& [k, v] : j.items()) {
    if (v.is_null()) continue;
    if (asciiEqualFold(k, "days")) {
      if (v.is_number_unsigned()) {
        if (v.get<uint64_t>() > uint64_t(INT64_MAX)) return false;
        out.days = static_cast<int64_t>(v.get<uint64_t>());
      } else if (v.is_number_integer()) {
        out.days = v.get<int64_t>();
      } else {
        return false;
      }
      continue;
    }
    for (auto& [name, dest] : texts) {
      if (!asciiEqualFold(k, name)) continue;
      if (!v.is_string()) return false;
      *dest = v.get<std::string>();
    }
  }
  return true;
}

Json error(std::string_view msg) { return Json{{"error", msg}}; }

// Holds the single store. adStore() returns null until newAdStore runs.
std::unique_ptr<AdStore>& storeSlot() {
  static std::unique_ptr<AdStore> store;
  return store;
}

}  // namespace

bool isBoard(std::string_view id) { return std::find(kBoardIds.begin(), kBoardIds.end(), id) != kBoardIds.end(); }

// Accepts only "<lower-case letters/digits>-<lower-case hex>.jpg|.png", for example "b1-0af3.png".
// "../x-ab.png" fails because of its '.' and '/'. A board id with other characters would make its
// own picture names fail here.
bool isImageName(std::string_view name) {
  size_t dash = name.find('-');
  if (dash == std::string_view::npos || dash == 0) return false;
  if (!std::all_of(name.begin(), name.begin() + static_cast<ptrdiff_t>(dash), lowerAlnum)) return false;
  std::string_view rest = name.substr(dash + 1);
  if (rest.size() < 5) return false;
  std::string_view ext = rest.substr(rest.size() - 4);
  if (ext != ".jpg" && ext != ".png") return false;
  std::string_view hex = rest.substr(0, rest.size() - 4);
  return !hex.empty() && std::all_of(hex.begin(), hex.end(), lowerHex);
}

// Each group of four characters gives 24 bits, emitted as three bytes minus one per padding
// character. For example, "QUJD" is 16,20,9,3, which gives 0x414243, which is "ABC".
bool decodeBase64(std::string_view in, std::string& out) {
  out.clear();
  if (in.size() % 4 != 0) return false;
  out.reserve(in.size() / 4 * 3);
  for (size_t i = 0; i < in.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = in[i + k];
      if (c == '=') {
        // Padding only in the last group, only in its last two places, and nothing after it.
        if (i + 4 != in.size() || k < 2) return false;
        ++pad;
        v[k] = 0;
      } else {
        // A data character after padding, as in "AB=C", is rejected.
        if (pad) return false;
        v[k] = base64Value(c);
        if (v[k] < 0) return false;
      }
    }
    uint32_t n = uint32_t(v[0]) << 18 | uint32_t(v[1]) << 12 | uint32_t(v[2]) << 6 | uint32_t(v[3]);
    out += static_cast<char>(n >> 16);
    if (pad < 2) out += static_cast<char>(n >> 8 & 0xFF);
    if (pad < 1) out += static_cast<char>(n & 0xFF);
  }
  return true;
}

Json AdEntry::toJson() const {
  return Json{{"name", Name}, {"caption", Caption}, {"file", File}, {"key", Key},
              {"v", V},       {"until", Until},     {"since", Since}};
}

AdEntry AdEntry::fromJson(const Json& j) {
  AdEntry e;
  e.Name = getStr(j, "name");
  e.Caption = getStr(j, "caption");
  e.File = getStr(j, "file");
  e.Key = getStr(j, "key");
  e.V = getInt(j, "v");
  e.Until = getInt(j, "until");
  e.Since = getInt(j, "since");
  return e;
}

// Loads the saved index. A missing, unreadable or non-object index leaves the store empty, and
// non-object entries are skipped. Expired entries stay until the next prune.
AdStore::AdStore(std::string dataDir, std::function<void()> notify)
    : dir(joinPath(dataDir, kFolder)), notify_(std::move(notify)) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  std::string text;
  if (!readFile(joinPath(dir, kIndexFile), text)) return;
  Json j = parseJson(text);
  if (!j.is_object()) return;
  for (auto& [id, entry] : j.items())
    if (entry.is_object()) ads[id] = AdEntry::fromJson(entry);
}

void AdStore::deleteFile(const std::string& name) const {
  // Only names this store makes: an edited index must never reach outside the folder.
  if (!isImageName(name)) return;
  std::error_code ec;
  fs::remove(joinPath(dir, name), ec);
}

// Rewrites the whole index from ads on every call.
void AdStore::save() {
  Json index = Json::object();
  for (auto& [id, e] : ads) index[id] = e.toJson();
  writeFileAtomic(joinPath(dir, kIndexFile), dumpJson(index), kFileMode);
}

// Pictures are deleted only after the index that no longer names them is written, so a crash in
// between leaves an unused file rather than a board without its picture.
void AdStore::prune(int64_t nowMs) {
  std::vector<std::string> gone;
  for (auto it = ads.begin(); it != ads.end();) {
    if (nowMs >= it->second.Until || !isBoard(it->first)) {
      gone.push_back(it->second.File);
      it = ads.erase(it);
    } else {
      ++it;
    }
  }
  if (gone.empty()) return;
  save();
  for (auto& f : gone) deleteFile(f);
}

// Uses the same order as prune: the index is saved before the picture is deleted. Returns false
// when the slot is empty.
bool AdStore::removeLocked(const std::string& slot) {
  auto it = ads.find(slot);
  if (it == ads.end()) return false;
  std::string file = it->second.File;
  ads.erase(it);
  save();
  deleteFile(file);
  return true;
}

void AdStore::handleApi(const http::Request& req, http::Reply& reply) {
  if (req.method == "GET") return get(reply);
  if (req.method == "POST") return post(req, reply);
  if (req.method == "OPTIONS") {
    http::cors(reply);
    reply.status = 204;
    return;
  }
  reply.text(405, "método");
}

// Prunes first, so expired rentals are never listed. "now" lets the client compare "until" against
// the server's clock, and "v" changes with each upload.
void AdStore::get(http::Reply& reply) {
  std::lock_guard lock(mu);
  int64_t now = Clock::unixMs();
  prune(now);
  Json slots = Json::object();
  for (auto& [id, e] : ads)
    slots[id] = Json{{"name", e.Name}, {"caption", e.Caption}, {"until", e.Until},
                     {"img", "/ads/" + e.File + "?v=" + std::to_string(e.V)}};
  http::writeJSON(reply, 200, Json{{"now", now}, {"slots", std::move(slots)}});
}

void AdStore::post(const http::Request& req, http::Reply& reply) {
  RentRequest r;
  // A longer body is cut, which normally leaves unparsable JSON and therefore a 400.
  std::string_view body = std::string_view(req.body).substr(0, kBodyLimit);
  if (!readRentRequest(body, r)) return http::writeJSON(reply, 400, error("Pedido inválido."));
  if (!isBoard(r.slot)) return http::writeJSON(reply, 400, error("Quadro inválido."));

  // The cheap checks run before the lock. Pruning under the lock frees an expired slot before the
  // occupancy check.
  std::lock_guard lock(mu);
  int64_t now = Clock::unixMs();
  prune(now);
  const AdEntry* old = nullptr;
  // An occupied slot accepts only its holder's key. The holder may replace the picture and texts,
  // while Key, Since and Until carry over and days is ignored.
  if (auto it = ads.find(r.slot); it != ads.end()) {
    if (r.key.empty() || !crypto::constantTimeEqual(r.key, it->second.Key)) {
      return http::writeJSON(reply, 409,
                             Json{{"error", "Esse quadro já está alugado por " + it->second.Name + "."},
                                  {"until", it->second.Until}});
    }
    // Points into ads; its fields are copied out before ads[r.slot] is overwritten.
    old = &it->second;
  } else if (std::find(kRentalDays.begin(), kRentalDays.end(), r.days) == kRentalDays.end()) {
    return http::writeJSON(reply, 400, error("Tempo inválido."));
  }

  std::string_view kind, data;
  if (!matchDataAddress(r.image, kind, data)) return http::writeJSON(reply, 400, error("Envie uma imagem JPG ou PNG."));
  std::string image;
  // A malformed base64 payload gets the same 413 as an oversized picture.
  if (!decodeBase64(data, image) || image.size() > kImageLimit)
    return http::writeJSON(reply, 413, error("Imagem muito grande."));

  AdEntry e;
  e.File = r.slot + "-" + randHex(kFileRandomBytes) + (kind == "png" ? ".png" : ".jpg");
  if (!writeFileAtomic(joinPath(dir, e.File), image, kFileMode))
    return http::writeJSON(reply, 500, error("Não consegui salvar a imagem."));
  e.Name = clipTrim(r.name, kNameChars);
  if (e.Name.empty()) e.Name = kDefaultName;
  e.Caption = clipTrim(r.caption, kCaptionChars);
  // The upload time in milliseconds, used as "v" in the image address.
  e.V = now;
  std::string oldFile;
  if (old) {
    oldFile = old->File;
    e.Key = old->Key;
    e.Until = old->Until;
    e.Since = old->Since;
  } else {
    e.Key = randHex(kKeyRandomBytes);
    e.Since = now;
    // For example, days 7 gives until = now + 7·kDayMs.
    e.Until = now + r.days * kDayMs;
  }
  ads[r.slot] = e;
  save();
  if (!oldFile.empty()) deleteFile(oldFile);
  log("[anúncio] " + r.slot + " alugado por " + e.Name);
  // notify_ runs while mu is still held.
  if (notify_) notify_();
  http::writeJSON(reply, 200, Json{{"ok", true}, {"key", e.Key}, {"until", e.Until}});
}

// The name is the last path segment after trailing slashes are dropped, so "/ads/b1-0af3.png/"
// gives "b1-0af3.png". isImageName keeps anything but store-made names away from the disk. The
// content type follows the extension.
void AdStore::serveImage(const http::Request& req, http::Reply& reply) const {
  http::cors(reply);
  std::string_view p = req.path;
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  std::string name(p.substr(p.rfind('/') + 1));
  std::string bytes;
  if (!isImageName(name) || !readFile(joinPath(dir, name), bytes)) return reply.text(404, "404 page not found");
  reply.status = 200;
  bool png = name.size() >= 4 && name.compare(name.size() - 4, 4, ".png") == 0;
  reply.set("Content-Type", png ? "image/png" : "image/jpeg");
  reply.set("Cache-Control", kImageCache);
  reply.body = std::move(bytes);
}

AdStore* adStore() { return storeSlot().get(); }

// Replaces and destroys any earlier store.
AdStore& newAdStore(const std::string& dataDir, std::function<void()> notify) {
  storeSlot() = std::make_unique<AdStore>(dataDir, std::move(notify));
  return *storeSlot();
}

// Both routes look up the store per request and leave the reply untouched while no store exists.
void addRoutes(http::Router& router) {
  http::Route api{"/api/ads", [](const http::Request& req, http::Reply& reply) {
                    if (AdStore* s = adStore()) s->handleApi(req, reply);
                  }};
  api.blocking = true;  // pruning and uploads touch the disk
  router.add(std::move(api));
  http::Route images{"/ads/", [](const http::Request& req, http::Reply& reply) {
                       if (AdStore* s = adStore()) s->serveImage(req, reply);
                     }};
  // Serving reads the picture from disk.
  images.blocking = true;
  router.add(std::move(images));
}

}  // namespace nuvra::ads
