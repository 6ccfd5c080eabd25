// The statement layer of the JCL reader: the lines of a job stream read into statements
// (continuations joined, in-stream data set aside), symbols substituted, and operands
// parsed into plain values. The job builder (reader.h) and the procedure expansion work on
// these: a procedure's statements are read the same way and substituted with its symbols.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostics.h"
#include "job.h"

namespace svc99::jobs {

enum class Operation : uint8_t {
  job,
  exec,
  dd,
  proc,
  pend,
  set,
  if_,
  else_,
  endif,
  include,
  jcllib,
  output,
  export_,
  command,
};

// An operand or a member of an operand's list: `KEY=value`, a positional value, a list in
// parentheses or `NAME(...)` (a word with a list after it: a member, a generation).
struct Value {
  std::string keyword;  // KEY of `KEY=value`; empty for a positional value
  std::string text;     // the word, or a quoted value's characters (doubled apostrophes single)
  bool quoted = false;
  bool parenthesized = false;  // `items` hold the members of the list in parentheses
  std::vector<Value> items;
  Position at;         // the first character (the keyword's, when there is one)
  Position value_at;   // the value's first character
  std::string source;  // the value as written (after substitution), parentheses and apostrophes kept
  bool empty() const { return text.empty() && !quoted && !parenthesized; }
};

// One listing line: what the job stream held, or what substitution made of a statement.
struct ListingLine {
  enum class Kind : uint8_t { statement, continuation, comment, data, substituted, ignored };
  Kind kind = Kind::statement;
  std::size_t line = 0;  // the line of the submitted text (of the procedure or member, when `procedure` names one); 0
                         // for a substituted statement
  std::string text;      // a procedure's lines marked as the platform's listing marks them: XX, X/ (overridden), ++, +/
                         // (in-stream), *** (comments)
  std::string procedure;  // the procedure or INCLUDE member the line comes from; empty for the job stream
};

struct Statement {
  Origin origin;
  std::string name;  // column 3 onwards; `PROCSTEP.DDNAME` for an override
  Position name_at;
  Operation op = Operation::command;
  std::string operation;  // as written
  Position operation_at;
  std::string text;                 // the operand field, continuations joined
  std::vector<Position> positions;  // where each character of `text` came from
  bool implicit = false;            // a SYSIN DD * the reader supplied for data with no DD before it
  std::vector<std::string> data;    // the 80-byte records of DD * / DD DATA
  bool data_form = false;           // DD DATA
  std::string delimiter;            // DLM=
  std::vector<Value> operands;      // filled by parse_operands
  bool substituted = false;         // symbols changed `text` (or overrides changed the operands)
  bool expanded = false;            // a statement of a called procedure
  std::string call_step;            // expanded: the name of the job's EXEC that called the procedure
};

// Reads the job stream's lines into statements. Faults go to `diag`; the statements that
// could be read are returned all the same, so that every fault of the job is reported.
std::vector<Statement> read_statements(std::string_view stream, Diagnostics &diag,
                                       std::vector<ListingLine> *listing = nullptr);

// Symbols and their values (substitution texts), by name in upper case.
using Symbols = std::map<std::string, std::string, std::less<>>;

// Replaces the symbols of `s.text` with their values, by the platform's rules: `&NAME` ends
// at a character that cannot be part of a name, a period right after it is dropped, `&&` is
// no symbol, and inside apostrophes only PARM and ACCT have symbols (and only defined ones).
// An undefined symbol is a fault, except in DSN= where `&NAME` names a temporary data set.
void substitute(Statement &s, const Symbols &symbols, Diagnostics &diag);

// Replaces the symbols of in-stream records with their values, as they are read when the job
// runs: `&NAME` and `&NAME.` (names in upper case, as JCL writes them) of a symbol in `values`;
// an undefined symbol, a name longer than 8 characters and `&&` stay as written, and a
// substituted text is not scanned again. Each record keeps its length (80 bytes): a value
// shorter than its symbol is followed by as many blanks at the end of its word (so the fields
// after it keep their columns), a longer one takes the blanks after its word, leaving one
// between words, and only where there are not enough does the rest of the record move right,
// what passes the record's end being lost. Returns the number of records changed.
std::size_t substitute_data(std::vector<std::string> &records, const Symbols &values);

// Parses `s.text` into `s.operands`.
void parse_operands(Statement &s, Diagnostics &diag);

// A SET, PROC or EXEC value as a symbol's substitution text: a quoted value's characters, or
// the value as written with `&&` made `&`.
std::string symbol_value(const Value &v);

// True for a name of 1 to 8 letters, digits and national characters, not starting with a digit.
bool valid_name(std::string_view name);

// The statement as the listing shows it after substitution: `//NAME OP operands`.
std::string statement_line(const Statement &s);

}  // namespace svc99::jobs
