#include "repo_downloads/http_stream.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "common/text.hpp"
#include "repo_downloads/code_hosting.hpp"

namespace vexa::repo {
namespace {

struct CurlDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;
using CurlList = std::unique_ptr<curl_slist, CurlDeleter>;

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

struct Transfer {
  CURL* handle;
  HttpBodySink& sink;
  std::optional<std::string> content_length;  // raw value of the current reply
  bool has_location = false;
  bool head_done = false;
  long failed_status = 0;
  std::optional<std::string> sink_error;

  // Returns false to end the transfer.
  bool finish_head() {
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 400) {
      failed_status = status;
      return false;
    }
    head_done = true;
    HttpHead head;
    if (content_length) head.content_length = parse_content_length(*content_length);
    if (auto r = sink.on_head(head); !r) {
      sink_error = r.error();
      return false;
    }
    return true;
  }

  bool on_header_line(std::string_view line) {
    if (line.starts_with("HTTP/")) {
      content_length.reset();
      has_location = false;
      return true;
    }
    if (trim(line).empty()) {
      long status = 0;
      curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
      if (status < 200) return true;                                 // interim reply
      if (status >= 300 && status < 400 && has_location) return true;  // followed
      return finish_head();
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return true;
    auto name = line.substr(0, colon);
    if (ascii_iequals(name, "content-length")) content_length = std::string(trim(line.substr(colon + 1)));
    if (ascii_iequals(name, "location")) has_location = true;
    return true;
  }

  static std::size_t header_cb(char* data, std::size_t size, std::size_t n, void* self) {
    auto* t = static_cast<Transfer*>(self);
    return t->on_header_line({data, size * n}) ? size * n : 0;
  }

  static std::size_t write_cb(char* data, std::size_t size, std::size_t n, void* self) {
    auto* t = static_cast<Transfer*>(self);
    if (!t->head_done && !t->finish_head()) return 0;
    auto r = t->sink.on_chunk({reinterpret_cast<const std::byte*>(data), size * n});
    if (!r) {
      t->sink_error = r.error();
      return 0;
    }
    return size * n;
  }
};

void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

std::optional<std::uint64_t> parse_content_length(std::string_view value) {
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

std::expected<void, HttpFailure> http_get_stream(const HttpGet& request, HttpBodySink& sink) {
  global_init_once();
  CurlHandle handle(curl_easy_init());
  if (!handle) return std::unexpected(HttpFailure{.text = "curl_easy_init failed"});
  CURL* h = handle.get();

  CurlList headers;
  for (const auto& line : request.headers) {
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (!next) return std::unexpected(HttpFailure{.text = "out of memory"});
    (void)headers.release();
    headers.reset(next);
  }

  Transfer t{.handle = h, .sink = sink};
  char error_text[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, static_cast<long>(kReadChunk));
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Transfer::header_cb);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Transfer::write_cb);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);

  CURLcode rc = curl_easy_perform(h);
  if (t.sink_error) return std::unexpected(HttpFailure{.kind = HttpFailure::Kind::sink, .text = *t.sink_error});
  if (t.failed_status) {
    return std::unexpected(HttpFailure{.kind = HttpFailure::Kind::status, .status = t.failed_status});
  }
  if (rc != CURLE_OK) {
    std::string text = error_text[0] ? error_text : curl_easy_strerror(rc);
    auto kind = t.head_done ? HttpFailure::Kind::body_read : HttpFailure::Kind::no_reply;
    return std::unexpected(HttpFailure{.kind = kind, .text = std::move(text)});
  }
  // A reply without a body, or a redirect curl did not follow.
  if (!t.head_done && !t.finish_head()) {
    if (t.sink_error) return std::unexpected(HttpFailure{.kind = HttpFailure::Kind::sink, .text = *t.sink_error});
    return std::unexpected(HttpFailure{.kind = HttpFailure::Kind::status, .status = t.failed_status});
  }
  return {};
}

}  // namespace vexa::repo
