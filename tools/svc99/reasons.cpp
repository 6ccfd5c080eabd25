#include "reasons.h"

#include <cctype>
#include <cstdio>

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

std::optional<ReadCode> read_code(std::string_view t) {
  auto hex_value = [](std::string_view s) -> std::optional<uint32_t> {
    if (s.empty() || s.size() > 8) return std::nullopt;
    uint32_t v = 0;
    for (char c : s) {
      if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
      v = v * 16 +
          static_cast<uint32_t>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::toupper(c) - 'A' + 10);
    }
    return v;
  };
  std::optional<uint32_t> v;
  std::size_t digits = 0;
  if (t.size() > 3 && (t[0] == 'X' || t[0] == 'x') && t[1] == '\'' && t.back() == '\'') {
    digits = t.size() - 3;
    v = hex_value(t.substr(2, digits));
  } else if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
    digits = t.size() - 2;
    v = hex_value(t.substr(2));
  } else if (!t.empty() && t.size() <= 4) {
    digits = t.size();
    v = hex_value(t);
  } else if (!t.empty() && t.size() <= 10 && t.find_first_not_of("0123456789") == std::string_view::npos) {
    const unsigned long long d = std::stoull(std::string(t));
    if (d > 0xFFFFFFFFull) return std::nullopt;
    return ReadCode{static_cast<uint16_t>(d >> 16), static_cast<uint16_t>(d & 0xFFFF), static_cast<uint32_t>(d)};
  }
  if (!v) return std::nullopt;
  if (digits == 8) return ReadCode{static_cast<uint16_t>(*v >> 16), static_cast<uint16_t>(*v), std::nullopt};
  if (digits > 4) return std::nullopt;
  return ReadCode{static_cast<uint16_t>(*v), std::nullopt, std::nullopt};
}

std::string explain(const ReadCode &code) {
  char head[96];
  std::string out;
  if (code.decimal) {
    std::snprintf(head, sizeof head, "decimal %u is X'%08X': S99ERROR in the high half, S99INFO in the low\n",
                  *code.decimal, *code.decimal);
    out = head;
  }
  std::snprintf(head, sizeof head, "S99ERROR X'%04X'", code.s99error);
  out += head;
  if (code.s99error != 0)
    out += ", class " + std::to_string((code.s99error >> 8) & 0x0F) + ": ";
  else
    out += ": ";
  out += std::string(code.s99error != 0 ? reason_class(code.s99error) : "no error") + "\n";
  if (const Reason *r = find_reason(code.s99error)) {
    out += "  public meaning: " + std::string(r->public_meaning) + "\n";
    out += "  this module:    " + std::string(r->module_meaning) + "\n";
  } else {
    out += "  this module does not set this code\n";
  }
  if (code.s99info) {
    std::snprintf(head, sizeof head, "S99INFO  X'%04X'", *code.s99info);
    out += head;
    out += code.s99error == 0x0101 && *code.s99info != 0 ? ": the status of the host service or catalog that failed\n"
                                                         : "\n";
  }
  return out;
}

}  // namespace svc99::cli
