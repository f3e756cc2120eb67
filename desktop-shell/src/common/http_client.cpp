#include "common/http_client.hpp"

#include <curl/curl.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "common/shutdown.hpp"
#include "common/text.hpp"

namespace vexa::http {

Header::~Header() {
  OPENSSL_cleanse(value.data(), value.capacity());
}

namespace {

struct EasyDeleter {
  void operator()(CURL* h) const noexcept { curl_easy_cleanup(h); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

// The list holds copies of header values (keys, tokens): wipe them before curl frees them.
struct SlistDeleter {
  void operator()(curl_slist* list) const noexcept {
    for (auto* n = list; n != nullptr; n = n->next) {
      if (n->data != nullptr) OPENSSL_cleanse(n->data, std::char_traits<char>::length(n->data));
    }
    curl_slist_free_all(list);
  }
};
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A NUL would silently cut the header short (curl takes C strings), e.g. send half a key.
bool has_line_break_or_nul(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

struct Transfer {
  const Request* request = nullptr;
  CURL* handle = nullptr;
  std::string body;
  bool too_large = false;
  bool sink_stopped = false;
  bool headers_done = false;   // the final header block has arrived and the body is not wanted
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (t->request->body_mode == BodyMode::ignore) return 0;
  if (t->request->sink) {
    if (!t->request->sink(std::string_view(data, n))) {
      t->sink_stopped = true;
      return 0;
    }
    return n;
  }
  const std::size_t limit = t->request->max_body_bytes;
  if (limit != 0 && t->body.size() + n > limit) {
    t->too_large = true;
    return 0;
  }
  t->body.append(data, n);
  return n;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  const BodyMode mode = t->request->body_mode;
  if (mode == BodyMode::read) return n;
  const std::string_view line(data, n);
  if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &status);
    const bool wanted = mode == BodyMode::read_if_success && status >= 200 && status <= 299;
    if (status >= 200 && !wanted) {
      // Final status known: stop here so the body is never read.
      t->headers_done = true;
      return 0;
    }
  }
  return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (shutdown_requested()) return 1;
  return !t->request->keep_going || t->request->keep_going() ? 0 : 1;
}

Failure transport_failure(CURLcode code, const char* errbuf, const Transfer& t, long status) {
  Failure f;
  f.status = status;
  f.text = errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(code));
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: f.kind = FailureKind::timeout; break;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT: f.kind = FailureKind::connect; break;
    case CURLE_ABORTED_BY_CALLBACK: f.kind = FailureKind::aborted; break;
    case CURLE_WRITE_ERROR:
      if (t.too_large) {
        f.kind = FailureKind::too_large;
        f.text = "response body too large";
      } else if (t.sink_stopped) {
        f.kind = FailureKind::aborted;
      } else {
        f.kind = FailureKind::other;
      }
      break;
    default: f.kind = FailureKind::other; break;
  }
  return f;
}

Failure usage_failure(std::string text) { return Failure{.kind = FailureKind::other, .text = std::move(text)}; }

}  // namespace

Outcome perform(const Request& request) {
  global_init();
  EasyHandle easy(curl_easy_init());
  if (!easy) return std::unexpected(usage_failure("curl_easy_init failed"));
  CURL* h = easy.get();

  // Build the header list: the caller's headers in order, then blanks that switch off curl's own
  // defaults (Expect, Accept, and the form Content-Type of a POST).
  curl_slist* raw = nullptr;
  HeaderList headers;
  bool has_accept = false;
  bool has_content_type = false;
  auto append = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(raw, line.c_str());
    if (next == nullptr) return false;
    raw = next;
    headers.release();
    headers.reset(raw);
    return true;
  };
  for (const auto& hd : request.headers) {
    if (hd.name.empty() || has_line_break_or_nul(hd.name) || has_line_break_or_nul(hd.value) ||
        hd.name.find(':') != std::string::npos) {
      return std::unexpected(usage_failure("invalid header"));
    }
    has_accept = has_accept || ascii_iequals(hd.name, "Accept");
    has_content_type = has_content_type || ascii_iequals(hd.name, "Content-Type");
    // "Name;" is curl's way of sending a header with an empty value.
    std::string line = hd.value.empty() ? hd.name + ";" : hd.name + ": " + hd.value;
    const bool ok = append(line);
    OPENSSL_cleanse(line.data(), line.capacity());
    if (!ok) return std::unexpected(usage_failure("out of memory"));
  }
  if (!append("Expect:")) return std::unexpected(usage_failure("out of memory"));
  if (!has_accept && !append("Accept:")) return std::unexpected(usage_failure("out of memory"));
  if (request.body && !has_content_type && !append("Content-Type:")) {
    return std::unexpected(usage_failure("out of memory"));
  }

  Transfer t{.request = &request, .handle = h};
  char errbuf[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // An empty proxy turns off the environment's proxy variables: requests go straight to the host.
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(1, request.timeout.count())));
  if (request.connect_timeout) {
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(std::max<long long>(1, request.connect_timeout->count())));
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  // Also while nothing moves (about once a second then), so an exit ends a call that waits.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);

  if (request.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (request.body) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data());
    if (request.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "POST") {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
  } else {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  const CURLcode code = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);

  const bool stopped_after_headers = code == CURLE_WRITE_ERROR && t.headers_done;
  if (code != CURLE_OK && !stopped_after_headers) {
    return std::unexpected(transport_failure(code, errbuf, t, status));
  }
  if (status >= 400) {
    return std::unexpected(Failure{.kind = FailureKind::status,
                                   .text = "HTTP status " + std::to_string(status),
                                   .status = status,
                                   .body = std::move(t.body)});
  }
  return Response{.status = status, .body = std::move(t.body)};
}

}  // namespace vexa::http
