/*
 * Decodes the bytes from the front, one field at a time. Each field reads a flag or length byte
 * and then the bytes it covers, and whatever remains becomes the body. Short input therefore
 * yields empty fields rather than failing.
 */
#pragma once
// Turns arbitrary bytes into one bridge request: the fields a page controls
// (command key, headers, body) and the ones the engine sets (origin, window).
#include <cstdint>
#include <string>

#include "bridge/request.h"

namespace velmora::fuzzing {

inline RawRequest request_from_bytes(const std::uint8_t* data, std::size_t size) {
  std::size_t pos = 0;
  // Reads one byte as a length in 0..max and clips it to the bytes left. For example, byte 200
  // with max 8 gives 200 % 9 = 2. Past the end it yields an empty string.
  auto take = [&](std::size_t max) {
    std::size_t n = pos < size ? data[pos++] % (max + 1) : 0;
    n = std::min(n, size - std::min(pos, size));
    std::string s(reinterpret_cast<const char*>(data) + pos, n);
    pos += n;
    return s;
  };
  auto flag = [&] { return pos < size ? (data[pos++] & 1) : 0; };

  RawRequest r;
  // A set low bit picks the fixed, valid value, so mutations stay near requests the bridge
  // accepts.
  r.method = flag() ? "POST" : take(8);
  r.uri = flag() ? "velmora-ipc://localhost/" + take(64) : take(64);
  if (flag()) r.headers["velmora-invoke-key"] = flag() ? "launch-key" : take(16);
  if (flag()) r.headers["velmora-callback"] = take(8);
  if (flag()) r.headers["velmora-error"] = take(8);
  if (flag()) r.headers["velmora-channel"] = take(8);
  if (flag()) r.headers["origin"] = flag() ? "http://127.0.0.1:47811" : take(40);
  if (flag()) r.headers["referer"] = take(40);
  if (flag()) r.headers["content-type"] = flag() ? "application/json" : take(30);
  if (flag()) r.headers[take(12)] = take(12);
  r.window_label = r.webview_label = flag() ? "main" : take(8);
  std::string body = pos < size ? std::string(reinterpret_cast<const char*>(data) + pos, size - pos) : "";
  r.body.assign(body.begin(), body.end());
  return r;
}

}  // namespace velmora::fuzzing
