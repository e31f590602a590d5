/*
 * Turns the JSON texts a window's page posts into native calls and gives one reply text back for
 * each. A message enters through handle, is parsed at once or by the parser thread, and reaches
 * act, which checks the window's permission before it branches by kind. The Inbox holds what has
 * to wait: one queue fixes the order, another feeds the parser, and a mutex covers both along with
 * the pointer back to the bridge. Messages are acted on by the UI thread, while replies may come
 * from command or updater threads. bridge_script builds the page's half from the script text and a
 * boot object.
 */
#include "shell/bridge.hpp"

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "config/build_config.hpp"
#include "config/service_config.hpp"
#include "config/window_capabilities.hpp"
#include "platform/desktop_app.hpp"
#include "shell/relaunch.hpp"

namespace tesmera::shell {
namespace {

// Runs in the page. Kept free of anything the page could replace after start: the handler and
// JSON functions are taken once, before any page script runs.
constexpr std::string_view kScriptBody = R"js(
  'use strict';
  if (window.__TESMERA__) return;
  const handler = window.webkit.messageHandlers.tesmera;
  const post = handler.postMessage.bind(handler);
  const parse = JSON.parse, stringify = JSON.stringify;
  const slice = Function.prototype.call.bind(String.prototype.slice);
  const codeAt = Function.prototype.call.bind(String.prototype.charCodeAt);
  const fetchOwn = window.fetch.bind(window);
  const statusOf = Function.prototype.call.bind(
    Object.getOwnPropertyDescriptor(Response.prototype, 'status').get);
  const jsonOf = Function.prototype.call.bind(Response.prototype.json);
  const listeners = new Map();
  // A large answer waits on the native side at `ref`, a path of this page's own origin.
  function fetchAnswer(ref) {
    return fetchOwn(ref).then(function (response) {
      const status = statusOf(response);
      if (status !== 200) throw 'the answer could not be read (' + status + ')';
      return jsonOf(response);
    }).then(undefined, function (e) {
      throw typeof e === 'string' ? e : 'the answer could not be read: ' + String(e);
    });
  }
  // A long message (a whole transcript saved) goes in pieces, each posted once the one before
  // it was taken: the native side converts every posted text on its UI thread, and a piece
  // takes it a moment where the whole would keep the windows from repainting. Messages keep
  // their order: while pieces are under way, later ones wait until the last piece is posted.
  const pieceChars = boot.longMessage;
  let lastLong = 0;
  let queue = null; // settles when the pieces under way are all posted
  function postLong(text) {
    const id = ++lastLong;
    let at = 0;
    function next() {
      let end = Math.min(at + pieceChars, text.length);
      const unit = codeAt(text, end - 1);
      if (end < text.length && unit >= 0xd800 && unit <= 0xdbff) end -= 1; // a pair stays whole
      const last = end === text.length;
      const piece = stringify({ kind: 'piece', id: id, last: last, text: slice(text, at, end) });
      at = end;
      if (last) return { reply: post(piece) };
      return post(piece).then(function (reply) {
        const r = parse(reply);
        if (!r.ok) throw r.error;
        return next();
      });
    }
    return next();
  }
  function send(text) {
    if (queue === null && text.length <= pieceChars) return post(text);
    const turn = (queue || Promise.resolve()).then(function () {
      return text.length <= pieceChars ? { reply: post(text) } : postLong(text);
    });
    const settled = turn.then(function () {}, function () {});
    queue = settled;
    settled.then(function () { if (queue === settled) queue = null; });
    return turn.then(function (t) { return t.reply; });
  }
  function call(message) {
    return send(stringify(message)).then(function (text) {
      const reply = parse(text);
      if (!reply.ok) throw reply.error;
      if (typeof reply.ref === 'string') return fetchAnswer(reply.ref);
      return reply.value;
    });
  }
  function windowOp(op) { return call({ kind: 'window', op: op }); }
  function withProgress(op, onEvent) {
    let set = listeners.get(boot.updaterEvent);
    if (!set) { set = new Set(); listeners.set(boot.updaterEvent, set); }
    const entry = { fn: function (e) { if (typeof onEvent === 'function') onEvent(e); } };
    set.add(entry);
    const done = function () { set.delete(entry); };
    return call({ kind: 'updater', op: op }).then(
      function (v) { done(); return v; }, function (e) { done(); throw e; });
  }
  const api = {
    label: boot.label,
    platform: boot.platform,
    config: Object.freeze(Object.assign({}, boot.config,
      { identity: Object.freeze(boot.config.identity) })),
    appVersion: boot.appVersion,
    invoke: function (name, args) {
      return call({ kind: 'invoke', name: String(name), args: args === undefined ? {} : args });
    },
    listen: function (event, fn) {
      const key = String(event);
      let set = listeners.get(key);
      if (!set) { set = new Set(); listeners.set(key, set); }
      const entry = { fn: fn };
      set.add(entry);
      return function () { set.delete(entry); };
    },
    emit: function (event, payload) {
      return call({ kind: 'emit', event: String(event),
                    payload: payload === undefined ? null : payload });
    },
    emitTo: function (target, event, payload) {
      return call({ kind: 'emit', target: String(target), event: String(event),
                    payload: payload === undefined ? null : payload });
    },
    openUrl: function (url) { return call({ kind: 'open', url: String(url) }); },
    startDragging: function () { return windowOp('start_dragging'); },
    hideWindow: function () { return windowOp('hide'); },
    closeWindow: function () { return windowOp('close'); },
    restart: function () { return call({ kind: 'restart' }); },
    updater: Object.freeze({
      check: function () { return call({ kind: 'updater', op: 'check' }); },
      download: function (onEvent) { return withProgress('download', onEvent); },
      install: function () { return call({ kind: 'updater', op: 'install' }); },
      downloadAndInstall: function (onEvent) {
        return withProgress('download_and_install', onEvent);
      },
    }),
    localFileUrl: function (path) {
      return boot.localFileBase + '/local-file/' + encodeURIComponent(String(path));
    },
    dialog: Object.freeze({
      ask: function (text, options) {
        return call({ kind: 'dialog', op: 'ask', text: String(text),
                      options: options === undefined ? {} : options });
      },
      message: function (text, options) {
        return call({ kind: 'dialog', op: 'message', text: String(text),
                      options: options === undefined ? {} : options });
      },
      openFile: function (options) {
        return call({ kind: 'dialog', op: 'open', options: options === undefined ? {} : options });
      },
    }),
  };
  Object.defineProperty(api, '__deliver', { value: function (event, payloadText) {
    const set = listeners.get(event);
    if (!set) return;
    const payload = parse(payloadText);
    for (const entry of Array.from(set)) {
      try { entry.fn(payload); } catch (e) { console.error(e); }
    }
  } });
  Object.freeze(api);
  Object.defineProperty(window, '__TESMERA__', { value: api, writable: false,
                                                 configurable: false, enumerable: false });
)js";

// Gives a pointer into the object, not a copy, so it holds only while that value lives unchanged.
// A missing key and a non-object both give null; a key whose value is JSON null gives a real
// pointer.
const json::Value* member(const json::Value& object, const char* key) {
  if (!object.is_object())
    return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A value of the wrong type counts as absent: {"op":5} gives nullopt, which callers turn into a
// default or an error. The text is a copy, so it outlasts a later move of the message.
std::optional<std::string> text_member(const json::Value& object, const char* key) {
  const json::Value* v = member(object, key);
  if (v == nullptr || !v->is_string())
    return std::nullopt;
  return v->get<std::string>();
}

// The shell operation a message asks for; nullopt for a message that is not understood.
std::optional<config::ShellOperation> requested_operation(const std::string& kind,
                                                          const json::Value& m) {
  using enum config::ShellOperation;
  // The kinds here must match those act branches on: a kind handled there but absent here would
  // give nullopt and pass by the permission check.
  if (kind == "invoke")
    return invoke_command;
  if (kind == "emit")
    return member(m, "target") ? emit_to : emit;
  if (kind == "open")
    return open_url;
  if (kind == "restart")
    return restart;
  if (kind == "dialog")
    return dialogs;
  if (kind == "updater")
    return update;
  if (kind == "window") {
    const std::string op = text_member(m, "op").value_or("");
    if (op == "start_dragging")
      return start_dragging;
    if (op == "hide")
      return hide_self;
    if (op == "close")
      return close_self;
  }
  // An unknown kind or window op gets no permission check; act then finds no branch for it and
  // answers "invalid bridge message".
  return std::nullopt;
}

platform::MessageDialogKind dialog_kind(const json::Value& options) {
  const std::string kind = text_member(options, "kind").value_or("info");
  if (kind == "warning")
    return platform::MessageDialogKind::warning;
  if (kind == "error")
    return platform::MessageDialogKind::error;
  return platform::MessageDialogKind::info;
}

// The reply to a command's answer: the value itself, or the path where it waits on the shelf.
std::string answer_reply(AnswerShelf* answers, AppHandle& app, std::string value_json) {
  // The value is JSON text already and is passed on unparsed. Without a shelf, or when the shelf
  // leaves this size to the reply, it travels inline.
  if (answers == nullptr || !answers->keeps(value_json.size()))
    return bridge_ok(value_json);
  std::string ref = answers->put(std::move(value_json));
  // Frees an answer the page never came for (it was reloaded meanwhile) without waiting for
  // the next one to be put.
  app.shell().start_timer(answers->limits().lifetime, [answers] { answers->drop_expired(); });
  return bridge_ref(ref);
}

bool may_open(std::string_view url) {
  return platform::classify_navigation(url, "") == platform::Navigation::OpenExternal;
}

} // namespace

UpdaterService::Options default_updater_options() {
  UpdaterService::Options options;
  options.current_version = config::kAppVersion;
  return options;
}

void Bridge::handle_updater(std::string_view label, const std::string& op,
                            std::function<void(std::string)> reply) {
  if (op != "check" && op != "download" && op != "install" && op != "download_and_install")
    return reply(bridge_error("invalid bridge message"));
  // Network and disk work: off the UI thread, one thread per call (they are rare).
  std::thread([updater = updater_, app = &app_, window = std::string(label), op,
               reply = std::move(reply)] {
    // Progress goes to the window that asked, by a label copied into the thread, since the
    // caller's view may be gone by then.
    auto progress = [&](const DownloadEvent& e) {
      app->emit_to(window, kUpdaterProgressEvent, download_event_json(e));
    };
    if (op == "check") {
      auto answer = updater->check();
      return reply(answer ? bridge_ok(json::write(*answer, json::Style::Compact))
                          : bridge_error(answer.error()));
    }
    // Starts as success, so "install" alone skips the download and still reaches install(). With
    // "download_and_install", a failed download leaves its error here, the install is skipped and
    // that error becomes the reply.
    std::expected<void, std::string> done;
    if (op == "download" || op == "download_and_install")
      done = updater->download(progress);
    if (done && (op == "install" || op == "download_and_install"))
      done = updater->install();
    reply(done ? bridge_ok("null") : bridge_error(done.error()));
  }).detach();
}

std::string bridge_ref(std::string_view path) {
  json::Value reply = json::Value::object();
  reply["ok"] = true;
  reply["ref"] = std::string(path);
  return json::write(reply, json::Style::Compact);
}

// Pastes the text in without parsing or escaping, so it must be one complete JSON value: true
// gives {"ok":true,"value":true}, while a bare word would break the page's parse. A large answer
// is also spared a second pass through the writer.
std::string bridge_ok(std::string_view value_json) {
  return "{\"ok\":true,\"value\":" + std::string(value_json) + "}";
}

// The error is free text, so it goes through the JSON writer, which escapes quotes and line breaks
// that would otherwise spoil the reply.
std::string bridge_error(std::string_view text) {
  json::Value reply = json::Value::object();
  reply["ok"] = false;
  reply["error"] = std::string(text);
  return json::write(reply, json::Style::Compact);
}

std::string bridge_script(std::string_view label, std::string_view local_file_base) {
  // The script text above reads these keys by name, as boot.label or boot.longMessage; renaming
  // one needs the same change there.
  json::Value boot = json::Value::object();
  boot["label"] = std::string(label);
  // This build realises the Windows behaviour of the product: the page must take those flows.
  boot["platform"] = "windows";
  boot["config"] = config::page_config();
  if (config::window_may(label, config::ShellOperation::app_version))
    boot["appVersion"] = config::kAppVersion;
  boot["localFileBase"] = std::string(local_file_base);
  boot["updaterEvent"] = std::string(kUpdaterProgressEvent);
  boot["longMessage"] = kLongBridgeMessageChars;
  // Our own JSON writer's output is a valid script expression.
  return "(function (boot) {" + std::string(kScriptBody) + "})(" +
         json::write(boot, json::Style::Compact) + ");";
}

// The messages waiting to be acted on, and the thread that parses the large ones.
struct Bridge::Inbox {
  // Shared by both queues at once. From leaving to_parse until ready is set, the text belongs to
  // the parser thread; the UI thread touches the parsed value after it has seen ready under the
  // mutex.
  struct Message {
    std::string label;
    std::vector<std::string> text;     // until it is parsed: its parts, in order
    std::optional<json::Value> parsed; // none: not JSON
    bool ready = false;                // parsed; under `mutex`
    std::function<void(std::string)> reply;
  };

  // A long message arriving in pieces, per window (UI thread only).
  struct Pieces {
    json::Value id;
    std::vector<std::string> parts;
    std::size_t size = 0;
  };

  void parse_large(std::weak_ptr<Inbox> self);

  // Guards waiting, to_parse, bridge and the ready flags. It is not recursive, so it must be
  // released before act runs, which may queue a message and lock it again.
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::shared_ptr<Message>> waiting; // arrival order; pushed and popped on the UI thread
  std::deque<std::shared_ptr<Message>> to_parse; // for the parsing thread
  std::map<std::string, Pieces, std::less<>> pieces;
  Bridge* bridge = nullptr; // none once the bridge is going
  std::thread parser;       // started with the first large message
};

void Bridge::Inbox::parse_large(std::weak_ptr<Inbox> self) {
  std::unique_lock lock(mutex);
  for (;;) {
    // Both conditions are tested under the lock, so a message queued or a shutdown begun before
    // the wait is not missed.
    wake.wait(lock, [&] { return bridge == nullptr || !to_parse.empty(); });
    if (bridge == nullptr)
      return;
    std::shared_ptr<Message> m = std::move(to_parse.front());
    to_parse.pop_front();
    // Released for the slow part, so the UI thread can keep queueing messages meanwhile.
    lock.unlock();
    // Joined here as well: a message in pieces costs the UI thread no copy.
    std::string joined;
    if (m->text.size() == 1) {
      joined = std::move(m->text.front());
    } else {
      std::size_t size = 0;
      for (const std::string& part : m->text)
        size += part.size();
      joined.reserve(size);
      for (const std::string& part : m->text)
        joined += part;
    }
    m->text.clear(); // freed here too, not on the UI thread
    auto parsed = json::parse(joined);
    // Frees the text before the lock is taken again, rather than at the end of the round with the
    // lock held.
    std::string().swap(joined);
    lock.lock();
    // A failed parse leaves the value empty, but ready is set all the same. Otherwise the message
    // would block the head of the queue for good; as it is, act answers it as invalid.
    if (parsed)
      m->parsed = std::move(*parsed);
    m->ready = true;
    // Shutdown began during the parse: no task is posted, and the destructor answers this message
    // from the queue it took.
    if (bridge == nullptr)
      return;
    // The bridge cannot go meanwhile: its destructor waits for this thread, and the shell it
    // posts to outlives it.
    bridge->app_.shell().post([self] {
      // The task may run after the bridge is gone. Then the weak pointer yields nothing, or the
      // inbox shows a null bridge, and the task ends without effect.
      const auto inbox = self.lock();
      if (!inbox)
        return;
      Bridge* bridge = nullptr;
      {
        // The lock covers just this read, as act_on_parsed takes the same mutex.
        std::lock_guard lock(inbox->mutex);
        bridge = inbox->bridge;
      }
      if (bridge != nullptr)
        bridge->act_on_parsed();
    });
  }
}

Bridge::Bridge(AppHandle& app, Dispatcher& dispatcher, BridgeDialogs dialogs, AnswerShelf* answers,
               UpdaterService::Options updater)
    : app_(app), dispatcher_(dispatcher), dialogs_(dialogs), answers_(answers),
      updater_(std::make_shared<UpdaterService>(std::move(updater))),
      inbox_(std::make_shared<Inbox>()) {
  inbox_->bridge = this;
}

// The order matters: the null pointer and the taken queue come first, under the lock, then the
// wake-up, the join and last the replies. Joining before the members are destroyed is what lets
// the parser use plain pointers to the bridge and the inbox.
Bridge::~Bridge() {
  std::deque<std::shared_ptr<Inbox::Message>> left;
  {
    std::lock_guard lock(inbox_->mutex);
    inbox_->bridge = nullptr;
    left = std::move(inbox_->waiting);
  }
  // An idle parser sleeps in its wait and would hold up the join forever without this; a busy one
  // finishes its parse and then sees the null pointer.
  inbox_->wake.notify_all();
  if (inbox_->parser.joinable())
    inbox_->parser.join();
  for (const auto& m : left)
    m->reply(bridge_error("the application is closing"));
}

void Bridge::handle(std::string_view label, std::string message,
                    std::function<void(std::string)> reply) {
  // Exactly 262144 bytes is still parsed here. The page's pieces stay below that: 65536 UTF-16
  // units take at most 196608 bytes in UTF-8, plus a short envelope, so their parsing needs no
  // other thread.
  if (message.size() > kLargeBridgeMessageBytes)
    return wait_for_parse(label, {std::move(message)}, std::move(reply), false);
  auto parsed = json::parse(message);
  // Bad JSON becomes nullopt and keeps its place in line, so its error reply also comes in turn.
  std::optional<json::Value> value = parsed ? std::optional(std::move(*parsed)) : std::nullopt;
  {
    // The lock ends with this block: act below may reach wait_for_parse, which locks the same
    // mutex.
    std::lock_guard lock(inbox_->mutex);
    if (!inbox_->waiting.empty()) {
      // Behind a large one: acted on in its turn.
      inbox_->waiting.push_back(std::make_shared<Inbox::Message>(
          Inbox::Message{std::string(label), {}, std::move(value), true, std::move(reply)}));
      return;
    }
  }
  // Nothing waits (and only this thread adds to the queue): acted on now.
  act(label, std::move(value), std::move(reply));
}

void Bridge::wait_for_parse(std::string_view label, std::vector<std::string> message,
                            std::function<void(std::string)> reply, bool first) {
  // One object stands in both queues: waiting keeps its turn, to_parse hands it to the thread, and
  // the ready flag set there shows through to the other.
  auto m = std::make_shared<Inbox::Message>(Inbox::Message{std::string(label), std::move(message),
                                                           std::nullopt, false, std::move(reply)});
  {
    std::lock_guard lock(inbox_->mutex);
    // The front is for a message joined from pieces: its last piece has just had its turn, so
    // messages already in line must stay behind the whole.
    if (first)
      inbox_->waiting.push_front(m);
    else
      inbox_->waiting.push_back(m);
    // Parsing order may differ from the turn: with B already in to_parse, a joined A goes behind
    // it here but ahead of it in waiting, so B, once parsed, still waits for A.
    inbox_->to_parse.push_back(m);
    // Not joinable until the first start, so one thread serves the bridge's whole life. It gets a
    // plain pointer, as the destructor joins it, and a weak one for the tasks it posts, which may
    // outlive the bridge.
    if (!inbox_->parser.joinable())
      inbox_->parser = std::thread([inbox = inbox_.get(), self = std::weak_ptr<Inbox>(inbox_)] {
        inbox->parse_large(self);
      });
  }
  // Acted on by the task the parsing thread posts once it is parsed.
  inbox_->wake.notify_all();
}

void Bridge::take_piece(std::string_view label, json::Value piece,
                        std::function<void(std::string)> reply) {
  const json::Value* id = member(piece, "id");
  const json::Value* last = member(piece, "last");
  // Not const, unlike the two above, so the text can be moved out below instead of copied.
  json::Value* text = piece.contains("text") ? &piece["text"] : nullptr;
  if (id == nullptr || !id->is_number() || last == nullptr || !last->is_boolean() ||
      text == nullptr || !text->is_string())
    return reply(bridge_error("invalid bridge message"));
  // Creates the entry on a window's first piece. Entries are kept by label, so long messages from
  // different windows may interleave.
  Inbox::Pieces& pieces = inbox_->pieces[std::string(label)];
  if (pieces.id != *id) {
    // Another message: the one before was cut short (its page was reloaded).
    pieces.id = *id;
    pieces.parts.clear();
    pieces.size = 0;
  }
  pieces.size += text->get_ref<const std::string&>().size();
  pieces.parts.push_back(std::move(text->get_ref<std::string&>()));
  // The page posts its next piece after this reply; without it the message would stall.
  if (!last->get<bool>())
    return reply(bridge_ok("null"));
  // Parts and size are taken out before the erase, which ends the entry that the reference points
  // to.
  std::vector<std::string> parts = std::move(pieces.parts);
  const std::size_t size = pieces.size;
  inbox_->pieces.erase(std::string(label));
  // Its turn is now, before whatever came after its last piece.
  if (size > kLargeBridgeMessageBytes)
    return wait_for_parse(label, std::move(parts), std::move(reply), true);
  // For example, 100000 ASCII characters come as 65536 and 34464 bytes and are joined and parsed
  // here; 300000 come in five pieces, pass 262144 bytes and have gone to the parser thread above.
  std::string whole;
  for (const std::string& part : parts)
    whole += part;
  auto parsed = json::parse(whole);
  act(label, parsed ? std::optional(std::move(*parsed)) : std::nullopt, std::move(reply));
}

// On the UI thread: acts on the waiting messages from the first, as far as they are parsed.
// Every parse of a large message posts this, so a parsed message never waits for another.
void Bridge::act_on_parsed() {
  // Loops because one large message can hold up many small ones, which are ready already and have
  // no task of their own to bring them here.
  for (;;) {
    std::shared_ptr<Inbox::Message> m;
    {
      std::lock_guard lock(inbox_->mutex);
      // Stops at the first unparsed message even if later ones are ready, which keeps the order.
      // The task posted for that message resumes here.
      if (inbox_->waiting.empty() || !inbox_->waiting.front()->ready)
        return;
      // Removed before act runs: if this is a last piece, act may put the joined message at the
      // front. A queue of the last piece and B then becomes the whole and B, and the next round
      // stops until the whole is parsed.
      m = std::move(inbox_->waiting.front());
      inbox_->waiting.pop_front();
    }
    act(m->label, std::move(m->parsed), std::move(m->reply));
  }
}

void Bridge::act(std::string_view label, std::optional<json::Value> parsed,
                 std::function<void(std::string)> reply) {
  // An array or a bare number is valid JSON but no message, and gets the same answer as text that
  // did not parse.
  if (!parsed || !parsed->is_object())
    return reply(bridge_error("invalid bridge message"));
  json::Value& m = *parsed;
  const std::string kind = text_member(m, "kind").value_or("");
  // A piece names no operation to check; the joined message comes back through act and is checked
  // then.
  if (kind == "piece")
    return take_piece(label, std::move(m), std::move(reply));
  // The one permission check for the branches below. The window is the label handed in by the
  // caller, not something read from the message.
  if (auto op = requested_operation(kind, m); op && !config::window_may(label, *op))
    return reply(bridge_error(config::refused_operation_text(label, *op)));

  if (kind == "invoke") {
    auto name = text_member(m, "name");
    if (!name)
      return reply(bridge_error("invalid bridge message"));
    // Moved, not copied: the arguments may be megabytes.
    auto args = m.find("args");
    // Missing args become {}, while an explicit null is passed on as null.
    Payload payload = args != m.end() ? std::move(*args) : json::Value::object();
    // Shared so that the one answer can be given from whichever thread finishes the call.
    auto once = std::make_shared<std::function<void(std::string)>>(std::move(reply));
    // Not `this`: a task may finish while the dispatcher winds down after the bridge.
    const bool handled = dispatcher_.dispatch_command(
        *name, std::move(payload), [answers = answers_, app = &app_, once](Answer a) {
          (*once)(a ? answer_reply(answers, *app, std::move(*a)) : bridge_error(a.error()));
        });
    // The command was not taken, so the answer is given here instead of by the callback. This is
    // why the reply is shared and not moved into the callback.
    if (!handled)
      (*once)(bridge_error(not_found_text(*name)));
    return;
  }
  if (kind == "emit") {
    auto event = text_member(m, "event");
    if (!event)
      return reply(bridge_error("invalid bridge message"));
    const json::Value* payload = member(m, "payload");
    const json::Value value = payload ? *payload : json::Value(nullptr);
    if (auto target = text_member(m, "target"))
      app_.emit_to(*target, *event, value);
    else
      app_.emit(*event, value);
    return reply(bridge_ok("null"));
  }
  if (kind == "open") {
    auto url = text_member(m, "url").value_or("");
    if (!may_open(url))
      return reply(bridge_error("openUrl: only http, https, mailto and tel addresses open"));
    if (!app_.shell().open_external(url))
      return reply(bridge_error("openUrl: the address could not be opened"));
    return reply(bridge_ok("null"));
  }
  if (kind == "updater")
    return handle_updater(label, text_member(m, "op").value_or(""), std::move(reply));
  if (kind == "restart") {
    // Answered first: once the restart is asked for, the window may no longer be there to take a
    // reply.
    reply(bridge_ok("null"));
    restart_app(app_);
    return;
  }
  if (kind == "dialog")
    return handle_dialog(m, std::move(reply));
  if (kind == "window") {
    const std::string op = text_member(m, "op").value_or("");
    if (op == "start_dragging") {
      app_.shell().start_dragging(label);
      return reply(bridge_ok("null"));
    }
    if (op == "hide") {
      app_.shell().hide(label);
      return reply(bridge_ok("null"));
    }
    if (op == "close") {
      app_.shell().close(label);
      return reply(bridge_ok("null"));
    }
  }
  reply(bridge_error("invalid bridge message"));
}

void Bridge::handle_dialog(const json::Value& m, std::function<void(std::string)> reply) {
  const std::string op = text_member(m, "op").value_or("");
  const json::Value* given = member(m, "options");
  // Options that are missing or no object count as {}, so the reads below fall back to their
  // defaults.
  const json::Value options =
      given != nullptr && given->is_object() ? *given : json::Value::object();
  if (op == "ask" || op == "message") {
    if (dialogs_.messages == nullptr)
      return reply(bridge_error("dialogs are not available"));
    platform::MessageDialogRequest request;
    request.message = text_member(m, "text").value_or("");
    request.title = text_member(options, "title").value_or("Tesmera");
    request.kind = dialog_kind(options);
    const bool asking = op == "ask";
    request.ok_label = text_member(options, "okLabel").value_or("OK");
    if (asking)
      request.cancel_label = text_member(options, "cancelLabel").value_or("キャンセル");
    // The default above covers a missing label, not one given as empty text.
    if (request.ok_label.empty())
      request.ok_label = "OK";
    // The callback owns the reply from here on and answers when the dialog does. For a question,
    // Ok and Yes give true and other answers false; for a message the answer is not looked at.
    dialogs_.messages->show(request, [asking, reply = std::move(reply)](auto result) {
      if (!asking)
        return reply(bridge_ok("null"));
      reply(bridge_ok(result.answer == platform::MessageDialogAnswer::Ok ||
                              result.answer == platform::MessageDialogAnswer::Yes
                          ? "true"
                          : "false"));
    });
    return;
  }
  if (op == "open") {
    if (dialogs_.files == nullptr)
      return reply(bridge_error("dialogs are not available"));
    platform::FileOpenRequest request;
    request.filter_name = text_member(options, "filterName").value_or("");
    // Entries that are empty or not text are dropped: ["mp3", 5, ""] leaves mp3. With no usable
    // entry the list stays empty, which is not an error.
    if (const json::Value* list = member(options, "extensions"); list && list->is_array()) {
      for (const json::Value& e : *list)
        if (e.is_string() && !e.get<std::string>().empty())
          request.extensions.push_back(e.get<std::string>());
    }
    // The path goes through the JSON writer because it may hold quotes or backslashes; no path
    // gives null.
    dialogs_.files->open_file(request, [reply = std::move(reply)](auto path) {
      reply(path ? bridge_ok(json::write(json::Value(*path), json::Style::Compact))
                 : bridge_ok("null"));
    });
    return;
  }
  reply(bridge_error("invalid bridge message"));
}

} // namespace tesmera::shell
