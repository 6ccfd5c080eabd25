#include "diagnostics.h"

#include <algorithm>
#include <cstdio>

namespace svc99::jobs {
namespace {

constexpr MessageRow rows[] = {
    {Msg::line_too_long, "the line is longer than 80 columns"},
    {Msg::control_character, "a control character (X'{}') is not JCL: write blanks instead of tabs"},
    {Msg::not_a_statement, "a JCL statement starts with // in columns 1 and 2: found '{}'"},
    {Msg::no_operation, "the statement has no operation (JOB, EXEC, DD, ...)"},
    {Msg::unknown_operation, "'{}' is not a JCL operation"},
    {Msg::continuation_expected,
     "the statement ends with a comma: its next line must start with // and a blank in column 3"},
    {Msg::continuation_column, "a continued statement goes on in columns 4 to 16: found column {}"},
    {Msg::quote_continuation, "a value in apostrophes goes on in column 16 of the next line, after // and blanks"},
    {Msg::unclosed_quote, "the apostrophe that opens this value is not closed"},
    {Msg::after_null, "the null statement on line {} ended the job: one job per file"},
    {Msg::missing_then, "the IF statement has no THEN"},
    {Msg::bad_name, "'{}' is not a name: 1 to 8 letters, digits or @ # $, not starting with a digit"},
    {Msg::symbol_undefined, "the symbol &{} has no value (SET it, or give it with --set)"},
    {Msg::symbol_too_long, "the symbol &{} is longer than 8 characters"},
    {Msg::set_value, "SET takes NAME=value operands: {}"},
    {Msg::system_symbol_set, "&{} is a system symbol: a job cannot set it"},
    {Msg::unbalanced, "the parentheses do not balance: {}"},
    {Msg::unexpected_token, "unexpected '{}': {}"},
    {Msg::nesting_too_deep, "the operand nests parentheses too deep"},
    {Msg::job_not_first, "the JOB statement must be the job's first statement"},
    {Msg::no_job, "the job has no JOB statement"},
    {Msg::second_job, "a second JOB statement: one job per file"},
    {Msg::no_steps, "the job has no EXEC statement"},
    {Msg::unknown_parameter, "{} is not a parameter of the {} statement"},
    {Msg::duplicate_parameter, "{} is given twice"},
    {Msg::bad_value, "{}={}: {}"},
    {Msg::missing_value, "{} needs a value: {}"},
    {Msg::positional_misplaced, "the positional operand '{}' must come first"},
    {Msg::conflict, "{} excludes {}"},
    {Msg::not_supported, "{} is not supported: {}"},
    {Msg::dd_outside_step, "a DD statement belongs to a step: no EXEC before it (JOBLIB and JOBCAT excepted)"},
    {Msg::duplicate_dd, "the step has a DD {} already (line {})"},
    {Msg::concatenation_alone, "a DD with no name concatenates to the named DD before it: there is none"},
    {Msg::referback_unknown, "the backward reference {} names no earlier {}"},
    {Msg::dlm_without_data, "DLM= belongs to DD * or DD DATA"},
    {Msg::parm_too_long, "PARM is {} characters long: at most 100"},
    {Msg::cond_count, "COND holds at most 8 tests: found {}"},
    {Msg::exec_needs_program, "EXEC needs PGM=name or a procedure name"},
    {Msg::procedure_not_found, "the procedure {} is not found (no procedure library holds it)"},
    {Msg::if_expression, "in the IF expression: {}"},
    {Msg::else_without_if, "ELSE without an IF before it"},
    {Msg::endif_without_if, "ENDIF without an IF before it"},
    {Msg::if_not_closed, "the IF statement has no ENDIF"},
    {Msg::if_too_deep, "IF statements nest at most 15 deep"},
    {Msg::dsname_invalid, "'{}' is not a data set name: {}"},
    {Msg::implicit_data_outside_step, "data lines before the first EXEC: in-stream data follows DD * in a step"},
    {Msg::name_required, "the {} statement needs a name in column 3"},
    {Msg::duplicate_else, "this IF has an ELSE already"},
    {Msg::proc_without_pend, "the in-stream procedure {} has no PEND"},
    {Msg::pend_without_proc, "PEND without a PROC before it"},
    {Msg::proc_in_procedure, "PROC inside the in-stream procedure {}: procedures are defined at the job's level"},
    {Msg::not_in_procedure, "the {} statement cannot stand in a procedure or an INCLUDE member"},
    {Msg::jcllib_misplaced, "JCLLIB comes once, after the JOB statement and before the first EXEC"},
    {Msg::member_not_found, "the INCLUDE member {} is not found (no JCLLIB or procedure library holds it)"},
    {Msg::library_unreadable, "the library {} cannot be read: {}"},
    {Msg::procedures_too_deep, "procedures nest at most 15 deep: the call of {} is the 16th"},
    {Msg::includes_too_deep, "INCLUDE members nest at most 15 deep: the INCLUDE of {} is the 16th"},
    {Msg::procstep_unknown, "{} names no step of the procedure {}"},
    {Msg::too_many_steps, "a job has at most 255 steps"},
    {Msg::duplicate_procedure, "the in-stream procedure {} is defined already (line {})"},
    {Msg::proc_operand, "PROC takes symbolic parameters with their defaults, NAME=value: {}"},
    {Msg::expansion_too_large, "the job expands to more than {} statements"},
    {Msg::symbol_unused, "the symbol &{} is not used by the procedure {}: its PROC does not define it"},
    {Msg::nested_override,
     "{} reaches into the procedure {} calls: a DD statement after a call overrides or adds to the steps of the "
     "procedure called, one level deep (override it in the procedure that calls {})"},
    {Msg::symbols_without_data, "SYMBOLS= belongs to DD * or DD DATA: symbols are substituted in in-stream data"},
};

}  // namespace

std::string message_id(Msg m) {
  char id[16];
  std::snprintf(id, sizeof id, "JCL%04u", static_cast<unsigned>(m));
  return id;
}

std::string_view message_pattern(Msg m) {
  for (const MessageRow &r : rows)
    if (r.msg == m) return r.pattern;
  return "{}";
}

std::vector<MessageRow> message_rows() {
  std::vector<MessageRow> out(std::begin(rows), std::end(rows));
  std::sort(out.begin(), out.end(), [](const MessageRow &a, const MessageRow &b) { return a.msg < b.msg; });
  return out;
}

uint32_t Diagnostics::add_source(std::string what, Position called_at) {
  sources_.push_back({std::move(what), called_at});
  return static_cast<uint32_t>(sources_.size());
}

// A position in a procedure or member is reported where the job calls that text (the
// outermost call, for nested ones), naming the text and the position in it.
void Diagnostics::place(Diagnostic &d) const {
  if (d.at.source == 0 || d.at.source > sources_.size()) {
    d.at.source = 0;
    return;
  }
  d.within = sources_[d.at.source - 1].what;
  d.within_at = {d.at.line, d.at.column, 0};
  Position call = sources_[d.at.source - 1].called_at;
  for (std::size_t hops = 0; call.source != 0 && call.source <= sources_.size() && hops <= sources_.size(); ++hops)
    call = sources_[call.source - 1].called_at;
  d.at = {call.line, call.column, 0};
}

void Diagnostics::forward(Diagnostic d, uint32_t source) {
  if (muted) return;
  d.at.source = source;
  place(d);
  list_.push_back(std::move(d));
}

void Diagnostics::error(Position at, Msg m, std::initializer_list<std::string_view> inserts) {
  if (muted) return;
  std::string text;
  std::string_view pattern = message_pattern(m);
  auto next = inserts.begin();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '{' && i + 1 < pattern.size() && pattern[i + 1] == '}') {
      if (next != inserts.end()) text += *next++;
      ++i;
    } else {
      text += pattern[i];
    }
  }
  Diagnostic d{at, m, message_id(m), std::move(text), {}, {}};
  place(d);
  list_.push_back(std::move(d));
}

std::string format(const Diagnostic &d) {
  std::string where = "line " + std::to_string(d.at.line) + " column " + std::to_string(d.at.column) + ": ";
  if (!d.within.empty())
    where += "in " + d.within + ", line " + std::to_string(d.within_at.line) + " column " +
             std::to_string(d.within_at.column) + ": ";
  return where + d.id + " " + d.text;
}

}  // namespace svc99::jobs
