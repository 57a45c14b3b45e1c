// The bridge's transport: a POST on our own scheme. The engine fills in the
// request's Origin and tells us which web view sent it, so neither can be
// forged by the page.
#include "gtk/scheme.h"

#include <libsoup/soup.h>

#include <algorithm>
#include <charconv>

#include "core/ascii.h"
#include "core/asset_pages.h"
#include "gtk/app.h"
#include "gtk/gobject_ptr.h"
#include "gtk/web_window.h"

namespace velmora {
namespace {

// The engine reads an answer where it lies and lets go of it once sent.
template <class Holder>
GBytes* hand_over(std::unique_ptr<Holder> owner, const void* data, std::size_t size) {
  return g_bytes_new_with_free_func(data, size, [](gpointer p) { delete static_cast<Holder*>(p); }, owner.release());
}

GBytes* hand_over(std::string text) {
  auto owner = std::make_unique<std::string>(std::move(text));
  const auto& held = *owner;
  return hand_over(std::move(owner), held.data(), held.size());
}

GBytes* answer_bytes(Response& r) {
  if (!r.bytes) return hand_over(std::move(r.body));
  auto owner = std::make_unique<std::shared_ptr<const std::vector<std::uint8_t>>>(std::move(r.bytes));
  const auto& held = **owner;
  return hand_over(std::move(owner), held.data(), held.size());
}

// An answer still being written, as the engine reads it: a read finds the
// bytes already there at once, or waits for the writer without holding up
// the main loop.
struct BodyInputStream {
  GInputStream parent;
  std::shared_ptr<BodyStream>* body;
};
struct BodyInputStreamClass {
  GInputStreamClass parent_class;
};
G_DEFINE_TYPE(BodyInputStream, body_input_stream, G_TYPE_INPUT_STREAM)

BodyStream& body_of(GInputStream* stream) { return **reinterpret_cast<BodyInputStream*>(stream)->body; }

gssize read_body_waiting(GInputStream* stream, void* buffer, gsize count, GCancellable*, GError**) {
  return static_cast<gssize>(body_of(stream).read_waiting(static_cast<char*>(buffer), count));
}

void read_body_async(GInputStream* stream, void* buffer, gsize count, int, GCancellable* cancellable,
                     GAsyncReadyCallback callback, gpointer data) {
  GTask* task = g_task_new(stream, cancellable, callback, data);
  // The task's callback runs on the main loop whichever thread returns it.
  auto ready = [task](std::size_t n) {
    g_task_return_int(task, static_cast<gssize>(n));
    g_object_unref(task);
  };
  if (auto n = body_of(stream).read(static_cast<char*>(buffer), count, ready)) ready(*n);
}

gssize read_body_finish(GInputStream*, GAsyncResult* result, GError** error) {
  return g_task_propagate_int(G_TASK(result), error);
}

void body_input_stream_init(BodyInputStream* self) { self->body = new std::shared_ptr<BodyStream>(); }

void body_input_stream_class_init(BodyInputStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = [](GObject* object) {
    delete reinterpret_cast<BodyInputStream*>(object)->body;
    G_OBJECT_CLASS(body_input_stream_parent_class)->finalize(object);
  };
  auto* input = G_INPUT_STREAM_CLASS(klass);
  input->read_fn = read_body_waiting;
  input->read_async = read_body_async;
  input->read_finish = read_body_finish;
}

GInputStream* body_input_stream_new(std::shared_ptr<BodyStream> body) {
  auto* stream = static_cast<BodyInputStream*>(g_object_new(body_input_stream_get_type(), nullptr));
  *stream->body = std::move(body);
  return G_INPUT_STREAM(stream);
}

// A stream over bytes, and their count.
std::pair<GInputStream*, gint64> from_bytes(GBytes* bytes) {
  const auto size = static_cast<gint64>(g_bytes_get_size(bytes));
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  return {stream, size};
}

// The answer's stream, and its size when known.
std::pair<GInputStream*, gint64> answer_stream(Response& r) {
  if (r.stream) return {body_input_stream_new(std::move(r.stream)), -1};
  return from_bytes(answer_bytes(r));
}

// `size` is -1 when not known yet.
void finish(WebKitURISchemeRequest* request, unsigned status, std::string_view content_type, GInputStream* body,
            gint64 size, const std::vector<std::pair<std::string, std::string>>& headers) {
  auto stream = adopt(body);
  auto response = adopt(webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_status(response.get(), status, nullptr);
  if (!content_type.empty()) webkit_uri_scheme_response_set_content_type(response.get(), std::string(content_type).c_str());
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The page reads the type from the headers to tell raw bytes from JSON;
  // setting our own headers replaces the ones the response would carry.
  if (!content_type.empty()) soup_message_headers_replace(h, "Content-Type", std::string(content_type).c_str());
  for (const auto& [name, value] : headers) soup_message_headers_append(h, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), h);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

std::vector<std::pair<std::string, std::string>> cors_headers(const std::string& origin) {
  return {{"Access-Control-Allow-Origin", origin.empty() ? "*" : origin},
          {"Vary", "Origin"},
          {"Cache-Control", "no-store"}};
}

NameMap<std::string> request_headers(WebKitURISchemeRequest* request) {
  NameMap<std::string> out;
  SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request);
  if (h == nullptr) return out;
  soup_message_headers_foreach(
      h,
      [](const char* name, const char* value, gpointer data) {
        std::string n = to_ascii_lower(name);
        auto& map = *static_cast<NameMap<std::string>*>(data);
        if (!map.contains(n)) map.emplace(std::move(n), value);
      },
      &out);
  return out;
}

// Reads the body; stops one byte past the limit so oversize is detected
// without reading everything. Room is left after the bytes, so that JSON
// arguments can be parsed where they lie.
std::vector<std::uint8_t> request_body(WebKitURISchemeRequest* request, const NameMap<std::string>& headers) {
  std::vector<std::uint8_t> body;
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (stream == nullptr) return body;
  auto owned = adopt(stream);
  std::size_t expected = 0;
  if (auto length = headers.find("content-length"); length != headers.end())
    std::from_chars(length->second.data(), length->second.data() + length->second.size(), expected);
  body.reserve(std::min(expected, max_request_body + 1) + json_padding);
  std::uint8_t chunk[65536];
  while (body.size() <= max_request_body) {
    gssize n = g_input_stream_read(stream, chunk, sizeof chunk, nullptr, nullptr);
    if (n <= 0) break;
    if (body.capacity() < body.size() + n + json_padding) body.reserve(2 * (body.size() + n) + json_padding);
    body.insert(body.end(), chunk, chunk + n);
  }
  return body;
}

void on_bridge_request(WebKitURISchemeRequest* request, gpointer data) {
  auto& app = *static_cast<App*>(data);
  RawRequest raw;
  raw.method = webkit_uri_scheme_request_get_http_method(request) ? webkit_uri_scheme_request_get_http_method(request) : "";
  raw.uri = webkit_uri_scheme_request_get_uri(request);
  raw.headers = request_headers(request);
  std::string origin = raw.headers.contains("origin") ? raw.headers.at("origin") : "";

  if (raw.method == "OPTIONS") {
    // CORS preflight: the real request is checked on its own.
    auto headers = cors_headers(origin);
    auto requested = raw.headers.find("access-control-request-headers");
    headers.emplace_back("Access-Control-Allow-Methods", "POST");
    headers.emplace_back("Access-Control-Allow-Headers", requested == raw.headers.end() ? "" : requested->second);
    headers.emplace_back("Access-Control-Max-Age", "600");
    auto [stream, size] = from_bytes(hand_over(std::string()));
    return finish(request, 204, "", stream, size, headers);
  }

  WebKitWebView* webview = webkit_uri_scheme_request_get_web_view(request);
  for (auto& w : app.windows())
    if (auto* gtk = gtk_side(w.get()); gtk && webview != nullptr && gtk->webview() == webview)
      raw.window_label = raw.webview_label = w->label();
  raw.body = request_body(request, raw.headers);

  auto held = take_ref(request);
  Reply reply([&app, held = std::shared_ptr<WebKitURISchemeRequest>(held.release(), g_object_unref),
               origin](Response r) {
    auto answer = [held, origin, r = std::move(r)]() mutable {
      auto [stream, size] = answer_stream(r);
      finish(held.get(), r.ok ? 200 : 400, r.content_type, stream, size, cors_headers(origin));
    };
    // A command answered on the main thread is sent at once, as a plain
    // scheme handler would; a trip through the main loop costs the page a
    // wake-up for every call.
    if (g_main_context_is_owner(g_main_context_default())) return answer();
    app.post_main(std::move(answer));
  });
  app.bridge().handle(std::move(raw), std::move(reply));
}

void on_page_request(WebKitURISchemeRequest* request, gpointer data) {
  auto& app = *static_cast<App*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  // A fresh nonce for every response, for what the shell adds to the page.
  auto page = serve_asset(app.context().assets, app.context().config.security, path ? path : "", make_launch_key());
  if (!page) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "asset not found: %s", path ? path : "");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto [stream, size] = from_bytes(hand_over(std::string(page->body.begin(), page->body.end())));
  finish(request, 200, page->content_type, stream, size, page->headers);
}

}  // namespace

void register_schemes(App& app, WebKitWebContext* context) {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  std::string bridge(bridge_scheme), page(page_scheme);
  webkit_web_context_register_uri_scheme(context, bridge.c_str(), on_bridge_request, &app, nullptr);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, bridge.c_str());
  webkit_security_manager_register_uri_scheme_as_secure(security, bridge.c_str());
  webkit_web_context_register_uri_scheme(context, page.c_str(), on_page_request, &app, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(security, page.c_str());
}

}  // namespace velmora
