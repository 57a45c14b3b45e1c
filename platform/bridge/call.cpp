#include "bridge/call.h"

namespace velmora {
namespace {

// Whether `value` holds more than `budget` bytes of text and nodes; stops
// as soon as it knows, so a small value costs a few steps.
bool larger_than(const Json& value, std::size_t& budget) {
  std::size_t cost = 8 + (value.is_string() ? value.get_ref<const std::string&>().size() : 0);
  if (cost > budget) return true;
  budget -= cost;
  if (value.is_object()) {
    for (const auto& [key, item] : value.get_ref<const Json::object_t&>()) {
      if (key.size() > budget) return true;
      budget -= key.size();
      if (larger_than(item, budget)) return true;
    }
  } else if (value.is_array()) {
    for (const auto& item : value)
      if (larger_than(item, budget)) return true;
  }
  return false;
}

// Encoding this much takes well under a millisecond.
constexpr std::size_t inline_encode_limit = 64 * 1024;

}  // namespace

void Reply::resolve(Json value) {
  std::size_t budget = inline_encode_limit;
  if (state_ && state_->encoder && !state_->done.load() && larger_than(value, budget)) {
    auto& encoder = *state_->encoder;
    auto job = std::make_shared<std::pair<Reply, Json>>(std::move(*this), std::move(value));
    return encoder.post_worker([job] { job->first.resolve_json_text(encode_json(job->second)); });
  }
  send({true, encode_json(value), "application/json"});
}

}  // namespace velmora
