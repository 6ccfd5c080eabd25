// The sort utility's work: selection, the external merge sort, SUM and OUTREC, and the
// program's messages.
//
// Each record is held with a key built from its key fields so that comparing keys byte by
// byte orders the records as the fields' formats and A/D orders say: CH and BI fields as
// they are, FI with its sign bit turned, ZD and PD as a sign byte and then their digits
// (complemented when negative), and every byte of a descending field complemented. So the
// sort, the runs and the merge compare with memcmp alone, and equal keys mean equal fields.
#include "sort.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

namespace svc99::jobs::sort {
namespace {

bool negative_sign(unsigned nibble) { return nibble == 0xD || nibble == 0xB; }

// A ZD field's sign is in its last byte's zone: D or B negative as the platform writes it,
// 7 as GnuCOBOL writes a negative zoned number in ASCII; any other zone is positive.
bool zd_negative(unsigned char last) {
  const unsigned zone = last >> 4;
  return negative_sign(zone) || zone == 0x7;
}

// The digits of a decimal field, one byte each (0-15: a nibble that is not a digit keeps its
// value, so that the order stays total), and its sign.
void decimal_digits(const unsigned char *p, const Field &f, std::string &digits, bool *negative) {
  digits.clear();
  if (f.format == Format::zd) {
    for (uint32_t i = 0; i < f.length; ++i) digits += static_cast<char>(p[i] & 0x0F);
    *negative = zd_negative(p[f.length - 1]);
  } else {
    for (uint32_t i = 0; i < f.length; ++i) {
      digits += static_cast<char>(p[i] >> 4);
      if (i + 1 < f.length) digits += static_cast<char>(p[i] & 0x0F);
    }
    *negative = negative_sign(p[f.length - 1] & 0x0F);
  }
  if (std::all_of(digits.begin(), digits.end(), [](char d) { return d == 0; })) *negative = false;
}

uint32_t encoded_length(const Field &f) {
  switch (f.format) {
    case Format::zd: return f.length + 1;
    case Format::pd: return 2 * f.length;
    default: return f.length;
  }
}

void encode_key(const std::vector<Key> &keys, std::string_view record, std::string &out, std::string &scratch) {
  for (const Key &k : keys) {
    const auto *p = reinterpret_cast<const unsigned char *>(record.data()) + k.field.position - 1;
    const std::size_t start = out.size();
    switch (k.field.format) {
      case Format::ch:
      case Format::bi: out.append(reinterpret_cast<const char *>(p), k.field.length); break;
      case Format::fi:
        out.append(reinterpret_cast<const char *>(p), k.field.length);
        out[start] = static_cast<char>(out[start] ^ 0x80);
        break;
      case Format::zd:
      case Format::pd: {
        bool negative = false;
        decimal_digits(p, k.field, scratch, &negative);
        out += negative ? '\0' : '\1';
        for (char d : scratch) out += negative ? static_cast<char>(0x0F - d) : d;
        break;
      }
    }
    if (k.descending)
      for (std::size_t i = start; i < out.size(); ++i) out[i] = static_cast<char>(~out[i]);
  }
}

// A number as a sign and its digits without leading zeros.
struct Number {
  bool negative = false;
  std::string digits;
};

Number number_of(const unsigned char *p, const Field &f) {
  Number n;
  if (f.format == Format::bi || f.format == Format::fi) {
    uint64_t v = 0;
    for (uint32_t i = 0; i < f.length; ++i) v = v << 8 | p[i];
    if (f.format == Format::fi && (p[0] & 0x80)) {
      if (f.length < 8) v |= ~0ull << (8 * f.length);  // sign-extended
      v = ~v + 1;
      n.negative = true;
    }
    n.digits = v ? std::to_string(v) : "";
    return n;
  }
  std::string d;
  decimal_digits(p, f, d, &n.negative);
  for (char c : d) n.digits += static_cast<char>('0' + c);
  n.digits.erase(0, std::min(n.digits.find_first_not_of('0'), n.digits.size()));
  return n;
}

int compare(const Number &a, const Number &b) {
  if (a.negative != b.negative) return a.negative ? -1 : 1;
  int c = a.digits.size() != b.digits.size() ? (a.digits.size() < b.digits.size() ? -1 : 1)
          : a.digits.compare(b.digits) < 0   ? -1
          : a.digits.compare(b.digits) > 0   ? 1
                                             : 0;
  return a.negative ? -c : c;
}

// Bytes compared with the shorter side padded: blanks after characters, zeros after a
// hexadecimal or binary value.
int compare_bytes(std::string_view a, std::string_view b, char pad) {
  const std::size_t n = std::max(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto x = static_cast<unsigned char>(i < a.size() ? a[i] : pad);
    const auto y = static_cast<unsigned char>(i < b.size() ? b[i] : pad);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

bool holds(Op op, int c) {
  switch (op) {
    case Op::eq: return c == 0;
    case Op::ne: return c != 0;
    case Op::gt: return c > 0;
    case Op::ge: return c >= 0;
    case Op::lt: return c < 0;
    case Op::le: return c <= 0;
  }
  return false;
}

bool test(const Condition &c, std::string_view record) {
  switch (c.kind) {
    case Condition::Kind::all:
      return std::all_of(c.parts.begin(), c.parts.end(), [&](const Condition &p) { return test(p, record); });
    case Condition::Kind::any:
      return std::any_of(c.parts.begin(), c.parts.end(), [&](const Condition &p) { return test(p, record); });
    case Condition::Kind::compare: break;
  }
  const Comparison &k = c.comparison;
  const auto *base = reinterpret_cast<const unsigned char *>(record.data());
  const std::string_view left = record.substr(k.left.position - 1, k.left.length);
  int r = 0;
  switch (k.right.kind) {
    case Operand::Kind::string: {
      // A constant is cut to the field's length, or padded: blanks for CH, zeros for BI.
      const std::string_view constant = std::string_view(k.right.bytes).substr(0, left.size());
      r = compare_bytes(left, constant, k.left.format == Format::ch ? ' ' : '\0');
      break;
    }
    case Operand::Kind::number: {
      Number n;
      n.negative = k.right.negative;
      n.digits = k.right.bytes;
      r = compare(number_of(base + k.left.position - 1, k.left), n);
      break;
    }
    case Operand::Kind::field: {
      const Field &f = k.right.field;
      if (k.left.format == Format::ch || (k.left.format == Format::bi && f.format == Format::bi)) {
        r = compare_bytes(left, record.substr(f.position - 1, f.length), k.left.format == Format::ch ? ' ' : '\0');
      } else {
        r = compare(number_of(base + k.left.position - 1, k.left), number_of(base + f.position - 1, f));
      }
      break;
    }
  }
  return holds(k.op, r);
}

void reformat(const std::vector<OutItem> &items, std::string_view record, std::string &out) {
  out.clear();
  for (const OutItem &o : items) {
    if (o.constant) {
      out += o.bytes;
    } else {
      out.append(record.substr(o.position - 1, o.length ? o.length : std::string_view::npos));
    }
  }
}

// A run in the scratch directory: records, each as its 4-byte length, its key and its bytes.
// The file is unlinked as soon as it is made, so nothing is left behind whatever happens.
class Run {
 public:
  ~Run() {
    if (f_) std::fclose(f_);
  }
  bool make(const std::string &dir, std::string *why) {
    std::string path = (std::filesystem::path(dir) / "svc99-sort-XXXXXX").string();
    const int fd = ::mkstemp(path.data());
    if (fd < 0) {
      *why = "cannot make a run in " + dir + ": " + std::strerror(errno);
      return false;
    }
    ::unlink(path.c_str());
    f_ = ::fdopen(fd, "w+b");
    if (!f_) {
      ::close(fd);
      *why = std::string("cannot open a run: ") + std::strerror(errno);
      return false;
    }
    buffer_ = std::make_unique<char[]>(buffer_size);
    std::setvbuf(f_, buffer_.get(), _IOFBF, buffer_size);
    return true;
  }
  bool put(std::string_view key, std::string_view record) {
    const auto n = static_cast<uint32_t>(record.size());
    const unsigned char len[4] = {static_cast<unsigned char>(n >> 24), static_cast<unsigned char>(n >> 16),
                                  static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)};
    return std::fwrite(len, 1, 4, f_) == 4 && std::fwrite(key.data(), 1, key.size(), f_) == key.size() &&
           std::fwrite(record.data(), 1, record.size(), f_) == record.size();
  }
  bool rewind(std::string *why) {
    if (std::fflush(f_) != 0 || std::fseek(f_, 0, SEEK_SET) != 0) {
      *why = std::string("cannot write a run: ") + std::strerror(errno);
      return false;
    }
    return true;
  }
  // The next record: its key and bytes in `entry` (key first); 0 at the end, -1 damaged.
  int get(std::size_t key_length, std::string &entry) {
    unsigned char len[4];
    const std::size_t got = std::fread(len, 1, 4, f_);
    if (got == 0 && std::feof(f_)) return 0;
    if (got != 4) return -1;
    const std::size_t n = key_length + (static_cast<uint32_t>(len[0]) << 24 | static_cast<uint32_t>(len[1]) << 16 |
                                        static_cast<uint32_t>(len[2]) << 8 | len[3]);
    entry.resize(n);
    return std::fread(entry.data(), 1, n, f_) == n ? 1 : -1;
  }

 private:
  static constexpr std::size_t buffer_size = 64 * 1024;
  std::FILE *f_ = nullptr;
  std::unique_ptr<char[]> buffer_;
};

// The records of one batch held in memory: keys and records in one arena.
struct Batch {
  struct Entry {
    std::size_t offset;
    uint32_t length;  // the record's; its key is before it
  };
  std::string arena;
  std::vector<Entry> entries;
  std::size_t key_length = 0;

  uint64_t bytes() const { return arena.size() + entries.size() * sizeof(Entry); }
  std::string_view key(const Entry &e) const { return std::string_view(arena).substr(e.offset, key_length); }
  std::string_view record(const Entry &e) const {
    return std::string_view(arena).substr(e.offset + key_length, e.length);
  }
  void sort() {
    const char *base = arena.data();
    const std::size_t k = key_length;
    std::stable_sort(entries.begin(), entries.end(), [base, k](const Entry &a, const Entry &b) {
      return std::memcmp(base + a.offset, base + b.offset, k) < 0;
    });
  }
  void clear() {
    arena.clear();
    entries.clear();
  }
};

using Emit = std::function<bool(std::string_view key, std::string_view record)>;

// Tells the caller's report where the sort is: at each stage, and every 4096 records.
struct Teller {
  const Report &report;
  Counts &counts;
  Stage stage = Stage::reading;

  void enter(Stage s) {
    stage = s;
    if (report) report(stage, counts);
  }
  void tick(uint64_t n) {
    if ((n & 4095) == 0 && report) report(stage, counts);
  }
};

// Merges `runs` in order into `emit`: the smallest key first, and of equal keys the one of
// the earlier run, so that the input's order is kept.
bool merge(std::vector<std::unique_ptr<Run>> &runs, std::size_t key_length, const Emit &emit, std::string *why,
           bool *emit_failed, Teller &teller) {
  struct Head {
    std::string entry;
    std::size_t run;
  };
  std::vector<Head> heads;
  for (std::size_t r = 0; r < runs.size(); ++r) {
    if (!runs[r]->rewind(why)) return false;
    Head h{std::string(), r};
    const int got = runs[r]->get(key_length, h.entry);
    if (got < 0) {
      *why = "a run cannot be read back";
      return false;
    }
    if (got) heads.push_back(std::move(h));
  }
  // A min-heap: `after(a, b)` when a comes out after b.
  auto after = [key_length](const Head &a, const Head &b) {
    const int c = std::memcmp(a.entry.data(), b.entry.data(), key_length);
    return c != 0 ? c > 0 : a.run > b.run;
  };
  std::make_heap(heads.begin(), heads.end(), after);
  while (!heads.empty()) {
    std::pop_heap(heads.begin(), heads.end(), after);
    Head &h = heads.back();
    const std::string_view e(h.entry);
    if (!emit(e.substr(0, key_length), e.substr(key_length))) {
      *emit_failed = true;
      return false;
    }
    teller.tick(++teller.counts.merged);
    const int got = runs[h.run]->get(key_length, h.entry);
    if (got < 0) {
      *why = "a run cannot be read back";
      return false;
    }
    if (got) {
      std::push_heap(heads.begin(), heads.end(), after);
    } else {
      heads.pop_back();
    }
  }
  return true;
}

}  // namespace

uint64_t memory_setting(uint64_t fallback) {
  const char *v = std::getenv("SVC99_SORT_MEMORY");
  if (!v || !*v) return fallback;
  char *end = nullptr;
  errno = 0;
  const unsigned long long n = std::strtoull(v, &end, 10);
  if (errno || end == v) return fallback;
  uint64_t scale = 1;
  switch (*end) {
    case 'k':
    case 'K': scale = 1ull << 10, ++end; break;
    case 'm':
    case 'M': scale = 1ull << 20, ++end; break;
    case 'g':
    case 'G': scale = 1ull << 30, ++end; break;
    default: break;
  }
  if (*end || n == 0 || n > (~0ull) / scale) return fallback;
  return n * scale;
}

Outcome run(const Control &control, const Source &in, const Sink &out, const Options &options, Counts *counts,
            std::string *why) {
  *counts = Counts{};
  Teller teller{options.report, *counts};
  teller.enter(Stage::reading);
  const uint32_t shortest = control.shortest();
  std::string record, built, last_key;
  bool have_last = false, out_failed = false;

  // SUM FIELDS=NONE keeps the first record of each key; OUTREC builds what is written.
  const Emit emit = [&](std::string_view key, std::string_view rec) {
    if (control.sum_none) {
      if (have_last && key == last_key) {
        ++counts->summed;
        return true;
      }
      last_key.assign(key);
      have_last = true;
    }
    if (control.reformat) reformat(control.outrec, rec, built);
    if (!out(control.reformat ? std::string_view(built) : rec)) return false;
    ++counts->written;
    return true;
  };

  Batch batch;
  for (const Key &k : control.keys) batch.key_length += encoded_length(k.field);
  std::vector<std::unique_ptr<Run>> runs;
  const std::string scratch =
      options.scratch.empty() ? std::filesystem::temp_directory_path().string() : options.scratch;
  std::string key_scratch;

  auto spill = [&]() -> bool {
    batch.sort();
    auto r = std::make_unique<Run>();
    if (!r->make(scratch, why)) return false;
    for (const Batch::Entry &e : batch.entries)
      if (!r->put(batch.key(e), batch.record(e))) {
        *why = std::string("cannot write a run: ") + std::strerror(errno);
        return false;
      }
    runs.push_back(std::move(r));
    ++counts->runs;
    batch.clear();
    return true;
  };

  for (;;) {
    const int got = in(record);
    if (got < 0) return Outcome::input_failed;
    if (got == 0) break;
    teller.tick(++counts->read);
    if (record.size() < shortest) {
      *why = "record " + std::to_string(counts->read) + " is " + std::to_string(record.size()) +
             " bytes; the fields named need " + std::to_string(shortest);
      return Outcome::short_record;
    }
    if (control.select && test(control.condition, record) == control.omit) {
      ++counts->omitted;
      continue;
    }
    if (control.copy) {
      if (!emit(std::string_view(), record)) return Outcome::output_failed;
      continue;
    }
    const std::size_t offset = batch.arena.size();
    encode_key(control.keys, record, batch.arena, key_scratch);
    batch.arena += record;
    batch.entries.push_back({offset, static_cast<uint32_t>(record.size())});
    if (batch.bytes() >= options.memory && !spill()) return Outcome::scratch_failed;
  }
  if (control.copy) return Outcome::done;

  if (runs.empty()) {
    batch.sort();
    teller.enter(Stage::writing);
    for (std::size_t i = 0; i < batch.entries.size(); ++i) {
      const Batch::Entry &e = batch.entries[i];
      if (!emit(batch.key(e), batch.record(e))) return Outcome::output_failed;
      teller.tick(i + 1);
    }
    return Outcome::done;
  }
  if (!batch.entries.empty() && !spill()) return Outcome::scratch_failed;
  std::string().swap(batch.arena);
  std::vector<Batch::Entry>().swap(batch.entries);

  // More runs than are merged at once: consecutive runs are merged into one, in order, so
  // that the earlier run still comes first, until few enough are left.
  const std::size_t fan_in = std::max(2u, options.fan_in);
  if (runs.size() > fan_in) teller.enter(Stage::merging);
  while (runs.size() > fan_in) {
    std::vector<std::unique_ptr<Run>> next;
    for (std::size_t first = 0; first < runs.size(); first += fan_in) {
      const std::size_t end = std::min(first + fan_in, runs.size());
      if (end - first == 1) {
        next.push_back(std::move(runs[first]));
        continue;
      }
      std::vector<std::unique_ptr<Run>> group;
      for (std::size_t r = first; r < end; ++r) group.push_back(std::move(runs[r]));
      auto merged = std::make_unique<Run>();
      if (!merged->make(scratch, why)) return Outcome::scratch_failed;
      bool put_failed = false;
      const Emit put = [&](std::string_view key, std::string_view rec) { return merged->put(key, rec); };
      if (!merge(group, batch.key_length, put, why, &put_failed, teller)) {
        if (put_failed) *why = std::string("cannot write a run: ") + std::strerror(errno);
        return Outcome::scratch_failed;
      }
      ++counts->runs;
      next.push_back(std::move(merged));
    }
    runs = std::move(next);
  }
  teller.enter(Stage::writing);
  if (!merge(runs, batch.key_length, emit, why, &out_failed, teller))
    return out_failed ? Outcome::output_failed : Outcome::scratch_failed;
  return Outcome::done;
}

int run_program(const std::vector<std::string> &sysin, const Source &in, const Sink &out, const Options &options,
                const std::function<std::string()> &in_error, const std::function<std::string()> &out_error,
                std::string &sysout) {
  auto say = [&](const std::string &id, const std::string &text) { sysout += id + " " + text + "\n"; };
  say("VSR0001I", "SORT UTILITY: CONTROL STATEMENTS");
  for (const std::string &line : sysin)
    sysout += "           " + line.substr(0, std::min<std::size_t>(line.size(), 80)) + "\n";
  auto end = [&](int code) {
    say("VSR0009I", "END OF SORT: RETURN CODE " + std::to_string(code));
    return code;
  };
  Control control;
  Fault fault;
  if (!parse_control(sysin, &control, &fault)) {
    say("VSR0020E", "CONTROL STATEMENT ERROR: " + fault.text());
    return end(16);
  }
  Counts counts;
  std::string why;
  switch (run(control, in, out, options, &counts, &why)) {
    case Outcome::done: break;
    case Outcome::input_failed:
      say("VSR0021E", "SORTIN CANNOT BE READ AFTER RECORD " + std::to_string(counts.read) + ": " + in_error());
      return end(16);
    case Outcome::output_failed:
      say("VSR0023E", "SORTOUT CANNOT BE WRITTEN AT RECORD " + std::to_string(counts.written + 1) + ": " + out_error());
      return end(16);
    case Outcome::short_record: say("VSR0022E", "SHORT RECORD: " + why); return end(16);
    case Outcome::scratch_failed: say("VSR0024E", "SCRATCH SPACE: " + why); return end(16);
  }
  say("VSR0002I", std::string(control.copy ? "COPY" : "SORT") + " DONE: RECORDS IN " + std::to_string(counts.read) +
                      ", OMITTED " + std::to_string(counts.omitted) + ", SUMMED " + std::to_string(counts.summed) +
                      ", OUT " + std::to_string(counts.written));
  if (counts.runs) say("VSR0003I", "RUNS WRITTEN TO SCRATCH SPACE: " + std::to_string(counts.runs));
  return end(0);
}

}  // namespace svc99::jobs::sort
