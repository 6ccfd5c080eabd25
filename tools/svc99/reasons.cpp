#include "reasons.h"

#include <cctype>
#include <cstdio>
#include <optional>

namespace svc99::cli {
namespace {

constexpr Reason reasons[] = {
    {0x0000, "request performed", "success"},
    {0x0101,
     "verb 03, 04 or 05 validated but not performed (VRN0132); or a host service failed, its status in S99INFO "
     "(the catalog status for a failed catalog lookup)",
     "internal (IBM gives class 1 no public text)"},
    {0x0210, "allocation refused: the data set is held by another job step in a conflicting way",
     "\"Requested data set unavailable. The data set is allocated to another job and its usage attribute conflicts "
     "with this request.\""},
    {0x035C, "a value only execution can judge is invalid: relative generation, expiration date",
     "invalid parameter list"},
    {0x0368, "allocation or unallocation refused by the resource manager: a name that cannot be used",
     "invalid parameter list"},
    {0x036C,
     "a text unit was rejected (the messages say which), or the request itself is malformed (unknown verb, list "
     "without end)",
     "invalid parameter list"},
    {0x03F6,
     "allocation refused by the resource manager: NEW of a data set that is already cataloged, or no space given",
     "invalid parameter list"},
    {0x0410, "allocation refused: the DD name asked for is already in use in this job step",
     "TSO reports it as \"NOT ALLOCATED, FILE IN USE\""},
    {0x0420, "unallocation refused: the DD is open, or the unallocation ended with the host's \"in use\" outcome",
     "environmental error"},
    {0x0434, "DD-name allocation refused: the DD is not permanently allocated, or is convertible",
     "TSO: file currently associated with a non-explicit allocation"},
    {0x0438, "the DD name given is not allocated in this job step", "DD name not found"},
    {0x0440,
     "the data set name given is not allocated in this job step, or is held under another DD name than the one given",
     "data set name not found / mismatch"},
    {0x0448, "allocation refused by the resource manager: no room in the job step's DD table or the data directory",
     "environmental error"},
    {0x0454, "the referenced DD (REFDD, DCB=*.dd) is not allocated", "referenced DD not found"},
    {0x0458, "the model data set (LIKE, DCB=dsn) is not in the catalog", "model data set not found"},
    {0x048C, "allocation refused by the resource manager: the request's attributes are inconsistent",
     "environmental error"},
    {0x1708, "allocation refused: the data set is not in the catalog",
     "catalog locate error: the data set is not cataloged"},
};

}  // namespace

const Reason *find_reason(uint16_t s99error) {
  for (const Reason &r : reasons)
    if (r.code == s99error) return &r;
  return nullptr;
}

std::string_view reason_class(uint16_t s99error) {
  if (s99error == 0) return "none";
  switch ((s99error >> 8) & 0x0F) {
    case 1: return "internal";
    case 2: return "unavailable system resource";
    case 3: return "invalid parameter list";
    case 4: return "environmental error";
    case 7: return "system routine error";
    default: return "not a class the module uses";
  }
}

std::string_view register15_meaning(uint32_t r15) {
  switch (r15) {
    case 0: return "done";
    case 4: return "refused or failed";
    case 12: return "invalid request";
    default: return "not a return code the module sets";
  }
}

const HostStatus *find_host_status(int32_t status) {
  static constexpr HostStatus statuses[] = {
      {10001, 0x0410, "the DD name is already allocated in this job step"},
      {10002, 0x048C, "inconsistent request: SYSOUT with a status; OLD, SHR or MOD without a data set name"},
      {10006, 0x0448, "the job step's DD table is full"},
      {10007, 0x0448, "the data directory cannot take the data set"},
      {10009, 0x1708, "OLD, SHR or MOD of a data set that is not catalogued"},
      {10025, 0x0420, "unallocation of a DD in use: open, or a deletion that another DD or job step still holds"},
      {10035, 0xFFFF, "the unallocation waits; the outcome comes later"},
      {10036, 0x03F6, "NEW of a data set that is already catalogued or exists"},
      {10037, 0x03F6, "NEW without space, data class or model"},
      {10040, 0x0210, "another job step holds the data set in a conflicting way"},
      {10041, 0x0368, "not a data set name"},
      {10042, 0x0368, "a member of a sequential data set"},
      {10043, 0x0368, "not a member name"},
      {10044, 0x0368, "a relative generation (the reference host keeps no generation data groups)"},
      {20001, 0, "a record whose length or version is not as expected"},
      {20002, 0, "a function code the host does not serve"},
      {20003, 0, "the catalog could not be read or written"},
      {20004, 0, "the data set's file could not be made, found or removed"},
      {20005, 0, "the DD is not allocated (unallocation or update of an unknown DD)"},
      {20006, 0, "a service was called while the host was not installed"},
  };
  for (const HostStatus &h : statuses)
    if (h.status == status) return &h;
  return nullptr;
}

namespace {

constexpr std::string_view unit_inserts = "ordinal|key";
constexpr std::string_view value_inserts = "value|ordinal|key";

constexpr MessageInfo messages[] = {
    {"VRN0101", "the unit's number of parameters is not one the key accepts", "count|ordinal|key"},
    {"VRN0102", "a parameter's length is not one the key accepts", "length|ordinal|key"},
    {"VRN0103", "a status or disposition value is not accepted", value_inserts},
    {"VRN0104", "a space format value is not accepted", value_inserts},
    {"VRN0105", "a label type value is not accepted", value_inserts},
    {"VRN0106", "a password protection value is not accepted", value_inserts},
    {"VRN0107", "an input or output value is not accepted", value_inserts},
    {"VRN0108", "a value of DALFCBAV is not accepted", value_inserts},
    {"VRN0109", "the key is defined for the verb but not supported: the unit is rejected", unit_inserts},
    {"VRN0110",
     "the key is recognised but not supported (a warning for DALSSATT, a rejection in information retrieval)",
     unit_inserts},
    {"VRN0111", "the key is not defined for the verb", unit_inserts},
    {"VRN0112", "a record organisation value is not accepted", value_inserts},
    {"VRN0113", "an average record unit value is not accepted", value_inserts},
    {"VRN0114", "a data set type value is not accepted", value_inserts},
    {"VRN0115", "a spin value is not accepted", value_inserts},
    {"VRN0116", "a path disposition value is not accepted", value_inserts},
    {"VRN0117", "a value of DALBFTEK is not accepted", value_inserts},
    {"VRN0118", "a value of DALBFALN is not accepted", value_inserts},
    {"VRN0119", "an organisation value is not accepted (or a value of DALSSATT)", value_inserts},
    {"VRN0120", "an error option value is not accepted", value_inserts},
    {"VRN0121", "a value of DALMTRC is not accepted", value_inserts},
    {"VRN0122", "a line spacing value is not accepted", value_inserts},
    {"VRN0123", "a record format value is not accepted", value_inserts},
    {"VRN0124", "the verb code is not 1 to 7: the request is not walked", "verb"},
    {"VRN0125", "a value of DALBURST is not accepted", value_inserts},
    {"VRN0126", "the DD name is reserved (JOBLIB, STEPLIB, JOBCAT, STEPCAT or blanks)", "ddname"},
    {"VRN0127", "the request is rejected: the number of faults found in its units", "error count"},
    {"VRN0128", "an organisation value is recognised but not supported", value_inserts},
    {"VRN0129", "a record format value is recognised but not supported", value_inserts},
    {"VRN0132", "the verb was validated but is not performed (concatenation, deconcatenation, removal of in-use)",
     "verb description"},
    {"VRN0136", "a data set type value is recognised but not supported", value_inserts},
    {"VRN0137", "a date whose day of the year is greater than 366", "date|ordinal|key"},
    {"VRN0138", "a value of DALDEN is not accepted", value_inserts},
};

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

std::string upper(std::string_view s) {
  std::string out(s);
  for (char &c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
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

nlohmann::ordered_json blank_explanation(std::string_view code) {
  nlohmann::ordered_json j;
  j["schema_version"] = 1;
  j["code"] = code;
  j["kind"] = nullptr;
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
  j["error"] = nullptr;
  return j;
}

// S99ERROR (and S99INFO when given) as lines and as fields.
void explain_reason(Explanation &e, uint16_t s99error, std::optional<uint16_t> s99info) {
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
    // The host's own statuses keep their low 16 bits in S99INFO; small ones are the
    // reference host's "nothing found" or a status of its catalog service.
    static constexpr HostStatus small[] = {
        {4, 0, "nothing found (a DD or data set lookup of the host)"},
        {8, 0, "the catalog service was asked for a function other than a lookup"},
        {20, 0, "the catalog could not be read (a status of the catalog service)"},
    };
    const HostStatus *h = find_host_status(*s99info);
    for (const HostStatus &c : small)
      if (c.status == *s99info) h = &c;
    if (h && h->s99error == 0) {
      e.text += "  reference host status " + std::to_string(*s99info) + ": " + std::string(h->meaning) + "\n";
      e.json["host_status"] = *s99info;
      e.json["host_meaning"] = h->meaning;
    }
  } else {
    e.text += "\n";
  }
}

}  // namespace

const MessageInfo *find_message(std::string_view id) {
  for (const MessageInfo &m : messages)
    if (m.id == id) return &m;
  return nullptr;
}

std::string_view message_ids() { return "VRN0101 to VRN0129, VRN0132 and VRN0136 to VRN0138"; }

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
    e.text = "R15 " + std::to_string(v) + ": " + std::string(register15_meaning(static_cast<uint32_t>(v))) + "\n";
    if (t.size() <= 2 && v != 0)
      e.text += "  (for S99ERROR X'" + hex4(static_cast<uint16_t>(std::stoul(std::string(t), nullptr, 16))) +
                "' write four digits or X'..')\n";
    return e;
  }

  // A host status of the reference host.
  if (all_digits(t) && t.size() == 5) {
    const int32_t v = std::stoi(std::string(t));
    if (const HostStatus *h = find_host_status(v)) {
      e.json["kind"] = "host_status";
      e.json["host_status"] = v;
      e.json["host_meaning"] = h->meaning;
      e.text = "reference host status " + std::string(t) + ": " + std::string(h->meaning) + "\n";
      if (h->s99error == 0xFFFF) {
        e.text += "  the module waits for the outcome of the unallocation\n";
      } else if (h->s99error == 0) {
        e.text += "  the module reports it as S99ERROR X'0101' with S99INFO X'" + hex4(static_cast<uint16_t>(v)) +
                  "' (its low 16 bits)\n";
        e.json["s99error"] = "0101";
        e.json["s99info"] = hex4(static_cast<uint16_t>(v));
      } else {
        e.text += "  the module reports it as S99ERROR X'" + hex4(h->s99error) + "'\n";
        e.json["s99error"] = hex4(h->s99error);
        if (const Reason *r = find_reason(h->s99error)) {
          e.json["class"] = reason_class(h->s99error);
          e.json["public_meaning"] = r->public_meaning;
          e.json["module_meaning"] = r->module_meaning;
        }
      }
      return e;
    }
  }

  // Hexadecimal: X'..', 0x.., or bare digits of 3, 4 or 8.
  std::optional<uint32_t> v;
  std::string_view digits;
  if (u.size() > 3 && u[0] == 'X' && u[1] == '\'' && u.back() == '\'')
    digits = t.substr(2, t.size() - 3);
  else if (u.size() > 2 && u[0] == '0' && u[1] == 'X')
    digits = t.substr(2);
  else if (t.size() == 3 || t.size() == 4 || t.size() == 8)
    digits = t;
  if (!digits.empty() && (digits.size() <= 4 || digits.size() == 8)) v = hex_value(digits);
  if (v) {
    if (digits.size() == 8) {
      explain_reason(e, static_cast<uint16_t>(*v >> 16), static_cast<uint16_t>(*v));
      e.json["reading"] = "S99ERROR and S99INFO as 8 hexadecimal digits";
      if (all_digits(t)) {
        // Eight decimal digits may also be a decimal result: say how it would read.
        const uint32_t d = static_cast<uint32_t>(std::stoul(std::string(t)));
        char alt[160];
        std::snprintf(alt, sizeof alt,
                      "  (read as S99ERROR X'%04X' and S99INFO X'%04X'; as a decimal result %u would be X'%08X')\n",
                      *v >> 16, *v & 0xFFFF, d, d);
        e.text += alt;
      }
    } else {
      explain_reason(e, static_cast<uint16_t>(*v), std::nullopt);
      e.json["reading"] = "S99ERROR in hexadecimal";
    }
    return e;
  }

  // A decimal result: S99ERROR in the high half, S99INFO in the low.
  if (all_digits(t) && t.size() <= 10) {
    const unsigned long long d = std::stoull(std::string(t));
    if (d <= 0xFFFFFFFFull) {
      char head[112];
      std::snprintf(head, sizeof head, "decimal %llu is X'%08llX': S99ERROR in the high half, S99INFO in the low\n", d,
                    d);
      e.text = head;
      explain_reason(e, static_cast<uint16_t>(d >> 16), static_cast<uint16_t>(d & 0xFFFF));
      e.json["reading"] = "a decimal result: S99ERROR in the high half, S99INFO in the low";
      return e;
    }
  }
  return fail("'" + std::string(t) +
              "' is not a code: write S99ERROR as 0410, X'0410' or 0x0410, S99ERROR and S99INFO as 04200000, "
              "register 15 as R15=4, a host status as 20003, or a message id as VRN0111");
}

}  // namespace svc99::cli
