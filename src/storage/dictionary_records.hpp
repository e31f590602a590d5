// The correction dictionary (dictionary.json) and one account's deleted keys (a value of
// dictionary_deletions.json). The files, their lock and the rules for entries belong to the
// speakers subsystem; these are only the records and their JSON forms.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "json/json.hpp"

namespace tesmera::storage {

struct DictionaryData {
  // Misrecognised text -> correct text. The order of entries carries no meaning.
  std::map<std::string, std::string> people;
  std::map<std::string, std::string> terms;

  bool operator==(const DictionaryData&) const = default;
};

struct DictKeys {
  std::vector<std::string> people; // kept in order, repetitions included
  std::vector<std::string> terms;

  bool operator==(const DictKeys&) const = default;
};

// The whole text of dictionary.json (nothing but white space after the record).
json::Result<DictionaryData> parse_dictionary(std::string_view text);
// The argument `dictionary` given as an object or as an array of the two maps.
json::Result<DictionaryData> dictionary_from_object(const json::Value& object);
json::Result<DictionaryData> dictionary_from_array(const json::Value& array);
// Pretty form for dictionary.json; compact form for the answers of the dictionary commands.
std::string dictionary_to_json(const DictionaryData& dictionary);
std::string serialize_dictionary(DictionaryData dictionary);

// One account's value in dictionary_deletions.json. The file as a whole reads as
// json::read<std::map<std::string, DictKeys>>.
json::Result<DictKeys> parse_dict_keys(std::string_view text);
std::string serialize_dict_keys(DictKeys keys);

} // namespace tesmera::storage

template <> struct tesmera::json::Record<tesmera::storage::DictionaryData> {
  using T = tesmera::storage::DictionaryData;
  static constexpr std::string_view name = "DictionaryData";
  static constexpr auto fields =
      std::make_tuple(required("people", &T::people), required("terms", &T::terms));
};

template <> struct tesmera::json::Record<tesmera::storage::DictKeys> {
  using T = tesmera::storage::DictKeys;
  static constexpr std::string_view name = "DictKeys";
  static constexpr auto fields =
      std::make_tuple(defaulted("people", &T::people, true), defaulted("terms", &T::terms, true));
};
