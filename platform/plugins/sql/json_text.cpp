#include "plugins/sql/json_text.h"

#include <cmath>

namespace velmora::sql {

void append_json_integer(std::string& out, std::int64_t value) {
  if (value >= -max_safe_integer && value <= max_safe_integer) return append_decimal(out, value);
  out += '"';
  append_decimal(out, value);
  out += '"';
}

void append_json_real(std::string& out, double value) {
  if (std::isfinite(value)) return append_decimal(out, value);
  // SQLite turns NaN into NULL, so only the infinities get here.
  out += value > 0 ? "\"Infinity\"" : "\"-Infinity\"";
}

}  // namespace velmora::sql
