// The speakers' commands: the correction dictionary (its store, the deletion records and the
// term check, its statistics and suggestions), the speaker profiles, voice enrolment, and keeping
// speaker names stable across meetings.
#include <optional>
#include <string>
#include <vector>

#include "shell/dispatcher.hpp"
#include "shell/register_commands.hpp"
#include "speakers/dictionary.hpp"
#include "speakers/dictionary_stats.hpp"
#include "speakers/dictionary_term_check.hpp"
#include "speakers/kanji_suggestions.hpp"
#include "speakers/profile_update.hpp"
#include "speakers/speaker_labels.hpp"
#include "speakers/speaker_profiles.hpp"
#include "speakers/voice_enrolment.hpp"

namespace tesmera::shell {

// Functions passed by address show the registry their own parameter list, while a lambda spells
// its list out here. Replacing a lambda with an address is not always equivalent: a function
// pointer carries no default arguments, and the address of an overloaded name is ambiguous.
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
  // Both arguments are strings, so a swapped pair would still compile; the order must follow the
  // table row, the wrong spelling first.
  r.add("check_dictionary_term", [](const std::string& wrong, const std::string& correct) {
    return speakers::check_dictionary_term(wrong, correct);
  });
  r.add("count_term_occurrences",
        [](const std::string& wrong) { return speakers::count_term_occurrences(wrong); });
  r.add("dictionary_impact", [] { return speakers::dictionary_impact(); });
  r.add("suggest_dictionary_kanji", [] { return speakers::suggest_dictionary_kanji(); });

  r.add("list_speaker_profiles", &speakers::list_speaker_profiles);
  r.add("delete_speaker_profile",
        [](const std::string& name) { return speakers::delete_speaker_profile(name); });
  // The old name comes first. Reversed, the call would still compile but ask for the rename in the
  // opposite direction.
  r.add("rename_speaker_profile", [](const std::string& old_name, const std::string& new_name) {
    return speakers::rename_speaker_profile(old_name, new_name);
  });
  r.add("find_similar_speaker_profiles", &speakers::find_similar_speaker_profiles);
  // The speaker map comes first and the embeddings path second, the other way round from
  // forget_speaker_voice, which starts with the path. As all of them are strings, the compiler
  // does not notice a mix-up.
  r.add("save_speaker_profiles",
        [](const std::string& speaker_map_json, const std::string& embeddings_path) {
          return speakers::save_speaker_profiles(speaker_map_json, embeddings_path);
        });
  r.add("forget_speaker_voice",
        [](const std::string& embeddings_path, const std::string& speaker_id) {
          return speakers::forget_speaker_voice(embeddings_path, speaker_id);
        });
  // The inner lambda captures the three parameters by reference, which holds only while this
  // handler has not returned. Work that was merely queued and left running would need its own
  // copies of the name, the path and the segments.
  r.add("enroll_voiceprint", [](const std::string& name, const std::string& audio_path,
                                const std::vector<storage::EnrollSegment>& segments) {
    // ffmpeg, the upload and the polls take minutes: they wait on the blocking pool.
    return wait_on_blocking_pool(
        [&] { return speakers::enroll_voiceprint(name, audio_path, segments); });
  });
  r.add("map_speaker_labels", &speakers::map_speaker_labels);
  r.add("rename_speaker_in_transcript", &speakers::rename_speaker_in_transcript);
}

} // namespace tesmera::shell
