// The request language: a verb word, then keywords as people write them
// (`alloc fi(input1) da('prod.data') shr`) or text units by mnemonic or hexadecimal key
// (`DALVLSER(VOL001,VOL002)`, `X'0060'(A,,X'C1C2')`), turned into the text units of a request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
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
  // Forms of the keyword layer that stand for more than one request:
  std::string reuse_ddname;   // `reuse`: this DD is freed first when the job step has it
  bool free_all = false;      // `free all`: every DD of the job step, one request each
  std::vector<Request> then;  // `free fi(a,b)`: the requests for the further DDs, in order
};

struct ParseError {
  std::size_t column = 0;  // 1-based
  std::string message;     // what was found and what was expected
};

using ParseResult = std::variant<Request, ParseError>;

// What a request may leave to the job step it runs in.
struct ParseOptions {
  char message_class = 'A';  // the class of `sysout(*)`: the job's message class
};

ParseResult parse_request(std::string_view line);
ParseResult parse_request(std::string_view line, const ParseOptions &options);

// Reads requests into storage the caller keeps. The reader's own working storage (the
// arguments of a keyword, the keys seen) and the units, parameters and names of `into` are
// reused, so that reading a text no larger than one read before allocates nothing; faults
// are reported in `error`, whose message keeps its storage too. Nothing is thrown.
class RequestReader {
 public:
  RequestReader();
  ~RequestReader();
  RequestReader(const RequestReader &) = delete;
  RequestReader &operator=(const RequestReader &) = delete;

  // True with the request in `into`; false with the fault in `error`, `into` then holding
  // nothing of use. Read into the same request each time for the storage to settle.
  bool read(std::string_view line, const ParseOptions &options, Request &into, ParseError &error);

  struct Scratch;

 private:
  std::unique_ptr<Scratch> scratch_;
};

// The same with a reader of the calling thread's own.
bool parse_request(std::string_view line, const ParseOptions &options, Request &into, ParseError &error);

// `free fi(ddname)` as the keyword layer builds it, the unit marked as coming from `column`.
Request free_request(const std::string &ddname, std::size_t column);
// The same built into `into`, in the storage it already has; returns `into`.
const Request &free_request(std::string_view ddname, std::size_t column, Request &into);

// A unit's bytes as they lie in the request: key, count, then length and value of each
// parameter, with text parameters in EBCDIC when `ebcdic` (through `to_ebcdic`).
using Converter = void (*)(uint8_t *data, std::size_t n);
Bytes encode_unit(const Unit &u, bool ebcdic, Converter to_ebcdic);
// The same written into `out`, in the storage it already has when that is enough.
void encode_unit(const Unit &u, bool ebcdic, Converter to_ebcdic, Bytes &out);

// The keyword words a verb accepts, for help and error texts.
std::vector<std::string_view> keywords_of(uint8_t verb);

// A keyword of a verb with the keys of the units it builds (none for a form such as `reuse`).
struct KeywordKeys {
  std::string_view names;  // '|'-separated, the first the one shown
  std::vector<uint16_t> keys;
};
std::vector<KeywordKeys> keyword_keys(uint8_t verb);

// Splits a line into words as the request language does (apostrophes and parentheses
// group), for commands typed beside requests (`set ebcdic`, `explain 0410`).
std::vector<std::string> split_words(std::string_view line);

}  // namespace svc99::cli
