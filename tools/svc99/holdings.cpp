#include "holdings.h"

#include <cstdio>
#include <iostream>

#include "letter_case.h"

namespace svc99::cli {
namespace {

using json = nlohmann::ordered_json;

// Text from outside for a listing: each byte outside printable ASCII as X'hh'.
std::string shown(const std::string &text) {
  std::string out;
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "X'%02X'", c);
      out += hex;
    }
  }
  return out;
}

const char *status_word(uint8_t s) {
  return s == 0x01 ? "OLD" : s == 0x02 ? "MOD" : s == 0x04 ? "NEW" : s == 0x08 ? "SHR" : "";
}
const char *disp_word(uint8_t d) {
  return d == 0x01 ? "UNCATLG" : d == 0x02 ? "CATLG" : d == 0x04 ? "DELETE" : d == 0x08 ? "KEEP" : "";
}

// What a DD stands for: its data set (with member), or what kind of DD it is.
std::string what_of(const refhost::DdInfo &d) {
  if (d.alloc_kind & 0x10) return "TERMINAL";
  if (d.dsname.empty() && (d.alloc_kind & 0x40)) return "DUMMY";
  if (d.dsname.empty() && (d.alloc_kind & 0x20)) return "SYSOUT";
  return shown(d.member.empty() ? d.dsname : d.dsname + "(" + d.member + ")");
}

// DISP=(status,normal,conditional) as allocated; "" for a DD without a status.
std::string disp_text(const refhost::DdInfo &d) {
  if (!d.status && !d.normal_disp && !d.cond_disp) return "";
  std::string text = std::string("(") + status_word(d.status);
  if (d.normal_disp || d.cond_disp) text += std::string(",") + disp_word(d.normal_disp);
  if (d.cond_disp) text += std::string(",") + disp_word(d.cond_disp);
  return text + ")";
}

json dd_json(const refhost::DdInfo &d) {
  return json{{"ddname", d.ddname},
              {"dataset", what_of(d)},
              {"status", d.status ? json(status_word(d.status)) : json(nullptr)},
              {"normal", d.normal_disp ? json(disp_word(d.normal_disp)) : json(nullptr)},
              {"conditional", d.cond_disp ? json(disp_word(d.cond_disp)) : json(nullptr)},
              {"open", d.open_count > 0}};
}

}  // namespace

std::optional<std::string> listalc_options(const std::vector<std::string> &words, bool *status, bool *history) {
  *status = *history = false;
  for (const std::string &w : words) {
    const std::string l = lower(w);
    if (l == "status" || l == "st") {
      *status = true;
    } else if (l == "history" || l == "hist") {
      *history = true;
    } else {
      return "listalc: '" + w + "' is not an option: expected status or history";
    }
  }
  return std::nullopt;
}

std::string listalc_text(bool status, bool history) {
  std::string out;
  char line[256];
  const std::vector<refhost::DdInfo> dds = refhost::dd_table();
  for (const refhost::DdInfo &d : dds) {
    std::snprintf(line, sizeof line, "  %-8s %-52s %s\n", d.ddname.c_str(), what_of(d).c_str(),
                  status ? disp_text(d).c_str() : "");
    out += line;
  }
  out += "  " + std::to_string(dds.size()) + (dds.size() == 1 ? " DD" : " DDs") + " allocated in this job step\n";
  if (history) {
    const std::vector<refhost::FreedDd> freed = refhost::freed_dds();
    for (const refhost::FreedDd &f : freed) {
      std::snprintf(line, sizeof line, "  %-8s %-52s freed %s%s%s\n", f.dd.ddname.c_str(), what_of(f.dd).c_str(),
                    f.when.c_str(), f.disposition ? ", " : "", disp_word(f.disposition));
      out += line;
    }
    out += "  " + std::to_string(freed.size()) + (freed.size() == 1 ? " DD" : " DDs") + " freed\n";
  }
  return out;
}

json listalc_json() {
  json dds = json::array();
  for (const refhost::DdInfo &d : refhost::dd_table()) dds.push_back(dd_json(d));
  json freed = json::array();
  for (const refhost::FreedDd &f : refhost::freed_dds()) {
    json one = dd_json(f.dd);
    one["disposition"] = f.disposition ? json(disp_word(f.disposition)) : json(nullptr);
    one["freed"] = f.when;
    freed.push_back(one);
  }
  return json{{"schema_version", 1}, {"line", nullptr}, {"listalc", {{"allocated", dds}, {"freed", freed}}}};
}

int holders_command(const std::string &given, const refhost::Config &config, bool as_json) {
  // A name as an operator writes it: 'PROD.DATA' or prod.data.
  std::string prefix = given;
  if (prefix.size() >= 2 && prefix.front() == '\'' && prefix.back() == '\'')
    prefix = prefix.substr(1, prefix.size() - 2);
  for (char &c : prefix) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  std::string error;
  if (!refhost::install(config, &error)) {
    std::cerr << "svc99 holders: the reference host could not be set up: " << error << "\n";
    return 2;
  }
  std::vector<refhost::NameHolder> found;
  const bool ok = refhost::holders(prefix, &found, &error);
  refhost::uninstall();
  if (!ok) {
    std::cerr << "svc99 holders: " << error << "\n";
    return 12;
  }
  std::erase_if(found, [](const refhost::NameHolder &h) { return h.this_step; });  // the command's own step
  if (as_json) {
    json rows = json::array();
    for (const refhost::NameHolder &h : found)
      rows.push_back({{"name", shown(h.name)},
                      {"mode", h.exclusive ? "exclusive" : "shared"},
                      {"step", shown(h.step)},
                      {"machine", shown(h.machine)},
                      {"pid", h.pid},
                      {"program", shown(h.program)},
                      {"since", shown(h.since)},
                      {"kept_until", shown(h.kept_until)}});
    std::cout << json{{"holders", {{"prefix", prefix}, {"holds", rows}}}}.dump() << "\n";
    return 0;
  }
  char line[512];
  std::snprintf(line, sizeof line, "%-44s %-9s %-18s %-16s %8s %-16s %s\n", "NAME", "MODE", "JOB STEP", "MACHINE",
                "PROCESS", "PROGRAM", "SINCE");
  std::string text = line;
  for (const refhost::NameHolder &h : found) {
    std::snprintf(
        line, sizeof line, "%-44s %-9s %-18s %-16s %8ld %-16s %s\n", shown(h.name).c_str(),
        h.exclusive ? "exclusive" : "shared", shown(h.step).c_str(), shown(h.machine).c_str(), h.pid,
        shown(h.program).c_str(),
        (shown(h.since) + (h.kept_until.empty() ? std::string() : "; session lost, kept until " + shown(h.kept_until)))
            .c_str());
    text += line;
  }
  std::cout << text << found.size() << (found.size() == 1 ? " hold" : " holds")
            << (prefix.empty() ? std::string() : " of " + prefix) << "\n";
  return 0;
}

}  // namespace svc99::cli
