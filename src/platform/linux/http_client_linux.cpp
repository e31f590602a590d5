/*
 * Sends HTTPS requests through libcurl, blocking the calling thread, and follows redirects itself
 * so that it can check where each one leads. Every hop gets a new curl handle and a new Exchange,
 * which the header and body callbacks fill while the transfer runs. A callback that wants to end
 * the transfer sets a flag in the Exchange and returns 0; the send loop reads these flags before
 * curl's own result code. One deadline covers all hops, and a redirect is followed only within the
 * origin of the first address.
 */
#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>

#include "platform/http_client.hpp"

namespace tesmera::platform {
namespace {

using Clock = std::chrono::steady_clock;

// The folder of hashed system certificates; searched besides the extra CA file, so that file
// adds to the system trust store instead of replacing it.
constexpr const char* kSystemCertDir = "/etc/ssl/certs";

// create() runs this before it builds a client, so curl's process-wide set-up is done once even
// when several threads create clients together.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct MimeDeleter {
  void operator()(curl_mime* m) const { curl_mime_free(m); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;
using Mime = std::unique_ptr<curl_mime, MimeDeleter>;
using Url = std::unique_ptr<CURLU, UrlDeleter>;

// Changes A to Z alone, whatever the locale, which is what header names, schemes and host names
// need.
char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool iequals(std::string_view a, std::string_view b) {
  // The sizes are compared first, since std::equal would otherwise read past the end of a shorter
  // b.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

// Copies the part out and frees curl's string. A part that the address lacks comes back as
// nullopt.
std::optional<std::string> url_part(CURLU* u, CURLUPart part, unsigned flags = 0) {
  char* out = nullptr;
  if (curl_url_get(u, part, &out, flags) != CURLUE_OK || out == nullptr)
    return std::nullopt;
  std::string s(out);
  curl_free(out);
  return s;
}

// State of one hop, shared by the two callbacks and perform(). received stays at or below the cap
// in force, so the subtractions in on_body cannot wrap around. The three flags at the end tell
// apart the reasons for which a callback ended the transfer, as curl reports them all as a write
// error.
struct Exchange {
  CURL* easy = nullptr;
  HttpResponse response;
  const HttpClient::BodySink* sink = nullptr;
  std::uint64_t max_body = kDefaultMaxBodyBytes;
  std::uint64_t received = 0; // body bytes of this answer so far
  bool head = false;          // the answer to HEAD announces a length and sends nothing
  bool stopped = false;
  bool too_large = false; // a 2xx body over the cap
  bool cut = false;       // another answer's body, kept up to the cap
};

// Asks the handle, because response.status is filled in by perform() only after the transfer, too
// late for the callbacks.
long status_of(CURL* easy) {
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

bool is_success(long status) {
  return status >= 200 && status <= 299;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const size_t n = size * count;
  const long status = status_of(ex->easy);
  // Compares with the room left rather than adding, which could overflow. With a cap of 10 and 8
  // bytes received, a chunk of 2 still fits and one of 3 is refused whole.
  if (is_success(status) && n > ex->max_body - ex->received) {
    ex->too_large = true;
    return 0; // curl ends the transfer with a write error
  }
  const std::uint64_t kept_cap = std::min(ex->max_body, kMaxErrorBodyBytes);
  if (!is_success(status) && n > kept_cap - ex->received) {
    // An error page only feeds a message: its beginning is enough, the rest is not read.
    ex->response.body.append(data, static_cast<size_t>(kept_cap - ex->received));
    ex->received = kept_cap;
    // Tells perform() that the write error caused by the 0 below is intended and the answer still
    // counts.
    ex->cut = true;
    return 0;
  }
  ex->received += n;
  // Only a 2xx body goes to the sink, and response.body then stays empty. Other bodies are
  // gathered below, so a streaming caller can still read the error text.
  if (ex->sink != nullptr && is_success(status)) {
    // Set early for the sink, which gets the response with its headers while the body is still
    // arriving.
    ex->response.status = static_cast<int>(status);
    if (!(*ex->sink)(ex->response, std::string_view(data, n))) {
      ex->stopped = true;
      return 0;
    }
    return n;
  }
  ex->response.body.append(data, n);
  return n;
}

// "4 MiB", or the number of bytes when it is not a whole number of MiB.
std::string size_text(std::uint64_t bytes) {
  constexpr std::uint64_t kMiB = 1024 * 1024;
  // The size test keeps 0, which also divides evenly, as "0 bytes". 4194304 gives "4 MiB" and
  // 1500000 gives "1500000 bytes".
  if (bytes >= kMiB && bytes % kMiB == 0)
    return std::to_string(bytes / kMiB) + " MiB";
  return std::to_string(bytes) + " bytes";
}

// curl calls this once per header line, the status line and the closing blank line included.
// Returning anything but the full length aborts the transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  std::string_view line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
    line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new response begins (after a 100 Continue, say): only the last one's headers count.
    ex->response.headers.clear();
    return size * count;
  }
  if (line.empty()) {
    // The headers are complete: a successful answer announcing too large a body is refused
    // before any of it is read.
    if (!ex->head && is_success(status_of(ex->easy)))
      if (auto length = ex->response.header("Content-Length")) {
        char* end = nullptr;
        // strtoull sets errno on overflow but does not clear it on success, so an old ERANGE would
        // look like a new one.
        errno = 0;
        const unsigned long long n = std::strtoull(length->c_str(), &end, 10);
        // Text without digits is ignored. ERANGE is tested separately because an overflowing
        // number is clamped to the largest value, which would not exceed a cap of that same value.
        // A body sent without a length is caught in on_body instead.
        if (end != length->c_str() && (errno == ERANGE || n > ex->max_body)) {
          ex->too_large = true;
          return 0;
        }
      }
    return size * count;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos)
    return size * count;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
    value.remove_prefix(1);
  // Repeated headers stay separate entries in the order they arrived; header() returns the first.
  ex->response.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  return size * count;
}

// Joins the fields in their given order: the name "a b" with the value "x&y" becomes
// "a%20b=x%26y".
std::string form_encode(CURL* easy, const FormBody& form) {
  std::string out;
  for (const auto& [name, value] : form.fields) {
    if (!out.empty())
      out += '&';
    for (const std::string* s : {&name, &value}) {
      // A length of 0 makes curl measure the text with strlen; std::string ends in a zero byte, so
      // an empty value still encodes to nothing.
      char* e = curl_easy_escape(easy, s->data(), static_cast<int>(s->size()));
      out += e != nullptr ? e : "";
      curl_free(e);
      // The pointer comparison tells the name's turn from the value's, so "=" follows the name
      // even when the value is empty.
      if (s == &name)
        out += '=';
    }
  }
  return out;
}

// Lets a header given by the caller, in any letter case, win over the default one that perform()
// would add.
bool has_header(const HttpHeaders& headers, std::string_view name) {
  return std::ranges::any_of(headers, [&](const auto& h) { return iequals(h.first, name); });
}

// What a redirect may change between rounds. The headers, by contrast, come from the request every
// time, and a body once dropped stays dropped.
struct Hop {
  std::string method;
  std::string url;
  bool with_body = true;
};

} // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (iequals(k, name))
      return v;
  return std::nullopt;
}

// Reduces an address to scheme, lower-case host and explicit port, so that two origins can be
// compared as plain strings. Path, query and user name are left out. Any other scheme, or text
// that curl cannot parse, gives nullopt.
std::optional<std::string> https_origin_of(std::string_view url) {
  Url u(curl_url());
  if (!u)
    return std::nullopt;
  // curl needs a terminating zero, which a string_view does not promise.
  const std::string text(url);
  if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK)
    return std::nullopt;
  auto scheme = url_part(u.get(), CURLUPART_SCHEME);
  auto host = url_part(u.get(), CURLUPART_HOST);
  // Asks for the scheme's default when no port is written, so an address without one equals the
  // same address with ":443".
  auto port = url_part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port || !iequals(*scheme, "https"))
    return std::nullopt;
  std::string h;
  for (char c : *host)
    h += ascii_lower(c);
  return "https://" + h + ":" + *port;
}

// Accepts a bare origin with an optional port. Even a single trailing slash makes it false, as do
// user names, blanks and control characters, which https_origin_of alone would partly let through
// by dropping those parts.
bool is_https_origin(std::string_view address) {
  constexpr std::string_view prefix = "https://";
  if (address.size() <= prefix.size() || !iequals(address.substr(0, prefix.size()), prefix))
    return false;
  // Read as unsigned, so that bytes above 0x7f do not turn negative and count as control
  // characters.
  for (unsigned char c : address.substr(prefix.size()))
    if (c <= 0x20 || c == 0x7f || c == '/' || c == '?' || c == '#' || c == '@' || c == '\\')
      return false;
  return https_origin_of(address).has_value();
}

std::expected<HttpClient, std::string> HttpClient::create(HttpClientOptions options) {
  global_init();
  // Opened here once so that a wrong path shows up at creation and not as a certificate error in
  // some later transfer.
  if (!options.extra_ca_file.empty() && !std::ifstream(options.extra_ca_file).good())
    return std::unexpected("the extra CA file (TESMERA_CA_FILE) cannot be read");
  // With no time to spend, perform() would report a time-out before its first hop.
  if (options.timeout <= std::chrono::milliseconds::zero())
    return std::unexpected("the time-out must be positive");
  return HttpClient(std::move(options));
}

std::expected<HttpResponse, std::string> HttpClient::send(const HttpRequest& request) const {
  return perform(request, nullptr);
}

// The sink is called on the calling thread before this returns, and only its address is kept
// meanwhile. Returning false from it ends the call with an error.
std::expected<HttpResponse, std::string> HttpClient::send_streamed(const HttpRequest& request,
                                                                   const BodySink& sink) const {
  return perform(request, &sink);
}

std::expected<HttpResponse, std::string> HttpClient::perform(const HttpRequest& request,
                                                             const BodySink* sink) const {
  // Fixed before the loop, so redirects share the time: after a first hop of 12 s out of 30 s, the
  // second gets 18 s.
  const auto deadline = Clock::now() + options_.timeout;
  const auto first_origin = https_origin_of(request.url);
  if (!first_origin)
    return std::unexpected("only https addresses are contacted");

  Hop hop{request.method, request.url, true};
  for (int redirects = 0;; ++redirects) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // The cast drops fractions, so less than a millisecond counts as zero here. It must not reach
    // curl, which takes a time-out of 0 as no limit.
    if (left <= std::chrono::milliseconds::zero())
      return std::unexpected(curl_easy_strerror(CURLE_OPERATION_TIMEDOUT));

    // A new handle per hop, so no option or callback pointer from the previous one carries over.
    Easy easy(curl_easy_init());
    if (!easy)
      return std::unexpected("the HTTP client could not be set up");
    CURL* c = easy.get();
    Exchange ex;
    ex.easy = c;
    ex.sink = sink;
    ex.max_body = request.max_body_bytes;
    ex.head = hop.method == "HEAD";
    curl_easy_setopt(c, CURLOPT_URL, hop.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    // curl must not follow by itself: the loop below first compares origins and picks the next
    // method.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps curl from using signals for its time-outs, which does not work well in a program with
    // several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    // 2 demands that the certificate names the host contacted, besides the check of its chain
    // above.
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options_.extra_ca_file.empty()) {
      curl_easy_setopt(c, CURLOPT_CAINFO, options_.extra_ca_file.c_str());
      curl_easy_setopt(c, CURLOPT_CAPATH, kSystemCertDir);
    }
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &ex);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &ex);

    // Stays a raw pointer while headers are still being appended; Slist takes it over once the
    // list is complete.
    curl_slist* raw_list = nullptr;
    for (const auto& [name, value] : request.headers)
      raw_list = curl_slist_append(raw_list, (name + ": " + value).c_str());
    // No "Expect: 100-continue" round trip before larger bodies.
    raw_list = curl_slist_append(raw_list, "Expect:");

    Mime mime;
    std::string encoded; // must outlive the transfer
    const HttpBody empty = NoBody{};
    // A reference, not a copy: curl is handed pointers into this body, which must stay valid until
    // the transfer ends.
    const HttpBody& body = hop.with_body ? request.body : empty;
    auto add_content_type = [&](const std::string& type) {
      if (!has_header(request.headers, "Content-Type"))
        raw_list = curl_slist_append(raw_list, ("Content-Type: " + type).c_str());
    };
    // curl keeps the pointer without copying, so the bytes must outlive curl_easy_perform. The
    // explicit size lets them contain zero bytes. Setting them also turns the request into a POST;
    // other methods replace that word further down.
    auto post_bytes = [&](const std::string& bytes) {
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(bytes.size()));
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, bytes.data());
    };
    if (const auto* raw = std::get_if<RawBody>(&body)) {
      if (raw->content_type)
        add_content_type(*raw->content_type);
      else if (!has_header(request.headers, "Content-Type"))
        raw_list = curl_slist_append(raw_list, "Content-Type:"); // libcurl would add a form type
      post_bytes(raw->bytes);
    } else if (const auto* js = std::get_if<JsonBody>(&body)) {
      add_content_type("application/json");
      post_bytes(js->text);
    } else if (const auto* form = std::get_if<FormBody>(&body)) {
      encoded = form_encode(c, *form);
      add_content_type("application/x-www-form-urlencoded");
      post_bytes(encoded);
    } else if (const auto* multi = std::get_if<MultipartBody>(&body)) {
      // No Content-Type is added here, because curl writes its own with the boundary between the
      // parts.
      mime.reset(curl_mime_init(c));
      for (const MultipartPart& p : multi->parts) {
        curl_mimepart* part = curl_mime_addpart(mime.get());
        curl_mime_name(part, p.name.c_str());
        // Copies the data into the part, unlike the plain bodies above.
        curl_mime_data(part, p.data.data(), p.data.size());
        if (p.file_name)
          curl_mime_filename(part, p.file_name->c_str());
        if (p.content_type)
          curl_mime_type(part, p.content_type->c_str());
      }
      curl_easy_setopt(c, CURLOPT_MIMEPOST, mime.get());
    } else if (hop.method == "POST" || hop.method == "PUT" || hop.method == "PATCH") {
      // encoded is still empty here, as only a form fills it.
      post_bytes(encoded); // an empty body, with its Content-Length
    }
    // A GET with a body falls through to the custom method, since HTTPGET would drop the body.
    // HEAD needs NOBODY, or curl would wait for the announced body. POST needs nothing, as each
    // branch above has already made the request one.
    if (hop.method == "GET" && std::holds_alternative<NoBody>(body))
      curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    else if (hop.method == "HEAD")
      curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    else if (hop.method != "POST")
      curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
    Slist list(raw_list);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());

    const CURLcode rc = curl_easy_perform(c);
    // The flags come before rc, which would only say that writing failed. A cut error page passes
    // on as an ordinary answer.
    if (ex.stopped)
      return std::unexpected("the transfer was stopped");
    if (ex.too_large)
      return std::unexpected(std::string(kAnswerTooLargeText) + size_text(request.max_body_bytes));
    if (rc != CURLE_OK && !ex.cut)
      return std::unexpected(curl_easy_strerror(rc));
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    ex.response.status = static_cast<int>(status);

    if (options_.redirects == RedirectPolicy::None || status < 300 || status > 399)
      return std::move(ex.response);
    char* next = nullptr;
    // curl resolves a relative Location to a full address. It is null without that header, as for
    // a 304. The string belongs to the handle and is copied into hop.url before this round's
    // handle is destroyed.
    curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &next);
    if (next == nullptr)
      return std::move(ex.response);
    const auto next_origin = https_origin_of(next);
    // The comparison is with the first origin, so the caller's headers and body go nowhere else. A
    // redirect to plain http has no https origin and ends here too.
    if (!next_origin || *next_origin != *first_origin)
      return std::move(ex.response); // another origin: the 3xx itself is the answer
    // redirects counts those already followed: with a limit of 3, the third is followed and the
    // fourth fails.
    if (redirects + 1 > kMaxRedirects)
      return std::unexpected("too many redirects");
    hop.url = next;
    // A 303 turns everything but HEAD into a GET; 301 and 302 do so only for POST. A PUT answered
    // with 302, or any method with 307 or 308, is sent again unchanged.
    if (status == 303 || ((status == 301 || status == 302) && hop.method == "POST")) {
      if (hop.method != "HEAD")
        hop.method = "GET";
      hop.with_body = false;
    }
  }
}

// Gives the code with its reason phrase, such as "404 Not Found"; a code missing from the table,
// such as 299, gives "299 <unknown status code>".
std::string format_http_status(int status) {
  struct Reason {
    int code;
    const char* text;
  };
  // The size must equal the number of rows. A spare slot would hold code 0 and a null text, which
  // a status of 0 would then match.
  static constexpr std::array<Reason, 62> kReasons{{
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {103, "Early Hints"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {425, "Too Early"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  }};
  for (const Reason& r : kReasons)
    if (r.code == status)
      return std::to_string(status) + " " + r.text;
  return std::to_string(status) + " <unknown status code>";
}

} // namespace tesmera::platform
