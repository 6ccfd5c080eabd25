// The request language: a verb word, then keywords as people write them
// (`alloc fi(input1) da('prod.data') shr`) or text units by mnemonic or hexadecimal key
// (`DALVLSER(VOL001,VOL002)`, `X'0060'(A,,X'C1C2')`), turned into the text units of a request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "keys.h"

namespace svc99::cli {

using Bytes = std::vector<uint8_t>;

struct Param {
  Bytes bytes;        // ASCII characters for a text parameter; the bytes themselves otherwise
  bool text = false;  // turned into EBCDIC when the request is sent in EBCDIC
};

struct Unit {
  uint16_t key = 0;
  const KeyInfo *info = nullptr;  // the key's row, when the command knows the key
  std::vector<Param> params;
  std::size_t column = 0;  // 1-based column of the word it came from
  std::string label;       // the name a return unit was given (`rtdsn(name)`)
};

struct Request {
  uint8_t verb = 0;
  std::vector<Unit> units;
};

struct ParseError {
  std::size_t column = 0;  // 1-based
  std::string message;     // what was found and what was expected
};

using ParseResult = std::variant<Request, ParseError>;

ParseResult parse_request(std::string_view line);

// A unit's bytes as they lie in the request: key, count, then length and value of each
// parameter, with text parameters in EBCDIC when `ebcdic` (through `to_ebcdic`).
using Converter = void (*)(uint8_t *data, std::size_t n);
Bytes encode_unit(const Unit &u, bool ebcdic, Converter to_ebcdic);

// The keyword words a verb accepts, for help and error texts.
std::vector<std::string_view> keywords_of(uint8_t verb);

// Splits a line into words as the request language does (apostrophes and parentheses
// group), for commands typed beside requests (`set ebcdic`, `explain 0410`).
std::vector<std::string> split_words(std::string_view line);

}  // namespace svc99::cli
