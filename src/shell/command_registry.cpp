/*
 * Holds the non-template half of command binding: the error texts, the argument lookup, the check
 * of a work function's parameters against its row, and the map from name to bound work.
 * Registration passes through row_for, check_signature and insert in that order, and each throws
 * on a mismatch, so work that does not fit its row is never stored. A call then uses find and the
 * stored prepare function, which reports unreadable arguments with the texts built here.
 */
#include "shell/command_registry.hpp"

namespace tesmera::shell {

std::string not_found_text(std::string_view command) {
  return "command " + std::string(command) + " not found";
}

std::string missing_key_text(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " missing required key " + std::string(key);
}

std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view reason) {
  std::string out = "invalid args `";
  out += key;
  out += "` for command `";
  out += command;
  out += "`: ";
  out += reason;
  return out;
}

std::string raw_payload_reason(std::string_view key) {
  return "expected a JSON value for key " + std::string(key) + ", but the call carried raw bytes";
}

std::string missing_state_text(std::string_view command, std::string_view field) {
  return "command " + std::string(command) + " needs " + std::string(field) +
         ", which is not available here";
}

std::string task_failure_text(std::string_view command, std::string_view what) {
  return "command " + std::string(command) + " failed: " + std::string(what);
}

namespace detail {

// The result points into the payload and lives no longer than it. A key holding null gives a
// pointer to a null value, not nullptr, so read_argument can tell null from absent.
const json::Value* find_argument(const json::Value& payload, std::string_view key) {
  if (!payload.is_object())
    return nullptr;
  // The object's map compares with std::less<>, so the key is looked up without a copy.
  const auto& object = payload.get_ref<const json::Value::object_t&>();
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &it->second;
}

namespace {

std::string_view kind_name(ArgKind kind) {
  switch (kind) {
  case ArgKind::Text:
    return "text";
  case ArgKind::Boolean:
    return "boolean";
  case ArgKind::U32:
    return "u32";
  case ArgKind::U64:
    return "u64";
  case ArgKind::Number:
    return "number";
  case ArgKind::OptionalText:
    return "optional text";
  case ArgKind::OptionalBoolean:
    return "optional boolean";
  case ArgKind::OptionalAny:
    return "optional any";
  case ArgKind::Any:
    return "any";
  case ArgKind::TextList:
    return "list of text";
  case ArgKind::Record:
    return "record";
  case ArgKind::RecordList:
    return "list of records";
  }
  return "?";
}

} // namespace

void check_signature(const CommandSpec& entry, std::span<const KindOf> json_params,
                     std::uint8_t injected, bool injected_after_json) {
  const std::string where = "command " + std::string(entry.name) + ": ";
  // Must come first: the loop below indexes entry.args by the parameter count, which this makes
  // equal to the row's.
  if (json_params.size() != entry.arg_count)
    throw std::logic_error(where + "the work function takes " + std::to_string(json_params.size()) +
                           " JSON arguments, the table " + std::to_string(entry.arg_count));
  for (std::size_t i = 0; i < json_params.size(); ++i) {
    const ArgSpec& want = entry.args[i];
    const KindOf& got = json_params[i];
    if (!got.known)
      throw std::logic_error(where + "argument " + std::string(want.key) +
                             " has a parameter type the dispatcher cannot read");
    // The kind alone is not enough: a vector of FolderData bound to save_meetings is a RecordList
    // on both sides and differs only in the record name.
    if (got.kind != want.kind || got.record != want.record)
      throw std::logic_error(where + "argument " + std::string(want.key) + " is " +
                             std::string(kind_name(want.kind)) + " " + std::string(want.record) +
                             " in the table, the parameter reads " +
                             std::string(kind_name(got.kind)) + " " + std::string(got.record));
  }
  // Both sides are bit masks, so the order of injected parameters among themselves is not checked.
  // A row with kApp | kState rejects work that takes only AppHandle&.
  if (injected != entry.injected)
    throw std::logic_error(where + "injected arguments differ from the table");
  if (!injected_after_json)
    throw std::logic_error(where + "injected arguments must follow the JSON arguments");
}

} // namespace detail

// The span does not own the rows, and registered commands keep pointers to them, so the table must
// outlive the registry.
CommandRegistry::CommandRegistry(std::span<const CommandSpec> table) : table_(table) {}

// A linear scan, so a table given to the constructor need not be sorted.
const CommandSpec& CommandRegistry::row_for(std::string_view name) const {
  for (const CommandSpec& entry : table_)
    if (entry.name == name)
      return entry;
  throw std::logic_error("command " + std::string(name) + " is not in the command table");
}

void CommandRegistry::insert(
    const CommandSpec& entry,
    std::function<PrepareResult(const Payload&, const Injected&)> prepare) {
  // On a duplicate name try_emplace leaves the first binding in place, and it still stands after
  // the throw below.
  const auto [it, inserted] =
      commands_.try_emplace(std::string(entry.name), RegisteredCommand{&entry, std::move(prepare)});
  (void)it;
  if (!inserted)
    throw std::logic_error("command " + std::string(entry.name) + " is registered twice");
}

// Ends the life of what find returned for this name; pointers to other commands stay valid, as map
// nodes do not move.
void CommandRegistry::remove(std::string_view name) {
  if (const auto it = commands_.find(name); it != commands_.end())
    commands_.erase(it);
}

const RegisteredCommand* CommandRegistry::find(std::string_view name) const {
  if (!is_possible_command_name_length(name.size()))
    return nullptr;
  const auto it = commands_.find(name);
  return it == commands_.end() ? nullptr : &it->second;
}

// The views point at the map's own keys, so each is valid only until its command is removed.
std::vector<std::string_view> CommandRegistry::names() const {
  std::vector<std::string_view> out;
  out.reserve(commands_.size());
  for (const auto& [name, command] : commands_)
    out.push_back(name);
  return out;
}

} // namespace tesmera::shell
