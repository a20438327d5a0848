// libFuzzer target: the client frame reader. The same bytes fed whole and in pieces (cut where
// the input's first bytes say) must give the same events, and held bytes stay bounded.
// Build (clang): cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Release
//   -DNUVRA_FUZZ=ON -DNUVRA_TESTS=OFF -DNUVRA_SANITIZE=address,fuzzer-no-link
// (clang 14 cannot compile the coroutine files with address, undefined and fuzzer-no-link
// together; the target file itself still gets UBSan). Run: build-fuzz/NAME -max_total_time=180
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "realtime/ws_frame.hpp"

using nuvra::ws::FrameReader;

namespace {

std::vector<std::pair<int, std::string>> run(std::string_view input, const std::vector<size_t>& cuts) {
  FrameReader r;
  std::vector<std::pair<int, std::string>> events;
  size_t at = 0;
  auto drain = [&] {
    for (auto ev = r.next(); ev.kind != FrameReader::Kind::none; ev = r.next()) {
      events.emplace_back(static_cast<int>(ev.kind), std::move(ev.data));
      if (r.held() > 2 * nuvra::ws::kMaxMessage + nuvra::ws::kMaxHeader + 64 * 1024) std::abort();
    }
  };
  for (size_t cut : cuts) {
    size_t n = std::min(cut, input.size() - at);
    r.feed(input.substr(at, n));
    at += n;
    drain();
  }
  r.feed(input.substr(at));
  drain();
  return events;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  size_t ncuts = data[0] % 8;
  if (size < 1 + ncuts) return 0;
  std::vector<size_t> cuts;
  for (size_t i = 0; i < ncuts; ++i) cuts.push_back(data[1 + i]);
  std::string_view input(reinterpret_cast<const char*>(data) + 1 + ncuts, size - 1 - ncuts);
  auto whole = run(input, {});
  auto pieces = run(input, cuts);
  if (whole != pieces) std::abort();
  for (auto& [kind, text] : whole)
    if (kind == static_cast<int>(FrameReader::Kind::message) && text.size() > nuvra::ws::kMaxMessage) std::abort();
  return 0;
}
