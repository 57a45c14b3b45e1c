// Random and mutated requests through the decoder and dispatcher: each one
// settles exactly once, and a valid call still works afterwards. The CI runs
// this under AddressSanitizer as well.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string_view>

#include "bridge_input.h"
#include "../unit/bridge_fixture.h"

namespace velmora {
namespace {

using testing_support::BridgeFixture;

TEST(BridgeRandom, EveryRequestSettlesOnce) {
  BridgeFixture f;
  std::mt19937 rng(20261217);
  std::string valid = "\x01\x01\x40plugin%3Aapp%7Cversion";
  for (int i = 0; i < 20000; ++i) {
    std::vector<std::uint8_t> bytes(rng() % 300);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
    if (i % 2) {  // mutate a nearly valid request instead of pure noise
      bytes.assign(valid.begin(), valid.end());
      for (int k = 0; k < 30; ++k) bytes.push_back(k % 2 ? 1 : static_cast<std::uint8_t>(rng()));
      bytes[rng() % bytes.size()] = static_cast<std::uint8_t>(rng());
    }
    int settled = 0;
    f.bridge.handle(fuzzing::request_from_bytes(bytes.data(), bytes.size()), Reply([&](Response) { ++settled; }));
    ASSERT_EQ(settled, 1) << "input #" << i;
  }
  auto ok = f.send(BridgeFixture::request("plugin%3Aapp%7Cversion"));
  EXPECT_TRUE(ok.ok) << ok.body;
}

// Arguments nested up to far past the limit, sometimes cut short or broken,
// for a command that writes its arguments back out: whatever the depth,
// each call settles once and nothing recurses without bound.
TEST(BridgeRandom, DeepNestingSettlesOnce) {
  BridgeFixture f;
  std::mt19937 rng(20261218);
  const std::pair<std::string_view, std::string_view> levels_of[] = {
      {"[", "]"}, {"{\"k\":", "}"}, {"[1,", "]"}, {"{\"\":[{\"a\":", "}]}"}};
  for (int i = 0; i < 400; ++i) {
    // Every fourth case stays near the limit, with one level per step.
    bool near_limit = i % 4 == 0;
    std::size_t steps = near_limit ? max_json_depth - 8 + rng() % 16 : rng() % 100000;
    std::string body = "{\"v\":", closing;
    for (std::size_t d = 0; d < steps; ++d) {
      auto [open, close] = levels_of[rng() % (near_limit ? 2 : std::size(levels_of))];
      body += open;
      closing.append(close.rbegin(), close.rend());
    }
    std::reverse(closing.begin(), closing.end());
    body += "0" + closing + "}";
    switch (rng() % 4) {
      case 0: body.resize(rng() % body.size()); break;                      // cut short
      case 1: body[rng() % body.size()] = static_cast<char>(rng()); break;  // one byte wrong
      default: break;                                                       // well formed
    }
    int settled = 0;
    f.bridge.handle(BridgeFixture::request("plugin%3Aapp%7Cecho", body), Reply([&](Response) { ++settled; }));
    ASSERT_EQ(settled, 1) << "input #" << i << ", " << steps << " steps deep";
  }
  auto ok = f.send(BridgeFixture::request("plugin%3Aapp%7Cversion"));
  EXPECT_TRUE(ok.ok) << ok.body;
}

}  // namespace
}  // namespace velmora
