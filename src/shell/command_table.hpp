// The fixed table of the page's commands: name, JSON arguments (key and kind, in reading
// order), injected arguments, the kind of thread the work runs on and the owning subsystem.
// The table lists every command the page may call; a command is callable only once some
// subsystem has registered its work function (command_registry.hpp).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace tesmera::shell {

enum class RunKind : std::uint8_t {
  MainThread,    // inside dispatch_command, on the thread that owns the event loop
  Async,         // a task on the async pool
  AsyncBlocking, // arguments read on the async pool, work handed to the blocking pool
  // Arguments read and work run on the blocking pool, one call after another in the order the
  // calls arrived: the writes of a meeting's files, where a later save must land last.
  BlockingInOrder,
};

// How one JSON argument is read from the payload.
enum class ArgKind : std::uint8_t {
  Text,            // std::string; absent or null refused
  Boolean,         // bool
  U32,             // std::uint32_t
  U64,             // std::uint64_t
  Number,          // double
  OptionalText,    // std::optional<std::string>; absent or null -> none
  OptionalBoolean, // std::optional<bool>
  OptionalAny,     // std::optional<json::Value>; absent or null -> none
  Any,             // json::Value; absent refused, null accepted as null
  TextList,        // std::vector<std::string>
  Record,          // a record type (ArgSpec::record names it)
  RecordList,      // std::vector of a record type
};

struct ArgSpec {
  std::string_view key;
  ArgKind kind = ArgKind::Text;
  std::string_view record = {}; // record name for Record / RecordList
};

// Arguments that are not read from the payload; a bit set in CommandSpec::injected.
enum Injection : std::uint8_t {
  kInjectAppHandle = 1,
  kInjectAppState = 2,
  kInjectPendingAuthLink = 4,
  kInjectPendingOAuthRequest = 8,
};

// The subsystem whose data the command works on (1 storage ... 5 speakers).
enum class Subsystem : std::uint8_t {
  Storage = 1,
  Shell = 2,
  Recording = 3,
  Processing = 4,
  Speakers = 5,
};

inline constexpr std::size_t kMaxCommandArgs = 7;

struct CommandSpec {
  std::string_view name;
  RunKind run = RunKind::MainThread;
  Subsystem owner = Subsystem::Shell;
  std::uint8_t injected = 0;
  // A save of the user's data that runs off the main thread: quitting waits for every call of
  // it already received (Dispatcher::finish_saves), so nothing the page handed over is lost.
  bool finish_before_exit = false;
  std::uint8_t arg_count = 0;
  std::array<ArgSpec, kMaxCommandArgs> args{};

  constexpr std::span<const ArgSpec> arguments() const { return {args.data(), arg_count}; }
};

// All rows, sorted by name.
std::span<const CommandSpec> command_table();

// The row of that exact name (byte for byte), or nullptr.
const CommandSpec* find_command_spec(std::string_view name);

// Every name of the table is 11 to 32 bytes long or exactly 37; a name of another length can
// be turned away without comparing it with anything.
constexpr bool is_possible_command_name_length(std::size_t n) {
  return (n >= 11 && n <= 32) || n == 37;
}

} // namespace tesmera::shell
