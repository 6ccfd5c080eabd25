// The JCL reader's messages: one numbered series (JCL0001 onwards, listed in docs/jcl.md)
// and one function through which every fault passes, naming its line and column.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "job.h"

namespace svc99::jobs {

enum class Msg : uint16_t {
  line_too_long = 1,
  control_character,
  not_a_statement,
  no_operation,
  unknown_operation,
  continuation_expected,
  continuation_column,
  quote_continuation,
  unclosed_quote,
  after_null,
  missing_then,
  bad_name,
  symbol_undefined,
  symbol_too_long,
  set_value,
  system_symbol_set,
  unbalanced,
  unexpected_token,
  nesting_too_deep,
  job_not_first,
  no_job,
  no_steps,
  second_job,
  unknown_parameter,
  duplicate_parameter,
  bad_value,
  missing_value,
  positional_misplaced,
  conflict,
  not_supported,
  dd_outside_step,
  duplicate_dd,
  concatenation_alone,
  referback_unknown,
  dlm_without_data,
  parm_too_long,
  cond_count,
  exec_needs_program,
  procedure_not_found,
  if_expression,
  else_without_if,
  endif_without_if,
  if_not_closed,
  if_too_deep,
  dsname_invalid,
  implicit_data_outside_step,
  name_required,
  duplicate_else,
  proc_without_pend,
  pend_without_proc,
  proc_in_procedure,
  not_in_procedure,
  jcllib_misplaced,
  member_not_found,
  library_unreadable,
  procedures_too_deep,
  includes_too_deep,
  procstep_unknown,
  too_many_steps,
  duplicate_procedure,
  proc_operand,
  expansion_too_large,
  symbol_unused,
  nested_override,
  symbols_without_data,
};

struct Diagnostic {
  Position at;  // in the submitted text: for a fault inside a procedure or INCLUDE member, where the job calls it
  Msg msg = Msg::line_too_long;
  std::string id;      // JCL0001
  std::string text;    // the message, its inserts filled in
  std::string within;  // `procedure IGYWCL`, `INCLUDE member X`: the text the fault lies in, when not the job's own
  Position within_at;  // the fault's line and column in that text
};

// A text a procedure call or an INCLUDE brings into the job: what it is, and where it is called.
struct TextSource {
  std::string what;  // `procedure NAME`, `INCLUDE member NAME`
  Position called_at;
};

// The message's id and text pattern, `{}` standing for each insert in turn.
struct MessageRow {
  Msg msg;
  std::string_view pattern;
};
std::string message_id(Msg m);
std::string_view message_pattern(Msg m);
// Every message of the series, in number order (for the documentation's list and its test).
std::vector<MessageRow> message_rows();

class Diagnostics {
 public:
  // The one place a fault is reported: the message at `at`, inserts filled into its pattern.
  void error(Position at, Msg m, std::initializer_list<std::string_view> inserts = {});
  // Registers a text brought into the job; positions in it carry the number returned.
  uint32_t add_source(std::string what, Position called_at);
  // A fault found while that text was read on its own (its positions had no source yet).
  void forward(Diagnostic d, uint32_t source);
  const std::vector<Diagnostic> &list() const { return list_; }
  bool empty() const { return list_.empty(); }
  std::vector<Diagnostic> take() { return std::move(list_); }
  // While muted (a look ahead at operands that are read again later), faults are dropped.
  bool muted = false;

 private:
  void place(Diagnostic &d) const;
  std::vector<Diagnostic> list_;
  std::vector<TextSource> sources_;
};

// `line 3 column 12: JCL0013 the symbol &X has no value`; inside a procedure
// `line 2 column 14: in procedure P, line 5 column 20: JCL0013 ...`
std::string format(const Diagnostic &d);

}  // namespace svc99::jobs
