#include "core/json.h"

#include <string>

namespace velmora {
namespace {

// nlohmann's own value builder, stopped at the first container that would
// go past the limit: the parser itself keeps no recursion, so nothing deeper
// than the limit is ever built.
class DepthLimitedBuilder : public nlohmann::detail::json_sax_dom_parser<Json> {
  using Base = nlohmann::detail::json_sax_dom_parser<Json>;

 public:
  explicit DepthLimitedBuilder(Json& root) : Base(root, false) {}

  bool start_object(std::size_t size) { return enter() && Base::start_object(size); }
  bool start_array(std::size_t size) { return enter() && Base::start_array(size); }
  bool end_object() { return leave() && Base::end_object(); }
  bool end_array() { return leave() && Base::end_array(); }

  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& e) {
    // "[json.exception.parse_error.101] parse error at …": the bracketed id
    // means nothing to whoever reads the message.
    std::string_view text = e.what();
    if (auto close = text.find("] "); text.starts_with('[') && close != std::string_view::npos)
      text.remove_prefix(close + 2);
    error = text;
    return false;
  }

  std::string error;

 private:
  bool enter() {
    if (++depth_ <= max_json_depth) return true;
    error = "nested deeper than " + std::to_string(max_json_depth) + " levels";
    return false;
  }
  bool leave() {
    --depth_;
    return true;
  }
  std::size_t depth_ = 0;
};

}  // namespace

Result<Json> parse_json(std::string_view text) {
  Json value;
  DepthLimitedBuilder builder(value);
  if (!Json::sax_parse(text, &builder) || !builder.error.empty())
    return fail(builder.error.empty() ? "invalid JSON" : builder.error);
  return value;
}

}  // namespace velmora
