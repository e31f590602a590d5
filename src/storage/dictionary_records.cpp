/*
 * Each function hands its text or value to the JSON layer, which finds the field list in the
 * header's Record specialisation, so a change to the stored shape is made there alone. Read errors
 * come back unchanged in the Result.
 */
#include "storage/dictionary_records.hpp"

namespace tesmera::storage {

json::Result<DictionaryData> parse_dictionary(std::string_view text) {
  return json::read<DictionaryData>(text);
}

json::Result<DictionaryData> dictionary_from_object(const json::Value& object) {
  return json::read_value<DictionaryData>(object);
}

json::Result<DictionaryData> dictionary_from_array(const json::Value& array) {
  return json::read_value<DictionaryData>(array);
}

// Pretty or Compact changes only the layout, so parse_dictionary reads either.
std::string dictionary_to_json(const DictionaryData& dictionary) {
  return json::write_as(dictionary, json::Style::Pretty);
}

std::string serialize_dictionary(DictionaryData dictionary) {
  return json::write_as(dictionary, json::Style::Compact);
}

json::Result<DictKeys> parse_dict_keys(std::string_view text) {
  return json::read<DictKeys>(text);
}

std::string serialize_dict_keys(DictKeys keys) {
  return json::write_as(keys, json::Style::Compact);
}

} // namespace tesmera::storage
