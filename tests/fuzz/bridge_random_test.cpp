// Random and mutated requests through the decoder and dispatcher: each one
// settles exactly once, and a valid call still works afterwards. The CI runs
// this under AddressSanitizer as well.
#include <gtest/gtest.h>

#include <random>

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

}  // namespace
}  // namespace velmora
