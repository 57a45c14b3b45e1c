// The bare arm of the bridge benchmark: a GtkWindow with one WebKitWebView
// and the bridge's scheme registered the same way (CORS-enabled, secure),
// answered right in the scheme handler, as little as the engine allows:
//   POST /echo    the request body back, with its content type
//   POST /source/NAME  the bytes of the file NAME in FOLDER, typed as the
//                      request's Accept header asks (else octet-stream)
//   POST /noop    "1.0.0", whatever the body
// usage: bare_bridge URL FOLDER
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <string>

#include "bare_window.h"

namespace {

// Set from the second command-line argument in main before any request can arrive; the /source/
// route joins it with the rest of the request path.
std::string source_folder;

// Takes over the caller's reference to `body` and drops it once the response holds its own stream.
// The Origin header is reflected when present and non-empty, otherwise "*" is sent; Vary: Origin
// marks that the reply depends on it, and no-store keeps a repeated call from being answered from
// a cache.
void finish(WebKitURISchemeRequest* request, unsigned status, const char* type, GBytes* body, const char* origin) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, g_bytes_get_size(body));
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (type) soup_message_headers_replace(h, "Content-Type", type);
  soup_message_headers_append(h, "Access-Control-Allow-Origin", origin && *origin ? origin : "*");
  soup_message_headers_append(h, "Vary", "Origin");
  soup_message_headers_append(h, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, h);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(body);
}

// Drains the body synchronously in 64 KiB chunks; a read returning 0 (end) or -1 (error) stops the
// loop, and a request without a body still yields an empty GBytes rather than null.
GBytes* read_body(WebKitURISchemeRequest* request) {
  GByteArray* body = g_byte_array_new();
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (stream) {
    guint8 chunk[65536];
    gssize n;
    while ((n = g_input_stream_read(stream, chunk, sizeof chunk, nullptr, nullptr)) > 0) g_byte_array_append(body, chunk, n);
    g_object_unref(stream);
  }
  return g_byte_array_free_to_bytes(body);
}

void on_request(WebKitURISchemeRequest* request, gpointer) {
  SoupMessageHeaders* in = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin = in ? soup_message_headers_get_one(in, "Origin") : nullptr;
  std::string method = webkit_uri_scheme_request_get_http_method(request);
  // Preflight: answered with 204 and no body, allowing only POST, echoing whatever headers the
  // page asked for (empty when it asked for none), and letting the engine cache the answer for 600
  // seconds.
  if (method == "OPTIONS") {
    GInputStream* stream = g_memory_input_stream_new();
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, 0);
    webkit_uri_scheme_response_set_status(response, 204, nullptr);
    SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    const char* wanted = in ? soup_message_headers_get_one(in, "Access-Control-Request-Headers") : nullptr;
    soup_message_headers_append(h, "Access-Control-Allow-Origin", origin && *origin ? origin : "*");
    soup_message_headers_append(h, "Access-Control-Allow-Methods", "POST");
    soup_message_headers_append(h, "Access-Control-Allow-Headers", wanted ? wanted : "");
    soup_message_headers_append(h, "Access-Control-Max-Age", "600");
    webkit_uri_scheme_response_set_http_headers(response, h);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    return;
  }
  std::string path = webkit_uri_scheme_request_get_path(request);
  // Read for every route; only /echo hands it on to finish, and the other routes release it below.
  GBytes* body = read_body(request);
  if (path == "/echo") {
    const char* type = in ? soup_message_headers_get_one(in, "Content-Type") : nullptr;
    return finish(request, 200, type ? type : "application/json", body, origin);
  }
  g_bytes_unref(body);
  if (path.starts_with("/source/")) {
    gchar* contents = nullptr;
    gsize size = 0;
    // "/source/" is eight characters, so substr(7) keeps its trailing slash: for /source/a.txt the
    // file opened is FOLDER + "/a.txt".
    g_file_get_contents((source_folder + path.substr(7)).c_str(), &contents, &size, nullptr);
    const char* accept = in ? soup_message_headers_get_one(in, "Accept") : nullptr;
    return finish(request, 200, accept ? accept : "application/octet-stream", g_bytes_new_take(contents, size), origin);
  }
  // Every other path, /noop included, gets the 7-byte JSON string "1.0.0", quotes included, from
  // static memory.
  finish(request, 200, "application/json", g_bytes_new_static("\"1.0.0\"", 7), origin);
}

}  // namespace

int main(int argc, char** argv) {
  // gtk_init runs before the argument check because it removes GTK's own options from argc and
  // argv.
  gtk_init(&argc, &argv);
  if (argc < 3) return 2;
  source_folder = argv[2];
  WebKitWebContext* context = webkit_web_context_get_default();
  // Registered and marked CORS-enabled and secure on the default context before show_bare_page
  // creates the view, so the page's first request already reaches on_request.
  webkit_web_context_register_uri_scheme(context, "velmora-ipc", on_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "velmora-ipc");
  webkit_security_manager_register_uri_scheme_as_secure(security, "velmora-ipc");
  return show_bare_page(argv[1]);
}
