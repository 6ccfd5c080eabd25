// The sort utility's work: selection, the external merge sort, SUM and OUTREC, and the
// program's messages.
//
// Each record is held with a key built from its key fields so that comparing keys byte by
// byte orders the records as the fields' formats and A/D orders say: CH and BI fields as
// they are, FI with its sign bit turned, ZD and PD as a sign byte and then their digits
// (complemented when negative), and every byte of a descending field complemented. So the
// sort, the runs and the merge compare bytes alone (a key's first eight as one number), and
// equal keys mean equal fields.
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

// The leading bytes of a key as a number (big-endian, zeros after a key shorter than 8
// bytes), so that most comparisons of two keys are one comparison of two numbers and touch
// no record.
uint64_t prefix_of(const char *key, std::size_t key_length) {
  unsigned char b[8] = {};
  std::memcpy(b, key, std::min<std::size_t>(key_length, 8));
  uint64_t v = 0;
  for (unsigned char c : b) v = v << 8 | c;
  return v;
}

// Keys of `key_length` bytes compared: <0, 0 or >0, as memcmp; their prefixes first.
int compare_keys(uint64_t prefix_a, const char *a, uint64_t prefix_b, const char *b, std::size_t key_length) {
  if (prefix_a != prefix_b) return prefix_a < prefix_b ? -1 : 1;
  return key_length > 8 ? std::memcmp(a + 8, b + 8, key_length - 8) : 0;
}

// A run in the scratch directory: records, each as its 4-byte length, its key and its bytes.
// The file is unlinked as soon as it is made, so nothing is left behind whatever happens.
// It has a buffer only while it is written or read: the runs that wait for their merge
// hold no memory.
class Run {
 public:
  Run() = default;
  Run(const Run &) = delete;
  Run &operator=(const Run &) = delete;
  ~Run() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool make(const std::string &dir, std::string *why) {
    std::string path = (std::filesystem::path(dir) / "svc99-sort-XXXXXX").string();
    fd_ = ::mkstemp(path.data());
    if (fd_ < 0) {
      *why = "cannot make a run in " + dir + ": " + std::strerror(errno);
      return false;
    }
    ::unlink(path.c_str());
    buffer_ = std::unique_ptr<char[]>(new char[buffer_size]);
    filled_ = 0;
    return true;
  }
  bool put(std::string_view key, std::string_view record) {
    const auto n = static_cast<uint32_t>(record.size());
    const char len[4] = {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                         static_cast<char>(n)};
    return append(len, 4) && append(key.data(), key.size()) && append(record.data(), record.size());
  }
  // The run written to its end: its buffer given back until it is read.
  bool finish(std::string *why) {
    if (!flush()) {
      *why = std::string("cannot write a run: ") + std::strerror(errno);
      return false;
    }
    buffer_.reset();
    return true;
  }
  void rewind() {
    buffer_ = std::unique_ptr<char[]>(new char[buffer_size]);
    offset_ = 0;
    filled_ = at_ = 0;
  }
  // The next record: its key and bytes in `entry` (key first); 0 at the end (the buffer
  // given back), -1 damaged or not readable.
  int get(std::size_t key_length, std::string &entry) {
    char len[4];
    const int got = take(len, 4);
    if (got <= 0) {
      if (got == 0) buffer_.reset();
      return got;
    }
    const auto u = [&](int i) { return static_cast<uint32_t>(static_cast<unsigned char>(len[i])); };
    const std::size_t n = key_length + (u(0) << 24 | u(1) << 16 | u(2) << 8 | u(3));
    entry.resize(n);
    return take(entry.data(), n) == 1 ? 1 : -1;
  }

 private:
  static constexpr std::size_t buffer_size = 64 * 1024;

  bool append(const char *p, std::size_t n) {
    while (n) {
      if (filled_ == buffer_size && !flush()) return false;
      const std::size_t part = std::min(n, buffer_size - filled_);
      std::memcpy(buffer_.get() + filled_, p, part);
      filled_ += part;
      p += part;
      n -= part;
    }
    return true;
  }
  bool flush() {
    for (std::size_t done = 0; done < filled_;) {
      const ssize_t w = ::write(fd_, buffer_.get() + done, filled_ - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        if (w == 0) errno = ENOSPC;
        return false;
      }
      done += static_cast<std::size_t>(w);
    }
    filled_ = 0;
    return true;
  }
  // n bytes into p: 1, or 0 at the end before any, -1 when cut short or unreadable.
  int take(char *p, std::size_t n) {
    for (std::size_t done = 0; done < n;) {
      if (at_ == filled_) {
        ssize_t r;
        do r = ::pread(fd_, buffer_.get(), buffer_size, offset_);
        while (r < 0 && errno == EINTR);
        if (r < 0) return -1;
        if (r == 0) return done == 0 ? 0 : -1;
        offset_ += r;
        filled_ = static_cast<std::size_t>(r);
        at_ = 0;
      }
      const std::size_t part = std::min(n - done, filled_ - at_);
      std::memcpy(p + done, buffer_.get() + at_, part);
      at_ += part;
      done += part;
    }
    return 1;
  }

  int fd_ = -1;
  std::unique_ptr<char[]> buffer_;
  std::size_t filled_ = 0, at_ = 0;  // bytes in the buffer; the next one to read
  off_t offset_ = 0;                 // where the next read starts
};

// The records of one batch held in memory: each key with its record after it, in blocks
// that are kept from batch to batch (so the batch never moves what it holds, nor holds
// more than its budget and one block's tail), and an entry for each with its key's prefix.
class Batch {
 public:
  struct Entry {
    uint64_t prefix;
    const char *at;   // the key, then the record
    uint32_t length;  // the record's
  };

  Batch(std::size_t key_length, uint64_t memory)
      : key_length_(key_length), block_size_(std::clamp<uint64_t>(memory, 4096, 1 << 20)) {}

  std::size_t key_length() const { return key_length_; }
  const std::vector<Entry> &entries() const { return entries_; }
  bool empty() const { return entries_.empty(); }
  uint64_t bytes() const { return held_ + entries_.size() * sizeof(Entry); }
  std::string_view key(const Entry &e) const { return std::string_view(e.at, key_length_); }
  std::string_view record(const Entry &e) const { return std::string_view(e.at + key_length_, e.length); }

  void add(std::string_view key, std::string_view record) {
    char *p = room(key.size() + record.size());
    std::memcpy(p, key.data(), key.size());
    std::memcpy(p + key.size(), record.data(), record.size());
    entries_.push_back({prefix_of(p, key_length_), p, static_cast<uint32_t>(record.size())});
  }
  void sort() {
    const std::size_t k = key_length_;
    std::stable_sort(entries_.begin(), entries_.end(), [k](const Entry &a, const Entry &b) {
      return compare_keys(a.prefix, a.at, b.prefix, b.at, k) < 0;
    });
  }
  void clear() {
    entries_.clear();
    current_ = used_ = 0;
    held_ = 0;
  }
  void release() {
    clear();
    std::vector<Entry>().swap(entries_);
    blocks_.clear();
    sizes_.clear();
  }

 private:
  // Room for n bytes: in the block being filled, else in the next (one of its own for
  // bytes longer than a block).
  char *room(std::size_t n) {
    while (current_ < blocks_.size() && used_ + n > sizes_[current_]) {
      ++current_;
      used_ = 0;
    }
    if (current_ == blocks_.size()) {
      const std::size_t size = std::max<std::size_t>(block_size_, n);
      blocks_.emplace_back(new char[size]);
      sizes_.push_back(size);
      used_ = 0;
    }
    char *p = blocks_[current_].get() + used_;
    used_ += n;
    held_ += n;
    return p;
  }

  std::size_t key_length_;
  std::size_t block_size_;
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::vector<std::size_t> sizes_;
  std::size_t current_ = 0, used_ = 0;  // the block being filled, and its bytes used
  uint64_t held_ = 0;                   // bytes of keys and records
  std::vector<Entry> entries_;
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
    uint64_t prefix;
    std::size_t run;
  };
  std::vector<Head> heads;
  for (std::size_t r = 0; r < runs.size(); ++r) {
    runs[r]->rewind();
    Head h{std::string(), 0, r};
    const int got = runs[r]->get(key_length, h.entry);
    if (got < 0) {
      *why = "a run cannot be read back";
      return false;
    }
    if (got) {
      h.prefix = prefix_of(h.entry.data(), key_length);
      heads.push_back(std::move(h));
    }
  }
  // A min-heap: `after(a, b)` when a comes out after b.
  auto after = [key_length](const Head &a, const Head &b) {
    const int c = compare_keys(a.prefix, a.entry.data(), b.prefix, b.entry.data(), key_length);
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
      h.prefix = prefix_of(h.entry.data(), key_length);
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

  std::size_t key_length = 0;
  for (const Key &k : control.keys) key_length += encoded_length(k.field);
  Batch batch(key_length, options.memory);
  std::vector<std::unique_ptr<Run>> runs;
  const std::string scratch =
      options.scratch.empty() ? std::filesystem::temp_directory_path().string() : options.scratch;
  std::string key, key_scratch;

  auto spill = [&]() -> bool {
    batch.sort();
    auto r = std::make_unique<Run>();
    if (!r->make(scratch, why)) return false;
    for (const Batch::Entry &e : batch.entries())
      if (!r->put(batch.key(e), batch.record(e))) {
        *why = std::string("cannot write a run: ") + std::strerror(errno);
        return false;
      }
    if (!r->finish(why)) return false;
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
    key.clear();
    encode_key(control.keys, record, key, key_scratch);
    batch.add(key, record);
    if (batch.bytes() >= options.memory && !spill()) return Outcome::scratch_failed;
  }
  if (control.copy) return Outcome::done;

  if (runs.empty()) {
    batch.sort();
    teller.enter(Stage::writing);
    for (std::size_t i = 0; i < batch.entries().size(); ++i) {
      const Batch::Entry &e = batch.entries()[i];
      if (!emit(batch.key(e), batch.record(e))) return Outcome::output_failed;
      teller.tick(i + 1);
    }
    return Outcome::done;
  }
  if (!batch.empty() && !spill()) return Outcome::scratch_failed;
  batch.release();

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
      if (!merge(group, key_length, put, why, &put_failed, teller)) {
        if (put_failed) *why = std::string("cannot write a run: ") + std::strerror(errno);
        return Outcome::scratch_failed;
      }
      if (!merged->finish(why)) return Outcome::scratch_failed;
      ++counts->runs;
      next.push_back(std::move(merged));
    }
    runs = std::move(next);
  }
  teller.enter(Stage::writing);
  if (!merge(runs, key_length, emit, why, &out_failed, teller))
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
