#include "session.h"

#include <cctype>

#include "expand.h"
#include "help.h"
#include "letter_case.h"
#include "svc99/svc99.h"

namespace svc99::cli {
namespace {

// A name as the user may read it: 'NAME', or X'hh...' when a byte is no printable character,
// so that no control byte reaches the terminal.
std::string quoted(const std::vector<uint8_t> &bytes) {
  bool text = true;
  for (uint8_t b : bytes) text = text && b >= 0x20 && b < 0x7F;
  std::string out(text ? "'" : "X'");
  for (uint8_t b : bytes) {
    constexpr const char *digits = "0123456789ABCDEF";
    if (text) {
      out += static_cast<char>(b);
    } else {
      out += digits[b >> 4];
      out += digits[b & 0x0F];
    }
  }
  out += '\'';
  return out;
}

// Which DD of `fi(a,b,c)` a request of its expansion is for: "fi(A) of fi(a,b,c)".
std::string several_dds_note(const Request &r, const std::string &source) {
  for (const Unit &u : r.units) {
    if (u.key != 0x0001 || u.params.empty()) continue;
    std::string dd(u.params[0].bytes.begin(), u.params[0].bytes.end());
    for (char &c : dd) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return "fi(" + dd + ") of " + keyword_at(source, u.column);
  }
  return {};
}

// Whether the word that built a unit names its key itself: a mnemonic or X'key'.
bool raw_unit(const std::string &word, const KeyInfo *info) {
  const std::string name = lower(word.substr(0, word.find('(')));
  return name.rfind("x'", 0) == 0 || (info && name == lower(std::string(info->name)));
}

}  // namespace

std::optional<ParseError> long_ddname(const Request &req, const std::string &source) {
  constexpr std::size_t most = 8;
  auto check = [&](const Request &r) -> std::optional<ParseError> {
    if (r.verb == 5) return std::nullopt;  // removal of in-use names no DD
    for (const Unit &u : r.units) {
      if (u.key != 0x0001 || raw_unit(keyword_at(source, u.column), u.info)) continue;
      for (const Param &p : u.params)
        if (p.bytes.size() > most)
          return ParseError{u.column, "a DD name has at most 8 characters: " + quoted(p.bytes) + " has " +
                                          std::to_string(p.bytes.size()) + " (" +
                                          std::string(u.info ? u.info->name : "X'0001'") +
                                          "(...) sends it as written)"};
    }
    return std::nullopt;
  };
  if (auto e = check(req)) return e;
  for (const Request &r : req.then)
    if (auto e = check(r)) return e;
  return std::nullopt;
}

CallOptions effective(const Settings &s) {
  CallOptions c = s.call;
  if (!s.call_form_given) c.call_form = c.ebcdic ? 1 : 0;
  return c;
}

std::optional<uint16_t> read_mode(std::string m) {
  m = lower(m);
  if (m == "4" || m == "0004" || m == "x'0004'") return SVC99_MODE_TRANSLATED;
  if (m == "b" || m == "000b" || m == "x'000b'") return SVC99_MODE_BIG_ENDIAN_NATIVE;
  if (m == "a" || m == "000a" || m == "x'000a'") return SVC99_MODE_NATIVE;
  return std::nullopt;
}

std::optional<std::string> apply_set(const std::vector<std::string> &words, Settings &s) {
  if (words.empty())
    return "set: expected ebcdic, ascii, mode(4|B|A), native, callform(n), msgclass(c), dump or nodump";
  Settings next = s;
  for (const std::string &w0 : words) {
    const std::string w = lower(w0);
    auto arg = [&](const std::string &name) -> std::optional<std::string> {
      if (w.size() > name.size() + 2 && w.compare(0, name.size() + 1, name + "(") == 0 && w.back() == ')')
        return w0.substr(name.size() + 1, w.size() - name.size() - 2);
      return std::nullopt;
    };
    if (w == "ebcdic") {
      next.call.ebcdic = true;
    } else if (w == "ascii") {
      next.call.ebcdic = false;
    } else if (w == "native") {
      next.call.call_form = 0;
      next.call_form_given = true;
    } else if (w == "dump") {
      next.dump = true;
    } else if (w == "nodump") {
      next.dump = false;
    } else if (auto m = arg("mode")) {
      const auto mode = read_mode(*m);
      if (!mode) return "set: mode(" + *m + ") is not an addressing mode: expected mode(4), mode(B) or mode(A)";
      next.call.mode = *mode;
    } else if (auto c = arg("msgclass")) {
      if (c->size() != 1 || !std::isalnum(static_cast<unsigned char>((*c)[0])))
        return "set: msgclass(" + *c + ") is not a SYSOUT class: expected one letter or digit";
      next.message_class = static_cast<char>(std::toupper(static_cast<unsigned char>((*c)[0])));
    } else if (auto f = arg("callform")) {
      if (f->empty() || f->size() > 9 || f->find_first_not_of("0123456789") != std::string::npos)
        return "set: callform(" + *f + ") is not a call form: expected a decimal number";
      next.call.call_form = std::stoi(*f);
      next.call_form_given = true;
    } else {
      return "set: '" + w0 +
             "' is not a setting: expected ebcdic, ascii, mode(4|B|A), native, callform(n), msgclass(c), dump or "
             "nodump";
    }
  }
  if (!next.call.ebcdic && effective(next).call_form != 0)
    return "set: an ASCII request needs a native call (callform(0)): a mainframe call is always EBCDIC";
  s = next;
  return std::nullopt;
}

std::string describe_settings(const Settings &s) {
  const CallOptions c = effective(s);
  const char *mode = c.mode == SVC99_MODE_TRANSLATED ? "4" : c.mode == SVC99_MODE_BIG_ENDIAN_NATIVE ? "B" : "A";
  return std::string(c.ebcdic ? "ebcdic" : "ascii") + " mode(" + mode + ") callform(" + std::to_string(c.call_form) +
         ") msgclass(" + std::string(1, s.message_class) + ") " + (s.dump ? "dump" : "nodump") +
         (s.json ? " json" : "");
}

namespace {

// A result naming the line it answers.
Result answering(const Request &req, const std::string &source, std::size_t line) {
  Result r;
  r.line = line;
  r.source = source;
  r.verb = req.verb;
  return r;
}

// A result for a request submitted with `s`: also its call options and the keyword of each unit.
Result submitting(const Request &req, const std::string &source, std::size_t line, const Settings &s) {
  Result r = answering(req, source, line);
  r.options = effective(s);
  for (const Unit &u : req.units) r.keywords.push_back(keyword_at(source, u.column));
  return r;
}

// The request language frees the DD first when asked to.
void hint_reuse(std::string &cause, uint16_t s99error) {
  if (s99error == 0x0410)
    cause += (cause.empty() ? "" : "; ") + std::string("add reuse to the request to free it first");
}

}  // namespace

std::unique_lock<std::timed_mutex> Session::one_at_a_time() const {
  return host_.request_lock ? std::unique_lock<std::timed_mutex>(*host_.request_lock)
                            : std::unique_lock<std::timed_mutex>();
}

void Session::count(uint32_t r15) {
  const int rc = r15 == 0 ? 0 : r15 == 4 ? 4 : 12;
  if (rc > worst_) worst_ = rc;
}

Result Session::run(const Request &req, const std::string &source, std::size_t line, const Settings &s, bool &ok) {
  Result r = submitting(req, source, line, s);
  if (const std::string_view caveat = verb_caveat(req.verb); !caveat.empty())
    r.note = std::string(verb_word(req.verb)) + " is " + std::string(caveat);
  for (std::size_t i = 0; i < req.units.size(); ++i) {
    const Unit &u = req.units[i];
    const std::string_view caveat = key_caveat(req.verb, u.key);
    if (caveat.empty()) continue;
    const std::string name = u.info ? std::string(u.info->name) + " X'" + hex4(u.key) + "'" : "X'" + hex4(u.key) + "'";
    r.note += (r.note.empty() ? "" : "; ") + (r.keywords[i].empty() ? name : r.keywords[i] + " builds " + name) + ": " +
              std::string(caveat);
  }
  Built b;
  ok = build(storage_, req, r.options, host_.to_ebcdic, b);
  if (!ok) return r;
  r.before = snapshot(b);
  if (s.dump) r.dump_request = dump_request(b, r.before, host_.to_ascii);
  {
    const std::unique_lock<std::timed_mutex> in_progress = one_at_a_time();
    if (host_.take_messages) host_.take_messages();  // nothing left over from before
    if (host_.take_cause) host_.take_cause();
    r.outcome = submit(b);
    if (host_.take_messages) r.messages = host_.take_messages();
    if (host_.take_cause) {
      std::string cause = host_.take_cause();
      hint_reuse(cause, r.outcome.s99error);
      if (!cause.empty()) r.cause = std::move(cause);
    }
  }
  r.returned = returned_values(b, r.outcome, host_.to_ascii);
  if (s.dump) r.dump_returned = dump_returned(b, r.before, host_.to_ascii);
  count(r.outcome.r15);
  return r;
}

std::vector<Result> Session::run_line(const Request &req, const std::string &source, std::size_t line,
                                      const Settings &s, bool &ok) {
  std::vector<Result> out;
  ok = true;
  if (host_.joined) {
    // The job step expands the line (reuse, free all, several DDs) and performs it whole.
    Result r = submitting(req, source, line, s);
    JoinedAnswer a;
    {
      const std::unique_lock<std::timed_mutex> in_progress = one_at_a_time();
      a = host_.joined(source);
    }
    if (!a.answered) {
      r.submitted = false;
      r.note = a.reason;
      worst_ = 12;
      out.push_back(std::move(r));
      return out;
    }
    r.outcome.r15 = a.r15;
    r.outcome.s99error = a.s99error;
    r.outcome.s99info = a.s99info;
    r.messages = std::move(a.messages);
    hint_reuse(a.cause, a.s99error);
    if (!a.cause.empty()) r.cause = a.cause;
    if (!a.reason.empty()) r.note = a.reason;
    if (a.s99error == 0)
      for (const JoinedAnswer::Value &v : a.values) {
        const std::string label = v.ordinal >= 1 && v.ordinal <= r.keywords.size() ? r.keywords[v.ordinal - 1] : "";
        r.returned.push_back(returned_value(req.verb, v.key, v.ordinal, label, v.bytes));
      }
    count(a.r15);
    out.push_back(std::move(r));
    return out;
  }
  auto held = [this] { return host_.allocated_ddnames ? host_.allocated_ddnames() : std::vector<std::string>{}; };
  const std::size_t handed = expand(req, held, [&](const Request &r, Expanded form, std::string_view dd) {
    out.push_back(run(r, source, line, s, ok));
    if (!ok) {
      out.pop_back();
      return false;
    }
    const std::string note = form == Expanded::reuse_free ? "reuse: fi(" + std::string(dd) + ") is freed first"
                             : form == Expanded::free_all ? "free all: fi(" + std::string(dd) + ")"
                             : !req.then.empty()          ? several_dds_note(r, source)
                                                          : "";
    if (!note.empty()) out.back().note = note + (out.back().note.empty() ? "" : "; " + out.back().note);
    return true;
  });
  if (handed == 0) {
    Result r = answering(req, source, line);
    r.submitted = false;
    r.note = "free all: no DD is allocated in this job step";
    out.push_back(std::move(r));
  }
  return out;
}

std::string strip_comment(const std::string &line) {
  std::string out;
  char quote = 0;  // the apostrophe or quote that is open
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '#' && (i == 0 || line[i - 1] == ' ' || line[i - 1] == '\t')) {
      break;
    } else if (c == '/' && i + 1 < line.size() && line[i + 1] == '*') {
      const std::size_t end = line.find("*/", i + 2);
      if (end == std::string::npos) break;
      i = end + 1;
      out += ' ';  // a comment separates what stands on either side, as a blank does
      continue;
    }
    out += c;
  }
  return out;
}

bool LineJoiner::add(const std::string &raw, std::string &whole) {
  std::string line = strip_comment(raw);
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
  if (pending_ && drop_blanks_) line.erase(0, line.find_first_not_of(" \t"));
  // Whether the last character is outside apostrophes and quotes.
  char quote = 0;
  for (char c : line) {
    if (quote && c == quote)
      quote = 0;
    else if (!quote && (c == '\'' || c == '"'))
      quote = c;
  }
  const bool continued = !quote && !line.empty() && (line.back() == '-' || line.back() == '+');
  so_far_ += line;
  if (continued) {
    drop_blanks_ = so_far_.back() == '+';
    so_far_.pop_back();
    pending_ = true;
    return false;
  }
  whole = std::move(so_far_);
  so_far_.clear();
  pending_ = false;
  return true;
}

std::string LineJoiner::finish() {
  std::string whole = std::move(so_far_);
  so_far_.clear();
  pending_ = false;
  return whole;
}

}  // namespace svc99::cli
