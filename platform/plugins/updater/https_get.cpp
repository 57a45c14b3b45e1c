/*
 * Downloads one HTTPS resource into memory with libcurl, within a byte cap, timeouts and an
 * HTTPS-only rule that covers redirects too. A Transfer on the stack receives each chunk through
 * curl's write callback. On the first chunk it checks the HTTP status and reports the announced
 * length once, then appends the chunk and passes it on. https_get builds the headers and trust
 * bundle, sets the options and runs the transfer. It then sorts the outcome: too large, failed
 * before any body, bad status, failed midway, or success.
 */
#include "plugins/updater/https_get.h"

#include <curl/curl.h>

#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

namespace velmora {
namespace {

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Reads the whole file as bytes; it fails only when the file cannot be opened.
Result<std::string> read_text_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The system bundle followed by the extra authority: curl takes one bundle,
// and the extra authority must add to the system store, not replace it.
Result<std::string> trust_bundle(const std::string& extra_ca_file) {
  std::string bundle;
  const auto* info = curl_version_info(CURLVERSION_NOW);
  // With no system bundle known to curl, or one that cannot be read, the bundle is just the extra
  // authority.
  if (info->cainfo) {
    if (auto system = read_text_file(info->cainfo)) bundle = std::move(*system) + "\n";
  }
  auto extra = read_text_file(extra_ca_file);
  if (!extra) return fail("the extra certificate authority cannot be read: " + extra_ca_file);
  return bundle + *extra;
}

void global_init() {
  static std::once_flag once;
  // curl_global_init is not thread-safe, so call_once runs it once per process whichever thread
  // downloads first.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Holds options and the handle by reference, so it must not outlive https_get's call to
// curl_easy_perform.
struct Transfer {
  const HttpsOptions& options;
  std::unique_ptr<CURL, EasyDeleter>& handle;
  std::vector<std::uint8_t> body;
  bool started = false;
  bool too_large = false;
  long status = 0;

  // False for a status other than 2xx, whose body is not the resource.
  bool start() {
    // Repeat calls return the first verdict, so on_start fires at most once per transfer.
    if (started) return status >= 200 && status <= 299;
    started = true;
    curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) return false;
    if (!options.on_start) return true;
    // curl reports -1 when the server sent no length, which becomes nullopt.
    curl_off_t length = -1;
    curl_easy_getinfo(handle.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    options.on_start(length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length)) : std::nullopt);
    return true;
  }

  static std::size_t write(char* data, std::size_t size, std::size_t count, void* user) {
    auto& self = *static_cast<Transfer*>(user);
    std::size_t length = size * count;
    // Checked before appending: with max_bytes 100 and 90 bytes held, a 20-byte chunk gives 110,
    // so nothing is kept and curl ends with a write error.
    if (self.body.size() + length > self.options.max_bytes) {
      self.too_large = true;
      return 0;  // aborts the transfer
    }
    // A non-2xx body is neither kept nor passed on; started stays true so the status can be
    // reported.
    if (!self.start()) return 0;
    auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
    self.body.insert(self.body.end(), bytes, bytes + length);
    if (self.options.on_chunk) self.options.on_chunk({bytes, length});
    return length;
  }
};

}  // namespace

Result<std::vector<std::uint8_t>> https_get(const std::string& url, const HttpsOptions& options) {
  global_init();
  std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
  if (!handle) return fail("the HTTP client could not be created");
  CURL* h = handle.get();
  Transfer transfer{options, handle, {}};
  char error[CURL_ERROR_SIZE] = {};

  std::unique_ptr<curl_slist, ListDeleter> headers;
  for (const auto& [name, value] : options.headers) {
    // The append may return a new head that still links the old nodes. So ownership moves to it
    // without freeing them, and on failure headers still owns the old list.
    auto* next = curl_slist_append(headers.get(), (name + ": " + value).c_str());
    if (!next) return fail("out of memory for request headers");
    (void)headers.release();
    headers.reset(next);
  }
  std::string bundle;
  if (!options.extra_ca_file.empty()) {
    auto made = trust_bundle(options.extra_ca_file);
    if (!made) return std::unexpected(made.error());
    bundle = std::move(*made);
  }

  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  // Keeps curl from using signals for timeouts, which is needed when transfers run on threads
  // other than the main one.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options.total_timeout.count()));
  // A transfer that stalls for half a minute is over, whatever the total allows.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 30L);
  // Refuses early when the server announces a larger length; the write callback catches bodies
  // that announce none.
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_bytes));
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(h, CURLOPT_USERAGENT, "Velmora-Updater");
  if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  if (!bundle.empty()) {
    // With NOCOPY, curl reads bundle in place, so it must live until curl_easy_perform returns, as
    // this local does.
    curl_blob blob{bundle.data(), bundle.size(), CURL_BLOB_NOCOPY};
    curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
  }
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Transfer::write);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);

  CURLcode code = curl_easy_perform(h);
  // Checked first because the callback's abort shows up only as a write error in code.
  if (transfer.too_large || code == CURLE_FILESIZE_EXCEEDED)
    return fail("the response from " + url + " is larger than " + std::to_string(options.max_bytes) + " bytes");
  if (code != CURLE_OK && !transfer.started)
    return fail("the request to " + url + " failed: " + (error[0] ? std::string(error) : curl_easy_strerror(code)));
  // An empty body still starts the transfer.
  if (!transfer.start())
    return fail("the request to " + url + " failed with HTTP status " + std::to_string(transfer.status));
  // The status is 2xx by here, so an error left means the body broke off midway, for example on a
  // timeout.
  if (code != CURLE_OK)
    return fail("the request to " + url + " failed: " + (error[0] ? std::string(error) : curl_easy_strerror(code)));
  return std::move(transfer.body);
}

}  // namespace velmora
