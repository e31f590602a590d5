// The correction dictionary's commands: its store, the deletion records and the term check.
#include <optional>
#include <string>

#include "shell/register_commands.hpp"
#include "speakers/dictionary.hpp"
#include "speakers/dictionary_term_check.hpp"

namespace tesmera::shell {

void register_speakers_commands(CommandRegistry& r) {
  r.add("load_dictionary", &speakers::load_dictionary);
  r.add("save_dictionary", &speakers::save_dictionary);
  r.add("update_dictionary", &speakers::update_dictionary);
  r.add("update_dictionary_term", &speakers::update_dictionary_term);
  r.add("save_dictionary_with_deletions", &speakers::save_dictionary_with_deletions);
  r.add("load_dictionary_deletions", &speakers::load_dictionary_deletions);
  r.add("clear_dictionary_deletions", &speakers::clear_dictionary_deletions);
  r.add("record_dictionary_deletions", &speakers::record_dictionary_deletions);
  r.add("dictionary_file_exists", &speakers::dictionary_file_exists);
  r.add("check_dictionary_term", [](const std::string& wrong, const std::string& correct) {
    return speakers::check_dictionary_term(wrong, correct);
  });
}

} // namespace tesmera::shell
