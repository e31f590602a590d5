// HTTPS client for the outside services (libcurl). Only https is spoken, certificates are always
// checked (the system trust store plus an optional extra CA), each client
// has one time-out for a whole exchange, and redirects are followed only inside the origin the
// request went to, so a token header never travels to another host. The extra CA comes from the
// configuration (TESMERA_CA_FILE) through the options.
//
// Failure texts of the transport never hold the address's path or query, a header or a body:
// they are safe to show and to log.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tesmera::platform {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct NoBody {};
struct RawBody {
  std::string bytes;
  // nullopt: the request carries no Content-Type at all.
  std::optional<std::string> content_type = "application/octet-stream";
};
struct JsonBody {
  std::string text; // sent as application/json
};
struct FormBody {
  std::vector<std::pair<std::string, std::string>> fields; // application/x-www-form-urlencoded
};
// One part of a multipart/form-data body; a file part has a file name.
struct MultipartPart {
  std::string name;
  std::string data;
  std::optional<std::string> file_name;
  std::optional<std::string> content_type;
};
struct MultipartBody {
  std::vector<MultipartPart> parts; // sent in this order
};
using HttpBody = std::variant<NoBody, RawBody, JsonBody, FormBody, MultipartBody>;

// The largest answer body a request takes unless it says otherwise: JSON answers and error pages
// fit many times over.
inline constexpr std::uint64_t kDefaultMaxBodyBytes = 4 * 1024 * 1024;
// What an answer that is not a success keeps of its body, whatever the request's cap: enough for
// any message, while a package download's 512 MiB cap must not let an error page fill memory.
inline constexpr std::uint64_t kMaxErrorBodyBytes = 64 * 1024;

// How a failure for a successful answer over the request's cap begins (the cap follows).
inline constexpr std::string_view kAnswerTooLargeText = "the answer is larger than ";

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HttpHeaders headers;
  HttpBody body;
  // A 2xx answer with a larger body fails with "the answer is larger than ..." (before its body
  // when it announces its length, else as soon as it passes); any other answer keeps the
  // beginning of its body up to this size or kMaxErrorBodyBytes, whichever is smaller, and the
  // rest is not read.
  std::uint64_t max_body_bytes = kDefaultMaxBodyBytes;
};

struct HttpResponse {
  int status = 0;
  HttpHeaders headers; // of the last exchange, names as the server sent them
  std::string body;

  // The first header of that name (ASCII case-insensitive).
  std::optional<std::string> header(std::string_view name) const;
};

enum class RedirectPolicy {
  None,       // a 3xx is the answer
  SameOrigin, // follow up to kMaxRedirects hops that keep scheme, host and port
};
inline constexpr int kMaxRedirects = 10;

struct HttpClientOptions {
  std::chrono::milliseconds timeout{30'000}; // the whole exchange, redirects included
  RedirectPolicy redirects = RedirectPolicy::SameOrigin;
  std::string extra_ca_file; // PEM file trusted besides the system store; empty: none
};

class HttpClient {
public:
  // Fails with a text when the transport cannot be set up (e.g. an unreadable CA file).
  static std::expected<HttpClient, std::string> create(HttpClientOptions options);

  // The answer of the server, whatever its status; a failure text when no answer came
  // (refused, time-out, certificate, not an https address, too many redirects).
  std::expected<HttpResponse, std::string> send(const HttpRequest& request) const;

  // As send, but a 2xx answer's body is handed to `sink` piece by piece instead of being kept
  // (the returned response's body stays empty), within the same cap; other answers keep their
  // body as send does.
  // `sink` gets the final response's status and headers with each piece; returning false
  // stops the transfer, which then fails with "the transfer was stopped".
  using BodySink = std::function<bool(const HttpResponse& head, std::string_view piece)>;
  std::expected<HttpResponse, std::string> send_streamed(const HttpRequest& request,
                                                         const BodySink& sink) const;

private:
  std::expected<HttpResponse, std::string> perform(const HttpRequest& request,
                                                   const BodySink* sink) const;
  explicit HttpClient(HttpClientOptions options) : options_(std::move(options)) {}
  HttpClientOptions options_;
};

// "404 Not Found", "599 <unknown status code>": the number and its standard reason phrase.
std::string format_http_status(int status);

// True for an https origin without path, query, fragment, user info or trailing slash, as the
// base addresses of the outside services must be ("https://host" or "https://host:port").
bool is_https_origin(std::string_view address);

// Scheme, host and port of an absolute https address (port made explicit); nullopt when the
// address cannot be read or is not https.
std::optional<std::string> https_origin_of(std::string_view url);

} // namespace tesmera::platform
