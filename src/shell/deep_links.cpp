/*
 * Turns the texts of opened links into values kept for the page. handle_deep_link_urls parses each
 * text, logs it and offers it to both handlers, which tell by scheme and host whether it is
 * theirs. An accepted value is first stored in a lock-guarded PendingValue, then announced by an
 * event, and only then is the main window brought forward; take_pending_value later empties the
 * slot. A second launch enters through on_second_instance and joins the same path.
 */
#include "shell/deep_links.hpp"

#include <algorithm>

#include "config/service_config.hpp"
#include "platform/diagnostics.hpp"
#include "platform/utf8.hpp"
#include "storage/event_log.hpp"

namespace tesmera::shell {

namespace {

// Lower case, because parse_url lower-cases the scheme before it is compared with this.
constexpr std::string_view kScheme = "tesmera";

bool ascii_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool ascii_digit(char c) {
  return c >= '0' && c <= '9';
}
char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
std::string lower(std::string_view s) {
  std::string out(s);
  std::ranges::transform(out, out.begin(), ascii_lower);
  return out;
}
// Answers -1 for anything but a hex digit, which percent_decode uses to leave malformed sequences
// alone.
int hex_value(char c) {
  if (ascii_digit(c))
    return c - '0';
  c = ascii_lower(c);
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  return -1;
}

// A "%" without two hex digits after it stays as literal text, so decoding never fails: "%41"
// gives 4 * 16 + 1 = 65, "A", while "%4" and "%zz" come out unchanged. The result is raw bytes and
// need not be valid UTF-8.
std::string percent_decode(std::string_view s, bool plus_is_space) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '+' && plus_is_space) {
      out += ' ';
    } else if (c == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 &&
               hex_value(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// Expects a lower-cased scheme. For these, parse_url also reads a backslash as a slash, decodes
// and lower-cases the host, and, except for "file", requires one.
bool special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

// The "main" window forward in the order the caller gives; a missing window is skipped.
void show_main_first(AppHandle& app) {
  platform::WebShell& shell = app.shell();
  if (!shell.has_window(kMainWindowLabel))
    return;
  shell.show(kMainWindowLabel);
  shell.unminimize(kMainWindowLabel);
  shell.focus(kMainWindowLabel);
}

// A newer value replaces one not yet taken. With a poisoned lock the value is dropped, though the
// callers still emit their event.
void store(PendingValue& pending, std::string value) {
  auto guard = pending.value.lock();
  if (guard.poisoned())
    return;
  *guard = std::move(value);
}

} // namespace

std::optional<ParsedUrl> parse_url(std::string_view text) {
  // Leading and trailing C0 controls and spaces go; tabs and line breaks anywhere go.
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20)
    text.remove_prefix(1);
  // The cast matters where char is signed: bytes of 0x80 and above would be negative, and the ends
  // of UTF-8 text would be trimmed as if they were controls.
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20)
    text.remove_suffix(1);
  std::string input;
  for (char c : text)
    if (c != '\t' && c != '\n' && c != '\r')
      input += c;

  std::size_t colon = input.find(':');
  // An absolute URL needs a scheme that starts with a letter, so relative paths and plain words
  // end here.
  if (colon == std::string::npos || colon == 0 || !ascii_alpha(input[0]))
    return std::nullopt;
  for (std::size_t i = 1; i < colon; ++i) {
    char c = input[i];
    if (!ascii_alpha(c) && !ascii_digit(c) && c != '+' && c != '-' && c != '.')
      return std::nullopt;
  }
  ParsedUrl url;
  url.scheme = lower(std::string_view(input).substr(0, colon));
  std::string_view rest = std::string_view(input).substr(colon + 1);
  // The fragment goes before the query is looked for, so a "?" behind the "#" never starts a
  // query.
  if (std::size_t hash = rest.find('#'); hash != std::string_view::npos)
    rest = rest.substr(0, hash);
  if (std::size_t q = rest.find('?'); q != std::string_view::npos) {
    url.query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  const bool special = special_scheme(url.scheme);
  auto is_slash = [&](char c) { return c == '/' || (special && c == '\\'); };
  // Without two slashes the host stays empty: "tesmera:auth" parses, yet neither handler takes it.
  if (rest.size() >= 2 && is_slash(rest[0]) && is_slash(rest[1])) {
    rest.remove_prefix(2);
    std::size_t end = 0;
    while (end < rest.size() && !is_slash(rest[end]))
      ++end;
    std::string_view authority = rest.substr(0, end);
    // User info ends at the last "@", so the name in front of it cannot pass for the host.
    if (std::size_t at = authority.rfind('@'); at != std::string_view::npos)
      authority.remove_prefix(at + 1);
    std::string_view host = authority;
    // An IPv6 address has colons of its own, so it is cut at the bracket, which stays in the host,
    // and not at a port colon.
    if (!host.empty() && host.front() == '[') {
      std::size_t close = host.find(']');
      if (close == std::string_view::npos)
        return std::nullopt;
      host = host.substr(0, close + 1);
    } else if (std::size_t port = host.rfind(':'); port != std::string_view::npos) {
      for (char c : host.substr(port + 1))
        if (!ascii_digit(c))
          return std::nullopt;
      host = host.substr(0, port);
    }
    for (char c : host)
      if (c == ' ' || c == '<' || c == '>' || c == '^' || c == '|' || c == '#')
        return std::nullopt;
    url.host = special ? lower(percent_decode(host, false)) : std::string(host);
  }
  if (special && url.scheme != "file" && url.host.empty())
    return std::nullopt;
  return url;
}

// Order and duplicates are kept, leaving callers to choose the first or last of a repeated key.
// "a=1&&b" gives ("a", "1") and ("b", ""): the empty piece is skipped and a missing "=" means an
// empty value.
std::vector<std::pair<std::string, std::string>> parse_form_query(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  while (true) {
    std::size_t amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    if (!piece.empty()) {
      std::size_t eq = piece.find('=');
      std::string_view key = piece.substr(0, eq);
      std::string_view value = eq == std::string_view::npos ? "" : piece.substr(eq + 1);
      pairs.emplace_back(percent_decode(key, true), percent_decode(value, true));
    }
    if (amp == std::string_view::npos)
      break;
    query.remove_prefix(amp + 1);
  }
  return pairs;
}

// Reduces the host to one of three fixed words, so no text of the link reaches the event log.
void log_deep_link(const ParsedUrl& url, bool cold) {
  json::Value detail = json::Value::object();
  detail["host"] = url.host == "auth" ? "auth" : url.host == "oauth" ? "oauth" : "other";
  detail["cold"] = cold;
  storage::append_app_event("deep_link", std::move(detail));
}

std::string unwrap_sign_in_link(std::string_view link) {
  std::string current(link);
  // Each round removes one wrapper; the length shrinks every time, so this ends.
  while (true) {
    auto url = parse_url(current);
    if (!url || url->scheme != kScheme || url->host != "auth" || !url->query)
      return current;
    std::optional<std::string> inner;
    for (auto& [key, value] : parse_form_query(*url->query))
      if (key == "link")
        inner = value;
    // Stops unless the inner link is strictly shorter, which is what guarantees the loop's end.
    if (!inner || inner->size() >= current.size())
      return current;
    current = std::move(*inner);
  }
}

bool is_accepted_sign_in_link(std::string_view link, std::string_view auth_domain,
                              std::string_view emulator) {
  const std::string unwrapped = unwrap_sign_in_link(link);
  auto url = parse_url(unwrapped);
  if (!url)
    return false;
  if (!auth_domain.empty() && url->scheme == "https" && url->host == lower(auth_domain))
    return true;
  // The emulator mails links to its own loopback address; the port is part of what must match.
  if (!config::is_loopback_http_url(emulator))
    return false;
  auto origin = config::url_origin(unwrapped);
  // The first test is needed because two absent origins would compare equal.
  return origin && origin == config::url_origin(emulator);
}

void handle_auth_link(AppHandle& app, const ParsedUrl& url) {
  if (url.scheme != kScheme || url.host != "auth")
    return;
  std::string candidate;
  if (url.query)
    for (auto& [key, value] : parse_form_query(*url.query))
      if (key == "link")
        candidate = value;
  if (platform::trim_unicode_space(candidate).empty())
    return;
  // Only a link of the identity service's own sign-in page goes further: any web page can
  // open a tesmera:// address.
  const std::string domain = config::service_setting(config::Setting::IdentityAuthDomain);
  // Unwrapping serves the check only; the candidate is stored and emitted as it came, wrappers
  // included.
  if (!is_accepted_sign_in_link(candidate, domain,
                                config::service_setting(config::Setting::IdentityEmulator))) {
    // Unconfigured, every link would vanish without a word; the link itself is a secret.
    if (domain.empty() && !app.pending_auth_link().unconfigured_reported.exchange(true))
      platform::diagnostic_line("deep-link", "a sign-in link was dropped: "
                                             "TESMERA_IDENTITY_AUTH_DOMAIN is not set");
    return;
  }
  store(app.pending_auth_link(), candidate);
  app.emit("auth-link-received", json::Value(candidate));
  show_main_first(app);
}

bool is_request_id_char(char c) {
  return ascii_alpha(c) || ascii_digit(c) || c == '-' || c == '_';
}

void handle_oauth_request_link(AppHandle& app, const ParsedUrl& url) {
  if (url.scheme != kScheme || url.host != "oauth" || !url.query)
    return;
  std::optional<std::string> request;
  // The first "request" counts, whereas handle_auth_link takes the last "link".
  for (auto& [key, value] : parse_form_query(*url.query))
    if (key == "request") {
      request = value;
      break;
    }
  // The id must have 32 to 64 characters, all from the set of is_request_id_char.
  if (!request || request->size() < 32 || request->size() > 64 ||
      !std::ranges::all_of(*request, is_request_id_char))
    return;
  store(app.pending_oauth_request(), *request);
  // The event carries no id, so the id has to be stored before this.
  app.emit("oauth-approve-request", json::Value(nullptr));
  show_main_first(app);
}

std::optional<std::string> take_pending_value(PendingValue& pending) {
  auto guard = pending.value.lock();
  if (guard.poisoned())
    return std::nullopt;
  // Reading and clearing happen under one lock, so two callers cannot both receive the same value.
  return std::exchange(*guard, std::nullopt);
}

void handle_deep_link_urls(AppHandle& app, const std::vector<std::string>& urls, bool cold) {
  for (const std::string& text : urls) {
    auto url = parse_url(text);
    if (!url)
      continue;
    log_deep_link(*url, cold);
    handle_auth_link(app, *url);
    handle_oauth_request_link(app, *url);
  }
}

void on_second_instance(AppHandle& app, const std::vector<std::string>& args, const std::string&) {
  // Exactly one argument after the program name is taken as a link; with more, none is forwarded.
  if (args.size() == 2)
    if (auto url = parse_url(args[1]); url && url->scheme == kScheme)
      handle_deep_link_urls(app, {args[1]}, false);
  // The offset skips the program name, and is 0 for an empty list so that the range stays valid.
  bool has_url = std::any_of(args.begin() + (args.empty() ? 0 : 1), args.end(),
                             [](const std::string& a) { return a.starts_with("tesmera:"); });
  json::Value detail = json::Value::object();
  detail["url"] = has_url;
  storage::append_app_event("second_instance", std::move(detail));
  platform::WebShell& shell = app.shell();
  if (!shell.has_window(kMainWindowLabel))
    return;
  app.show_main_window();
}

} // namespace tesmera::shell
