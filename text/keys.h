// The text-unit keys of every verb as the request language knows them: mnemonic, how a parameter
// written in the request language becomes bytes, and how a returned value reads.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace svc99::cli {

// How the parameters of a key are written.
enum class Kind : uint8_t {
  flag,    // no parameter
  text,    // characters; unquoted words are upper-cased
  dsname,  // a data set name: as text, but a quoted name keeps its apostrophes (upper-cased)
  path,    // characters exactly as written
  number,  // a decimal number stored big-endian in `width` bytes
  code,    // a named code (or a number) of `width` bytes
  recfm,   // record-format letters combined into one byte
  room,    // a return unit: the parameter is room for the value
};

// How a returned value, or a code parameter, reads.
enum class Decode : uint8_t {
  none,
  text,
  status,
  disp,
  dsorg,
  number,
  attributes,
  type,
  dummy,
  recorg,
  dsntype,
  spin,
  avgrec,
  pathdisp,
  recfm,
  space_format,
  label,
  inout,
  fcb,
  eropt,
  pathopts,  // z/OS UNIX file options: bits combined
  pathmode,  // z/OS UNIX file access attributes: bits combined
  hex,
};

struct KeyInfo {
  uint8_t verb;
  uint16_t key;
  std::string_view name;
  Kind kind;
  uint8_t width;  // bytes of a number or code
  uint16_t room;  // room that the keyword layer gives a return unit
  Decode decode;  // codes of a code key; how a return unit's value reads
};

struct CodeName {
  std::string_view name;
  uint16_t value;
};

// The keys of one verb (1 to 7), in key order.
std::span<const KeyInfo> keys_of(uint8_t verb);
// A key of a verb, or null when the verb has none such.
const KeyInfo *find_key(uint8_t verb, uint16_t key);
// A key by mnemonic (any verb, any case), or null.
const KeyInfo *find_mnemonic(std::string_view name);
// The named values of a code family; the first name of a value is the one shown.
std::span<const CodeName> codes_of(Decode d);

// The verb's word in the request language ("alloc") and its description.
std::string_view verb_word(uint8_t verb);
std::string_view verb_description(uint8_t verb);

}  // namespace svc99::cli
