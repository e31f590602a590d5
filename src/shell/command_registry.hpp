// Binding work functions to rows of the command table.
//
// Each subsystem registers its commands in its own register_<area>_commands(CommandRegistry&)
// (called from register_commands.cpp):
//
//   void register_storage_commands(CommandRegistry& r) {
//     r.add("load_meetings", &storage::load_meetings);
//     r.add("save_meetings", [](const std::vector<storage::MeetingData>& meetings) {
//       return storage::save_meetings(meetings);
//     });
//   }
//
// The work function's parameters are, in order, one per JSON argument of the row, typed after
// the row's ArgKind (std::string, bool, std::uint32_t, std::uint64_t, double,
// std::optional<std::string>, std::optional<bool>, std::optional<json::Value>, json::Value,
// std::vector<std::string>, a record R with a json::Record<R> table, std::vector<R>), taken by
// value or const reference; then the row's injected arguments as references (AppHandle&,
// AppState&, PendingAuthLink&, PendingOAuthRequest&). It returns void, a value json::write_as
// can write, std::optional<T> (none answers null), json::Value, or std::expected<any of these,
// std::string> whose error text reaches the page unchanged. A row that is not registered is
// answered like an unknown name.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "shell/command_table.hpp"
#include "json/json.hpp"

namespace tesmera::shell {

class AppHandle; // the desktop shell's application handle; defined by the shell backend
struct AppState;
struct PendingAuthLink;
struct PendingOAuthRequest;

// Raw bytes delivered by the web view instead of a JSON payload.
struct RawBytes {
  std::vector<std::uint8_t> bytes;
};

// A command call's arguments: as a rule a JSON object with camelCase keys.
using Payload = std::variant<json::Value, RawBytes>;

// Success: the compact JSON text of the answer. Failure: the error text for the page.
using Answer = std::expected<std::string, std::string>;

// What commands may take besides their JSON arguments. A null member is not available where
// the dispatcher runs (the command-line driver has no application handle).
struct Injected {
  AppHandle* app = nullptr;
  AppState* app_state = nullptr;
  PendingAuthLink* pending_auth_link = nullptr;
  PendingOAuthRequest* pending_oauth_request = nullptr;
};

// The work of one call, its arguments already read; runs on the thread the row names.
using PreparedCall = std::function<Answer()>;
using PrepareResult = std::expected<PreparedCall, std::string>;

struct RegisteredCommand {
  const CommandSpec* entry = nullptr;
  // Reads the JSON arguments in the row's order (the first failure wins and gives the
  // invalid-args text) and binds them, with the injected ones, to the work function.
  std::function<PrepareResult(const Payload&, const Injected&)> prepare;
};

// Texts of the command layer itself.
std::string not_found_text(std::string_view command);
std::string missing_key_text(std::string_view command, std::string_view key);
std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view reason);
std::string raw_payload_reason(std::string_view key);
std::string missing_state_text(std::string_view command, std::string_view field);
std::string task_failure_text(std::string_view command, std::string_view what);

class CommandRegistry {
public:
  explicit CommandRegistry(std::span<const CommandSpec> table = command_table());

  // Binds `work` to the row `name`. A name outside the table, a second registration or a
  // signature that does not fit the row throws std::logic_error (a programming error).
  template <class F> void add(std::string_view name, F work);
  // Unbinds the row's work, if any, so that another can be added: test hosts put their own
  // work on rows the program has bound.
  void remove(std::string_view name);

  // The registered command of exactly that name, or nullptr.
  const RegisteredCommand* find(std::string_view name) const;
  // Registered names, ascending.
  std::vector<std::string_view> names() const;
  std::span<const CommandSpec> table() const { return table_; }

private:
  const CommandSpec& row_for(std::string_view name) const;
  void insert(const CommandSpec& entry,
              std::function<PrepareResult(const Payload&, const Injected&)> prepare);

  std::span<const CommandSpec> table_;
  std::map<std::string, RegisteredCommand, std::less<>> commands_;
};

// ---- binding machinery ----------------------------------------------------------------------

namespace detail {

template <class F> struct FnTraits : FnTraits<decltype(&F::operator())> {};
template <class R, class... A> struct FnTraits<R (*)(A...)> {
  using Result = R;
  using Args = std::tuple<A...>;
};
template <class R, class... A> struct FnTraits<R (*)(A...) noexcept> : FnTraits<R (*)(A...)> {};
template <class C, class R, class... A>
struct FnTraits<R (C::*)(A...) const> : FnTraits<R (*)(A...)> {};
template <class C, class R, class... A> struct FnTraits<R (C::*)(A...)> : FnTraits<R (*)(A...)> {};
template <class C, class R, class... A>
struct FnTraits<R (C::*)(A...) const noexcept> : FnTraits<R (*)(A...)> {};
template <class C, class R, class... A>
struct FnTraits<R (C::*)(A...) noexcept> : FnTraits<R (*)(A...)> {};

template <class T> struct IsOptional : std::false_type {};
template <class T> struct IsOptional<std::optional<T>> : std::true_type {};
template <class T> struct IsVector : std::false_type {};
template <class T> struct IsVector<std::vector<T>> : std::true_type {};
template <class T> struct IsExpected : std::false_type {};
template <class T, class E> struct IsExpected<std::expected<T, E>> : std::true_type {};

template <class T>
concept IsRecord = requires {
  json::Record<T>::name;
};

template <class P> constexpr std::uint8_t injection_of() {
  using D = std::remove_cvref_t<P>;
  if constexpr (std::is_same_v<D, AppHandle>)
    return kInjectAppHandle;
  else if constexpr (std::is_same_v<D, AppState>)
    return kInjectAppState;
  else if constexpr (std::is_same_v<D, PendingAuthLink>)
    return kInjectPendingAuthLink;
  else if constexpr (std::is_same_v<D, PendingOAuthRequest>)
    return kInjectPendingOAuthRequest;
  else
    return 0;
}

// The row's kind (and record name) that a parameter type stands for.
struct KindOf {
  bool known = false;
  ArgKind kind = ArgKind::Text;
  std::string_view record = {};
};

template <class D> KindOf kind_of() {
  if constexpr (std::is_same_v<D, std::string>)
    return {true, ArgKind::Text};
  else if constexpr (std::is_same_v<D, bool>)
    return {true, ArgKind::Boolean};
  else if constexpr (std::is_same_v<D, std::uint32_t>)
    return {true, ArgKind::U32};
  else if constexpr (std::is_same_v<D, std::uint64_t>)
    return {true, ArgKind::U64};
  else if constexpr (std::is_same_v<D, double>)
    return {true, ArgKind::Number};
  else if constexpr (std::is_same_v<D, std::optional<std::string>>)
    return {true, ArgKind::OptionalText};
  else if constexpr (std::is_same_v<D, std::optional<bool>>)
    return {true, ArgKind::OptionalBoolean};
  else if constexpr (std::is_same_v<D, std::optional<json::Value>>)
    return {true, ArgKind::OptionalAny};
  else if constexpr (std::is_same_v<D, json::Value>)
    return {true, ArgKind::Any};
  else if constexpr (std::is_same_v<D, std::vector<std::string>>)
    return {true, ArgKind::TextList};
  else if constexpr (IsRecord<D>)
    return {true, ArgKind::Record, json::Record<D>::name};
  else if constexpr (IsVector<D>::value) {
    if constexpr (IsRecord<typename D::value_type>)
      return {true, ArgKind::RecordList, json::Record<typename D::value_type>::name};
    else
      return {};
  } else
    return {};
}

// Looks the key up in the payload; nullptr when absent (a payload that is no object has no
// keys).
const json::Value* find_argument(const json::Value& payload, std::string_view key);

// Reads one JSON argument of type D. Failure: the full invalid-args text.
template <class D>
std::expected<D, std::string> read_argument(const CommandSpec& entry, const ArgSpec& arg,
                                            const Payload& payload) {
  if (std::holds_alternative<RawBytes>(payload))
    return std::unexpected(invalid_args_text(arg.key, entry.name, raw_payload_reason(arg.key)));
  const json::Value* v = find_argument(std::get<json::Value>(payload), arg.key);
  if (v == nullptr) {
    if constexpr (IsOptional<D>::value) {
      return D{};
    } else {
      return std::unexpected(
          invalid_args_text(arg.key, entry.name, missing_key_text(entry.name, arg.key)));
    }
  }
  if constexpr (std::is_same_v<D, json::Value>) {
    return *v; // any value, null included
  } else if constexpr (std::is_same_v<D, std::optional<json::Value>>) {
    if (v->is_null())
      return D{};
    return D{*v};
  } else {
    auto r = json::read_value<D>(*v);
    if (!r)
      return std::unexpected(invalid_args_text(arg.key, entry.name, r.error()));
    return std::move(*r);
  }
}

template <class T> std::string write_answer(const T& value) {
  if constexpr (IsOptional<T>::value) {
    return value ? write_answer(*value) : std::string("null");
  } else if constexpr (std::is_same_v<T, json::Value>) {
    return json::write(value, json::Style::Compact);
  } else {
    return json::write_as<T>(value, json::Style::Compact);
  }
}

template <class R> Answer to_answer(R&& result) {
  using D = std::remove_cvref_t<R>;
  if constexpr (IsExpected<D>::value) {
    if (!result)
      return std::unexpected(std::string(result.error()));
    if constexpr (std::is_void_v<typename D::value_type>)
      return std::string("null");
    else
      return write_answer(*result);
  } else {
    return write_answer(result);
  }
}

template <class Work> Answer invoke_to_answer(Work&& run) {
  using R = decltype(run());
  if constexpr (std::is_void_v<R>) {
    run();
    return std::string("null");
  } else {
    return to_answer(run());
  }
}

// A parameter's slot between reading and calling: the decoded value, or the injected pointer.
template <class P>
using Slot = std::conditional_t<injection_of<P>() != 0, std::remove_cvref_t<P>*,
                                std::optional<std::remove_cvref_t<P>>>;

template <class P> std::remove_cvref_t<P>& unwrap(Slot<P>& slot) {
  return *slot; // the injected object, or the value read
}

template <class P>
bool fill_slot(Slot<P>& slot, const CommandSpec& entry, std::size_t& json_index,
               const Payload& payload, const Injected& injected, std::string& error) {
  constexpr std::uint8_t inj = injection_of<P>();
  if constexpr (inj != 0) {
    std::remove_cvref_t<P>* ptr = nullptr;
    std::string_view field;
    if constexpr (inj == kInjectAppHandle)
      ptr = injected.app, field = "app";
    else if constexpr (inj == kInjectAppState)
      ptr = injected.app_state, field = "AppState";
    else if constexpr (inj == kInjectPendingAuthLink)
      ptr = injected.pending_auth_link, field = "PendingAuthLink";
    else
      ptr = injected.pending_oauth_request, field = "PendingOAuthRequest";
    if (ptr == nullptr) {
      error = missing_state_text(entry.name, field);
      return false;
    }
    slot = ptr;
    return true;
  } else {
    auto r = read_argument<std::remove_cvref_t<P>>(entry, entry.args[json_index++], payload);
    if (!r) {
      error = std::move(r.error());
      return false;
    }
    slot.emplace(std::move(*r));
    return true;
  }
}

template <class F, class... P, std::size_t... I>
PrepareResult prepare_call(const F& work, const CommandSpec& entry, const Payload& payload,
                           const Injected& injected, std::tuple<P...>*, std::index_sequence<I...>) {
  std::tuple<Slot<P>...> slots;
  [[maybe_unused]] std::size_t json_index = 0;
  std::string error;
  // JSON arguments are read in the row's order; the first failure ends the reading and the
  // arguments behind it are not looked at. Injected ones are checked in the same pass.
  const bool ok =
      (fill_slot<P>(std::get<I>(slots), entry, json_index, payload, injected, error) && ...);
  if (!ok)
    return std::unexpected(std::move(error));
  return PreparedCall([work, slots = std::move(slots)]() mutable -> Answer {
    return invoke_to_answer(
        [&]() -> decltype(auto) { return work(unwrap<P>(std::get<I>(slots))...); });
  });
}

template <class F, class... P>
PrepareResult prepare_call(const F& work, const CommandSpec& entry, const Payload& payload,
                           const Injected& injected, std::tuple<P...>* tag) {
  return prepare_call(work, entry, payload, injected, tag, std::index_sequence_for<P...>{});
}

// Throws std::logic_error when the parameters do not fit the row.
void check_signature(const CommandSpec& entry, std::span<const KindOf> json_params,
                     std::uint8_t injected, bool injected_after_json);

template <class... P> void check_params(const CommandSpec& entry, std::tuple<P...>*) {
  std::vector<KindOf> json_params;
  std::uint8_t injected = 0;
  bool after = true;
  bool seen_injected = false;
  [[maybe_unused]] auto one = [&]<class Q>() {
    constexpr std::uint8_t inj = injection_of<Q>();
    if constexpr (inj != 0) {
      injected |= inj;
      seen_injected = true;
    } else {
      if (seen_injected)
        after = false;
      json_params.push_back(kind_of<std::remove_cvref_t<Q>>());
    }
  };
  (one.template operator()<P>(), ...);
  check_signature(entry, json_params, injected, after);
}

} // namespace detail

template <class F> void CommandRegistry::add(std::string_view name, F work) {
  const CommandSpec& entry = row_for(name);
  using Args = typename detail::FnTraits<std::decay_t<F>>::Args;
  detail::check_params(entry, static_cast<Args*>(nullptr));
  const CommandSpec* row = &entry;
  insert(entry,
         [work = std::move(work), row](const Payload& payload,
                                       const Injected& injected) -> PrepareResult {
           return detail::prepare_call(work, *row, payload, injected, static_cast<Args*>(nullptr));
         });
}

} // namespace tesmera::shell
