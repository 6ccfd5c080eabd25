// The sort utility's soak run: a job of `svc99 submit` sorts many 100-byte records (10
// million unless told) with a small memory budget, so that the sort goes through many runs
// and a merge in passes; then its output is checked and the job step's peak memory and the
// times are reported. Not part of the tests (scripts/sort-soak runs it; bench/README.md).
//
//   svc99_sort_soak [--records N] [--memory BUDGET] [--dir DIR] [--keep]
//
// Each record is a 10-character key (a number below N/8, so each key is had by about eight
// records), the record's sequence number in 10 digits, and 80 bytes that follow from its
// sequence number. The input data set is catalogued by a first job and its file written
// here; the second job sorts it by its key into a new catalogued data set. The check reads
// the output: as many records as went in, each exactly as it was written, the keys in
// order, records of one key in their input order, and every sequence number once.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr std::size_t record_length = 100, key_length = 10;

struct Settings {
  uint64_t records = 10000000;
  std::string memory = "16M";
  fs::path dir;
  bool keep = false;
};

// The record of sequence number `seq`, its key `key`.
void make_record(const uint64_t sequence, uint64_t key, char *out) {
  uint64_t seq = sequence;
  for (std::size_t i = 0; i < key_length; ++i, key /= 10, seq /= 10) {
    out[key_length - 1 - i] = static_cast<char>('0' + key % 10);
    out[2 * key_length - 1 - i] = static_cast<char>('0' + seq % 10);
  }
  for (std::size_t i = 20; i < record_length; ++i) out[i] = static_cast<char>('A' + (sequence * 31 + i) % 26);
}

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

struct Ran {
  int status = -1;
  long max_rss_kb = 0;
  double seconds = 0;
};

// Runs the svc99 command, its standard output into `out`; standard error stays the soak's,
// so that a terminal sees the sort's progress.
Ran svc99(const Settings &s, const std::vector<std::string> &args, const fs::path &out) {
  std::vector<std::string> all = {SVC99_SOAK_COMMAND, "--catalog", (s.dir / "catalog.db").string(), "--data-dir",
                                  (s.dir / "data").string()};
  all.insert(all.end(), args.begin(), args.end());
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("SVC99_SORT_MEMORY", s.memory.c_str(), 1);
    if (!std::freopen(out.c_str(), "w", stdout)) _exit(126);
    std::vector<char *> argv;
    for (std::string &a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    _exit(127);
  }
  Ran r;
  if (pid < 0) return r;
  int st = 0;
  rusage use{};
  ::wait4(pid, &st, 0, &use);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  r.max_rss_kb = use.ru_maxrss;
  r.seconds = seconds_since(start);
  return r;
}

std::string slurp(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool write_jcl(const fs::path &p, const std::string &text) {
  std::ofstream out(p);
  out << text;
  return static_cast<bool>(out);
}

int fail(const std::string &why) {
  std::cerr << "svc99_sort_soak: " << why << "\n";
  return 1;
}

// The sort's output checked against what was written; "" when all holds.
std::string check(const fs::path &file, uint64_t records, uint64_t key_range) {
  std::FILE *f = std::fopen(file.c_str(), "rb");
  if (!f) return "cannot open " + file.string();
  std::unique_ptr<std::FILE, int (*)(std::FILE *)> closer(f, std::fclose);
  std::vector<bool> seen(records);
  std::vector<char> buffer(record_length * 4096);
  char expected[record_length + 1];
  uint64_t count = 0, last_key = 0, last_seq = 0;
  for (std::size_t got; (got = std::fread(buffer.data(), 1, buffer.size(), f)) > 0;) {
    if (got % record_length) return "the output is not a whole number of records";
    for (std::size_t at = 0; at < got; at += record_length) {
      const char *rec = buffer.data() + at;
      char digits[11] = {};
      std::memcpy(digits, rec, 10);
      const uint64_t key = std::strtoull(digits, nullptr, 10);
      std::memcpy(digits, rec + 10, 10);
      const uint64_t seq = std::strtoull(digits, nullptr, 10);
      const std::string where = "output record " + std::to_string(count + 1);
      if (seq >= records || key >= key_range) return where + " was never written";
      make_record(seq, key, expected);
      if (std::memcmp(rec, expected, record_length) != 0) return where + " is not the record it was";
      if (seen[seq]) return where + " is written twice";
      seen[seq] = true;
      if (count && (key < last_key || (key == last_key && seq < last_seq)))
        return where + (key < last_key ? " is out of order" : " comes before a record of its key read earlier");
      last_key = key;
      last_seq = seq;
      ++count;
    }
  }
  if (count != records) return std::to_string(count) + " records out of " + std::to_string(records);
  return "";
}

}  // namespace

int main(int argc, char **argv) {
  Settings s;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--records" && i + 1 < argc) {
      s.records = std::strtoull(argv[++i], nullptr, 10);
    } else if (a == "--memory" && i + 1 < argc) {
      s.memory = argv[++i];
    } else if (a == "--dir" && i + 1 < argc) {
      s.dir = argv[++i];
    } else if (a == "--keep") {
      s.keep = true;
    } else {
      std::cerr << "usage: svc99_sort_soak [--records N] [--memory BUDGET] [--dir DIR] [--keep]\n";
      return 2;
    }
  }
  if (s.records == 0 || s.records >= 10000000000ull) return fail("--records is 1 to 9999999999");
  if (s.dir.empty()) {
    std::string tmpl = (fs::temp_directory_path() / "svc99-sort-soak-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) return fail("cannot make a directory in " + fs::temp_directory_path().string());
    s.dir = tmpl;
  }
  std::error_code ec;
  fs::create_directories(s.dir / "data", ec);
  struct Cleanup {
    const Settings &s;
    ~Cleanup() {
      std::error_code e;
      if (!s.keep) fs::remove_all(s.dir, e);
    }
  } cleanup{s};

  // The input: catalogued by a job, its file written here.
  const uint64_t key_range = std::max<uint64_t>(1, s.records / 8);
  const uint64_t cylinders = s.records * record_length / 700000 + 10;
  const std::string space = "SPACE=(CYL,(" + std::to_string(cylinders) + ",100))";
  if (!write_jcl(s.dir / "make.jcl",
                 "//MAKE JOB 1\n//S EXEC PGM=IEFBR14\n"
                 "//IN DD DSN=SOAK.SORT.IN,DISP=(NEW,CATLG)," +
                     space + ",\n//  RECFM=FB,LRECL=100\n"))
    return fail("cannot write the jobs in " + s.dir.string());
  const Ran made = svc99(s, {"submit", "--owner", "SOAK", (s.dir / "make.jcl").string()}, s.dir / "make.out");
  if (made.status != 0) return fail("the job that catalogues the input failed:\n" + slurp(s.dir / "make.out"));
  auto start = std::chrono::steady_clock::now();
  {
    std::FILE *in = std::fopen((s.dir / "data" / "SOAK.SORT.IN").c_str(), "wb");
    if (!in) return fail("cannot write the input data set's file");
    std::vector<char> buffer(record_length * 4096);
    std::size_t filled = 0;
    uint64_t rng = 100;
    for (uint64_t seq = 0; seq < s.records; ++seq) {
      rng = rng * 6364136223846793005ull + 1442695040888963407ull;
      make_record(seq, (rng >> 20) % key_range, buffer.data() + filled);
      filled += record_length;
      if (filled == buffer.size() || seq + 1 == s.records) {
        if (std::fwrite(buffer.data(), 1, filled, in) != filled) return fail("cannot write the input");
        filled = 0;
      }
    }
    if (std::fclose(in) != 0) return fail("cannot write the input");
  }
  const double generated = seconds_since(start);

  // The sort, through a job.
  if (!write_jcl(s.dir / "sort.jcl",
                 "//SOAK JOB 1\n//S EXEC PGM=SORT\n//SYSOUT DD SYSOUT=*\n"
                 "//SORTIN DD DSN=SOAK.SORT.IN,DISP=SHR\n"
                 "//SORTOUT DD DSN=SOAK.SORT.OUT,DISP=(NEW,CATLG)," +
                     space +
                     ",\n//  RECFM=FB,LRECL=100\n"
                     "//SYSIN DD *\n  SORT FIELDS=(1,10,CH,A)\n/*\n"))
    return fail("cannot write the jobs in " + s.dir.string());
  const Ran sorted = svc99(s, {"submit", "--owner", "SOAK", (s.dir / "sort.jcl").string()}, s.dir / "sort.out");
  const std::string said = slurp(s.dir / "sort.out");
  if (sorted.status != 0) return fail("the sort job failed:\n" + said);
  std::string sysout;
  if (const std::size_t at = said.find("output: svc99 output "); at != std::string::npos) {
    const std::string id = said.substr(at + 21, 8);
    svc99(s, {"output", id, "S.SYSOUT"}, s.dir / "sysout.txt");
    sysout = slurp(s.dir / "sysout.txt");
  }

  start = std::chrono::steady_clock::now();
  const std::string fault = check(s.dir / "data" / "SOAK.SORT.OUT", s.records, key_range);
  const double checked = seconds_since(start);

  std::printf("records %llu of %zu bytes, memory budget %s, directory %s\n", static_cast<unsigned long long>(s.records),
              record_length, s.memory.c_str(), s.dir.c_str());
  for (std::size_t at = 0; (at = sysout.find("VSR000", at)) != std::string::npos;) {
    const std::size_t end = sysout.find('\n', at);
    std::printf("  %s\n", sysout.substr(at, end - at).c_str());
    at = end;
  }
  std::printf("input written in %.1f s\n", generated);
  std::printf("sort job: %.1f s (%.0f records/s), peak memory of the job step %.1f MB\n", sorted.seconds,
              static_cast<double>(s.records) / sorted.seconds, static_cast<double>(sorted.max_rss_kb) / 1024);
  std::printf("output checked in %.1f s: %s\n", checked,
              fault.empty() ? "every record once, exactly, keys in order, equal keys in input order" : fault.c_str());
  return fault.empty() ? 0 : 1;
}
