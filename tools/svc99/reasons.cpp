#include "reasons.h"

#include <cctype>
#include <cstdio>
#include <optional>

#include "letter_case.h"

namespace svc99::cli {
namespace {

using json = nlohmann::ordered_json;

std::vector<std::string> split_bars(std::string_view s) {
  std::vector<std::string> out;
  while (!s.empty()) {
    const std::size_t bar = s.find('|');
    out.emplace_back(s.substr(0, bar));
    if (bar == std::string_view::npos) break;
    s.remove_prefix(bar + 1);
  }
  return out;
}

std::optional<uint32_t> hex_value(std::string_view s) {
  if (s.empty() || s.size() > 8) return std::nullopt;
  uint32_t v = 0;
  for (char c : s) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    v = v * 16 +
        static_cast<uint32_t>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::toupper(c) - 'A' + 10);
  }
  return v;
}

bool all_digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

std::string hex4(uint16_t v) {
  char b[8];
  std::snprintf(b, sizeof b, "%04X", v);
  return b;
}

// The fields of one reading of a code, every one present.
json blank_reading() {
  json j;
  j["kind"] = nullptr;
  j["result"] = nullptr;
  j["s99error"] = nullptr;
  j["s99info"] = nullptr;
  j["class"] = nullptr;
  j["public_meaning"] = nullptr;
  j["module_meaning"] = nullptr;
  j["r15"] = nullptr;
  j["r15_meaning"] = nullptr;
  j["host_status"] = nullptr;
  j["host_meaning"] = nullptr;
  j["message"] = nullptr;
  j["reading"] = nullptr;
  return j;
}

json blank_explanation(std::string_view code) {
  json j;
  j["schema_version"] = 1;
  j["code"] = code;
  const json fields = blank_reading();
  for (auto &[k, v] : fields.items()) j[k] = v;
  j["other_readings"] = json::array();
  j["error"] = nullptr;
  return j;
}

// One way of reading a code: its lines and its fields.
struct Reading {
  std::string text;
  nlohmann::ordered_json json = blank_reading();
};

// S99ERROR (and S99INFO when given) as lines and as fields.
void explain_reason(Reading &e, uint16_t s99error, std::optional<uint16_t> s99info) {
  char head[96];
  e.json["kind"] = s99info ? "s99error_s99info" : "s99error";
  e.json["s99error"] = hex4(s99error);
  std::snprintf(head, sizeof head, "S99ERROR X'%04X'", s99error);
  e.text += head;
  if (s99error != 0) {
    e.text += ", class " + std::to_string((s99error >> 8) & 0x0F) + ": " + std::string(reason_class(s99error)) + "\n";
    e.json["class"] = reason_class(s99error);
  } else {
    e.text += ": no error\n";
  }
  if (const Reason *r = find_reason(s99error)) {
    e.text += "  public meaning: " + std::string(r->public_meaning) + "\n";
    e.text += "  this module:    " + std::string(r->module_meaning) + "\n";
    e.json["public_meaning"] = r->public_meaning;
    e.json["module_meaning"] = r->module_meaning;
  } else {
    e.text += "  this module does not set this code\n";
  }
  if (!s99info) return;
  e.json["s99info"] = hex4(*s99info);
  std::snprintf(head, sizeof head, "S99INFO  X'%04X'", *s99info);
  e.text += head;
  if (s99error == 0x0101 && *s99info != 0) {
    e.text += ": the status of the host service or catalog that failed (" + std::to_string(*s99info) + ")\n";
    if (const HostStatus *h = find_info_status(*s99info)) {
      e.text += "  reference host status " + std::to_string(*s99info) + ": " + std::string(h->meaning) + "\n";
      e.json["host_status"] = *s99info;
      e.json["host_meaning"] = h->meaning;
    }
  } else {
    e.text += "\n";
  }
}

// A result code of the entries: 0, S99ERROR x 65536 + S99INFO, or one of their own.
Reading result_reading(int64_t written) {
  Reading e;
  const int32_t code = static_cast<int32_t>(static_cast<uint32_t>(written));
  e.json["result"] = written;
  if (is_entry_code(code)) {
    e.json["kind"] = "entry_code";
    e.json["module_meaning"] = entry_code_meaning(code);
    e.json["reading"] = "a result code of the entries: their own (negative) code";
    e.text = "result " + std::to_string(code) + " of the entries: " + entry_code_meaning(code) + "\n";
    if (code < -20) e.text += "  (-(20 + n): the n-th keyword after the verb; -21 is the first)\n";
    return e;
  }
  const uint32_t u = static_cast<uint32_t>(written);
  char head[160];
  std::snprintf(head, sizeof head,
                "result %lld of the entries is X'%08X': S99ERROR x 65536 + S99INFO (RETURN-CODE, svc99_text)\n",
                static_cast<long long>(written), u);
  e.text = head;
  if (u == 0) {
    e.text += "  the request was performed\n";
    e.json["kind"] = "result";
    e.json["module_meaning"] = "the request was performed";
  } else {
    explain_reason(e, static_cast<uint16_t>(u >> 16), static_cast<uint16_t>(u));
  }
  e.json["reading"] = "a result code of the entries: S99ERROR x 65536 + S99INFO";
  return e;
}

Reading hex_reading(uint32_t v, std::size_t digits, std::string_view how) {
  Reading e;
  if (digits <= 4) {
    explain_reason(e, static_cast<uint16_t>(v), std::nullopt);
    e.json["reading"] = "S99ERROR in hexadecimal";
  } else {
    explain_reason(e, static_cast<uint16_t>(v >> 16), static_cast<uint16_t>(v));
    e.json["reading"] = std::string("S99ERROR and S99INFO in hexadecimal") + std::string(how);
  }
  return e;
}

Reading host_reading(int32_t v, const HostStatus &h) {
  Reading e;
  e.json["kind"] = "host_status";
  e.json["host_status"] = v;
  e.json["host_meaning"] = h.meaning;
  e.json["reading"] = "a status of the reference host";
  e.text = "reference host status " + std::to_string(v) + ": " + std::string(h.meaning) + "\n";
  if (h.s99error == 0xFFFF) {
    e.text += "  the module waits for the outcome of the unallocation\n";
  } else if (h.s99error == 0) {
    e.text += "  the module reports it as S99ERROR X'0101' with S99INFO X'" + hex4(static_cast<uint16_t>(v)) +
              "' (its low 16 bits)\n";
    e.json["s99error"] = "0101";
    e.json["s99info"] = hex4(static_cast<uint16_t>(v));
  } else {
    e.text += "  the module reports it as S99ERROR X'" + hex4(h.s99error) + "'\n";
    e.json["s99error"] = hex4(h.s99error);
    if (const Reason *r = find_reason(h.s99error)) {
      e.json["class"] = reason_class(h.s99error);
      e.json["public_meaning"] = r->public_meaning;
      e.json["module_meaning"] = r->module_meaning;
    }
  }
  return e;
}

// The digits of X'...' or 0x..., else empty.
std::string_view marked_hex(std::string_view t) {
  const std::string u = upper(t);
  if (u.size() > 3 && u[0] == 'X' && u[1] == '\'' && u.back() == '\'') return t.substr(2, t.size() - 3);
  if (u.size() > 2 && u[0] == '0' && u[1] == 'X') return t.substr(2);
  return {};
}

// Every reading of a number, the one the entries return first; empty when it has none.
std::vector<Reading> readings(std::string_view t) {
  std::vector<Reading> out;
  // The pair as the command prints it: S99ERROR and S99INFO, each in hexadecimal.
  if (const std::size_t blank = t.find_first_of(" \t"); blank != std::string_view::npos) {
    std::string_view first = t.substr(0, blank), second = t.substr(t.find_first_not_of(" \t", blank));
    if (!marked_hex(first).empty()) first = marked_hex(first);
    if (!marked_hex(second).empty()) second = marked_hex(second);
    const auto e = hex_value(first), i = hex_value(second);
    if (e && i && first.size() <= 4 && second.size() <= 4)
      out.push_back(hex_reading((*e << 16) | *i, 8, " (the pair S99ERROR S99INFO)"));
    return out;
  }
  if (const std::string_view digits = marked_hex(t); !digits.empty()) {
    if (const auto v = hex_value(digits)) out.push_back(hex_reading(*v, digits.size(), ""));
    return out;
  }
  if (t.size() > 1 && t[0] == '-' && all_digits(t.substr(1)) && t.size() <= 11) {
    const long long v = std::stoll(std::string(t));
    if (v >= INT32_MIN && (is_entry_code(static_cast<int32_t>(v)) || v < -(20 + (1 << 20))))
      out.push_back(result_reading(v));
    return out;
  }
  if (all_digits(t) && t.size() >= 5) {
    if (t.size() <= 10) {
      const unsigned long long d = std::stoull(std::string(t));
      if (d <= 0xFFFFFFFFull) out.push_back(result_reading(static_cast<int64_t>(d)));
      // A status of the reference host. A number below 65536 is no failed request's result
      // (its S99ERROR is never 0): the status is then its only reading.
      if (t.size() == 5)
        if (const HostStatus *h = find_host_status(static_cast<int32_t>(d))) {
          if (d < 0x10000) out.clear();
          out.push_back(host_reading(static_cast<int32_t>(d), *h));
        }
    }
    if (t.size() == 8) out.push_back(hex_reading(*hex_value(t), 8, " (eight digits)"));
    return out;
  }
  if (t.size() <= 4 || t.size() == 8)
    if (const auto v = hex_value(t)) out.push_back(hex_reading(*v, t.size(), t.size() == 8 ? " (eight digits)" : ""));
  return out;
}

}  // namespace

Explanation explain_code(std::string_view t, MessageText message_text) {
  Explanation e;
  e.json = blank_explanation(t);
  auto fail = [&](std::string why) {
    e.ok = false;
    e.text = why;
    e.json["error"] = why;
    return e;
  };
  e.ok = true;
  const std::string u = upper(t);

  // A message id.
  if (u.size() == 7 && u.compare(0, 3, "VRN") == 0 && all_digits(std::string_view(u).substr(3))) {
    const MessageInfo *m = find_message(u);
    if (!m)
      return fail(u + " is not a message of this module: it issues " + std::string(message_ids()) +
                  "; the ids between them are not used");
    std::vector<std::string> names = split_bars(m->inserts), placeholders;
    for (const std::string &n : names) placeholders.push_back("<" + n + ">");
    const std::string line = message_text ? message_text(u, placeholders) : u;
    e.text = line + "\n  " + std::string(m->condition) + "\n";
    std::string list;
    for (const std::string &n : names) list += (list.empty() ? "" : ", ") + n;
    e.text += "  inserts: " + list + "\n";
    e.json["kind"] = "message";
    e.json["message"] = {{"id", u}, {"text", line}, {"condition", m->condition}, {"inserts", names}};
    return e;
  }

  // Register 15.
  std::string_view r15_text;
  if (u.size() > 4 && (u.compare(0, 4, "R15=") == 0 || u.compare(0, 4, "R15:") == 0))
    r15_text = std::string_view(t).substr(4);
  else if (all_digits(t) && t.size() <= 2)
    r15_text = t;
  if (!r15_text.empty() || u == "R15=" || u == "R15:") {
    if (!all_digits(r15_text) || r15_text.size() > 10)
      return fail(std::string("'").append(t).append("' is not a register 15 value"));
    const uint64_t v = std::stoull(std::string(r15_text));
    e.json["kind"] = "register15";
    e.json["r15"] = v;
    e.json["r15_meaning"] = register15_meaning(static_cast<uint32_t>(v));
    e.json["reading"] = "register 15";
    e.text = "R15 " + std::to_string(v) + ": " + std::string(register15_meaning(static_cast<uint32_t>(v))) + "\n";
    if (t.size() <= 2 && v != 0)
      e.text += "  (for S99ERROR X'" + hex4(static_cast<uint16_t>(std::stoul(std::string(t), nullptr, 16))) +
                "' write four digits or X'..')\n";
    return e;
  }

  std::vector<Reading> all = readings(t);
  if (all.empty())
    return fail("'" + std::string(t) +
                "' is not a code: write S99ERROR as 0410, X'0410' or 0x0410, S99ERROR and S99INFO as X'04200000' or "
                "\"0420 0000\", a result code of the entries as 68157440 or -21, register 15 as R15=4, a host status "
                "as 20003, or a message id as VRN0111");
  if (all.front().json["kind"] == "entry_code" && all.front().json["module_meaning"] == "")
    return fail("'" + std::string(t) +
                "' is not a result code of the entries: they return -1 to -8, -20 and -(20 + n)");
  for (auto &[k, v] : all.front().json.items()) e.json[k] = v;
  e.text = all.front().text;
  for (std::size_t i = 1; i < all.size(); ++i) {
    e.text += "also read as " + all[i].json["reading"].get<std::string>() + ":\n";
    for (std::size_t at = 0, end; at < all[i].text.size(); at = end + 1) {
      end = all[i].text.find('\n', at);
      e.text += "  " + all[i].text.substr(at, end - at) + "\n";
    }
    e.json["other_readings"].push_back(all[i].json);
  }
  return e;
}

}  // namespace svc99::cli
