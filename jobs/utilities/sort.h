// The sort utility: records read from SORTIN (or its concatenation) are selected, sorted or
// copied, and written to SORTOUT as the control statements of SYSIN say; messages go to
// SYSOUT. It works over records handed in and out by the caller, so that it runs on any
// source of records (a job step's DDs, a test's vectors).
//
// The control statements (docs/utilities.md, "The sort utility"):
//   SORT FIELDS=(p,l,f,A|D,...)   or FIELDS=(p,l,A|D,...),FORMAT=f   or FIELDS=COPY
//   OPTION COPY                   INCLUDE COND=(...) | OMIT COND=(...) [,FORMAT=f]
//   SUM FIELDS=NONE               OUTREC FIELDS=(p,l | p | nX | nC'..' | nX'..' | nZ, ...)
//   END
//
// The sort is an external merge sort: records are held in memory up to a budget; beyond it
// each full batch is sorted and written as a run into the scratch directory, and the runs are
// merged k at a time with a heap. Records of equal keys keep their input order.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace svc99::jobs::sort {

enum class Format : uint8_t { ch, zd, pd, bi, fi };

struct Field {
  uint32_t position = 1;  // 1-based
  uint32_t length = 1;
  Format format = Format::ch;
};

struct Key {
  Field field;
  bool descending = false;
};

enum class Op : uint8_t { eq, ne, gt, ge, lt, le };

// The right side of a comparison: another field, a string (C'..' or X'..'), or a decimal
// number (its digits, without leading zeros, and its sign).
struct Operand {
  enum class Kind : uint8_t { field, string, number } kind = Kind::string;
  Field field;
  std::string bytes;  // string: its bytes; number: its digits
  bool negative = false;
};

struct Comparison {
  Field left;
  Op op = Op::eq;
  Operand right;
};

// A condition as a tree: a comparison, or AND / OR of its parts.
struct Condition {
  enum class Kind : uint8_t { compare, all, any } kind = Kind::compare;
  Comparison comparison;
  std::vector<Condition> parts;
};

// One item of OUTREC: the input's bytes from `position` (`length` of them; 0 to the
// record's end), or constant bytes.
struct OutItem {
  bool constant = false;
  uint32_t position = 1, length = 0;
  std::string bytes;
};

struct Control {
  bool copy = false;  // FIELDS=COPY or OPTION COPY
  std::vector<Key> keys;
  bool select = false;  // an INCLUDE or OMIT
  bool omit = false;
  Condition condition;
  bool sum_none = false;
  bool reformat = false;  // an OUTREC
  std::vector<OutItem> outrec;
  // The shortest record the fields named allow: a shorter one ends the sort.
  uint32_t shortest() const;
};

// A fault in the control statements: the line (1-based), the column (1-based) and the
// token found there.
struct Fault {
  uint32_t line = 0, column = 0;
  std::string token;
  std::string what;
  std::string text() const;  // "line 2, column 16, at 'XX': ..."
};

// Reads the control statements (SYSIN's records); false with *fault on the first fault.
bool parse_control(const std::vector<std::string> &lines, Control *control, Fault *fault);

// The memory budget SVC99_SORT_MEMORY gives (bytes, or with K, M or G after the number),
// else `fallback`.
uint64_t memory_setting(uint64_t fallback);

// Records in: 1 with the next record, 0 at the end, -1 when it cannot be read (the
// source keeps why). Records out: false when the record cannot be written.
using Source = std::function<int(std::string &record)>;
using Sink = std::function<bool(std::string_view record)>;

struct Counts {
  uint64_t read = 0, omitted = 0, summed = 0, written = 0, runs = 0;
  uint64_t merged = 0;  // records taken from runs, in every pass of the merge
};

// Where the sort is: reading its input (and writing runs), merging runs into longer ones,
// or writing its output (from memory, or from the last merge).
enum class Stage : uint8_t { reading, merging, writing };

// Told where the sort is: when it comes to each stage, and every few thousand records.
using Report = std::function<void(Stage stage, const Counts &counts)>;

struct Options {
  uint64_t memory = 64ull << 20;  // bytes of records held in memory before a run is written
  std::string scratch;            // where runs are written; "" : the system's temporary directory
  unsigned fan_in = 64;           // runs merged at once
  Report report;                  // none : nothing told
};

enum class Outcome : uint8_t { done, input_failed, output_failed, short_record, scratch_failed };

// Performs the control statements over the records of `in`, into `out`. `why` says what
// failed (for short_record and scratch_failed; the source or sink keep theirs).
Outcome run(const Control &control, const Source &in, const Sink &out, const Options &options, Counts *counts,
            std::string *why);

// The program: parses `sysin`, runs, and adds its messages to `sysout` (each line ended by
// "\n"). `in_error` and `out_error` give what the source and sink said when they failed.
// Returns the step's code: 0, or 16 when the sort could not be done.
int run_program(const std::vector<std::string> &sysin, const Source &in, const Sink &out, const Options &options,
                const std::function<std::string()> &in_error, const std::function<std::string()> &out_error,
                std::string &sysout);

}  // namespace svc99::jobs::sort
