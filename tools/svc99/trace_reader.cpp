/*
 * Turns one line of trace output into a JSON object and a readable sentence, and checks the text
 * of trace settings. A line is split at its bars, its head and item count are checked, and its
 * items become byte vectors; the event id together with the number of items then picks a decoder.
 * Each decoder returns its JSON and appends to the same text, so the two forms grow side by side.
 * A malformed line comes back as an error message, while a well-formed event of unexpected shape
 * is shown as plain hex.
 */
#include "trace_reader.h"

#include <cctype>
#include <cstdio>
#include <vector>

#include "keys.h"
#include "svc99/host.h"
#include "svc99/svc99.h"

namespace svc99::cli {
namespace {

using json = nlohmann::ordered_json;

// One item of a line. The length is the number the line states; it is reported as given and not
// compared with the count of decoded bytes.
struct Item {
  uint32_t type = 0, length = 0;
  std::vector<uint8_t> bytes;
};

std::string hex_of(const uint8_t *p, std::size_t n) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 0xF];
  }
  return s;
}

// The top bytes are widened to unsigned before the shift, since a byte of X'80' or more shifted by
// 24 would not fit a signed int. Bytes 00 00 01 02 give 258 here and 33619968 in le32. The caller
// must have checked that four bytes are there.
uint32_t be32(const uint8_t *p) { return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (p[2] << 8) | p[3]; }
uint32_t le32(const uint8_t *p) { return (uint32_t{p[3]} << 24) | (uint32_t{p[2]} << 16) | (p[1] << 8) | p[0]; }
uint16_t be16(const uint8_t *p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// Takes plain decimal digits only, leading zeros included, with no sign or blanks. The limit of
// ten characters keeps stoull from overflowing, and the later comparison refuses what exceeds 32
// bits: 4294967295 passes, 4294967296 does not.
std::optional<uint32_t> number(std::string_view s) {
  if (s.empty() || s.size() > 10 || s.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  const unsigned long long v = std::stoull(std::string(s));
  if (v > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<uint32_t>(v);
}

// Runs of blanks count as one separator, and a tab is part of a word. The words are views into the
// argument, so they last only as long as its characters do.
std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && s[i] == ' ') ++i;
    const std::size_t b = i;
    while (i < s.size() && s[i] != ' ') ++i;
    if (i > b) out.push_back(s.substr(b, i - b));
  }
  return out;
}

// An empty string gives an empty vector, which is a success; an odd number of digits gives
// nothing.
std::optional<std::vector<uint8_t>> bytes_of(std::string_view h) {
  if (h.size() % 2) return std::nullopt;
  std::vector<uint8_t> out;
  for (std::size_t i = 0; i < h.size(); i += 2) {
    // Both characters are checked first because stoul would take a sign or a blank, as in "+1",
    // and would throw on a pair such as "zz".
    if (!std::isxdigit(static_cast<unsigned char>(h[i])) || !std::isxdigit(static_cast<unsigned char>(h[i + 1])))
      return std::nullopt;
    out.push_back(static_cast<uint8_t>(std::stoul(std::string(h.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// Pads with zeros to the given width but never cuts: 10 with width 4 is 000A.
std::string x(uint32_t v, int digits) {
  char b[16];
  std::snprintf(b, sizeof b, "%0*X", digits, v);
  return b;
}

// The caller's request block as it stood (its fields big-endian, its addresses as the
// request's addressing mode stores them).
json request_block(const Item &it, std::string &text) {
  // The block may be cut short anywhere, so a field is decoded only when the bytes up to its end
  // are present. Seven bytes, for example, show S99ERROR from bytes 4 and 5, while S99INFO is null
  // in the JSON and left out of the text. The length in byte 0 is shown but does not steer the
  // decoding.
  const std::vector<uint8_t> &b = it.bytes;
  json j;
  j["length"] = b.size();
  j["s99rbln"] = b.size() > 0 ? json(b[0]) : json(nullptr);
  j["s99verb"] = b.size() > 1 ? json(x(b[1], 2)) : json(nullptr);
  j["verb"] = b.size() > 1 && !verb_word(b[1]).empty() ? json(verb_description(b[1])) : json(nullptr);
  j["s99flag1"] = b.size() >= 4 ? json(hex_of(b.data() + 2, 2)) : json(nullptr);
  j["s99error"] = b.size() >= 6 ? json(x(be16(b.data() + 4), 4)) : json(nullptr);
  j["s99info"] = b.size() >= 8 ? json(x(be16(b.data() + 6), 4)) : json(nullptr);
  j["s99txtpp"] = b.size() >= 12 ? json(hex_of(b.data() + 8, 4)) : json(nullptr);
  j["s99s99x"] = b.size() >= 16 ? json(hex_of(b.data() + 12, 4)) : json(nullptr);
  j["s99flag2"] = b.size() >= 20 ? json(hex_of(b.data() + 16, 4)) : json(nullptr);
  j["rest"] = b.size() > 20 ? json(hex_of(b.data() + 20, b.size() - 20)) : json(nullptr);
  text += "S99RB";
  if (b.empty()) text += " (none: S99RBLN 0)";
  if (b.size() > 0) text += " S99RBLN " + std::to_string(b[0]);
  if (b.size() > 1) {
    text += " S99VERB " + x(b[1], 2);
    if (!verb_word(b[1]).empty()) text += " (" + std::string(verb_description(b[1])) + ")";
  }
  if (b.size() >= 4) text += " S99FLAG1 " + hex_of(b.data() + 2, 2);
  if (b.size() >= 6) text += " S99ERROR X'" + x(be16(b.data() + 4), 4) + "'";
  if (b.size() >= 8) text += " S99INFO X'" + x(be16(b.data() + 6), 4) + "'";
  if (b.size() >= 12) text += " S99TXTPP " + hex_of(b.data() + 8, 4);
  if (b.size() >= 16) text += " S99S99X " + hex_of(b.data() + 12, 4);
  if (b.size() >= 20) text += " S99FLAG2 " + hex_of(b.data() + 16, 4);
  if (b.size() > 20) text += " +20 " + hex_of(b.data() + 20, b.size() - 20);
  return j;
}

// The module's 27-byte entry/exit trace block.
json trace_block(const Item &it, std::string &text) {
  const std::vector<uint8_t> &b = it.bytes;
  json j;
  // The fixed offsets below reach byte 26, so a block of another size is given as hex only.
  if (b.size() != SVC99_TRACE_BLOCK_SIZE) {
    j["hex"] = hex_of(b.data(), b.size());
    text += "; trace block of " + std::to_string(b.size()) + " bytes " + hex_of(b.data(), b.size());
    return j;
  }
  const char *charset = b[24] == 0 ? "ASCII" : b[24] == 1 ? "EBCDIC" : "other";
  // The address is read low byte first, unlike the return code further down, which is read high
  // byte first.
  j["parameter_list"] = x(le32(b.data()), 8);
  j["terminator_48"] = hex_of(b.data() + 4, 4);
  j["terminator_48_again"] = hex_of(b.data() + 8, 4);
  j["terminator"] = hex_of(b.data() + 12, 4);
  j["terminator_native"] = hex_of(b.data() + 16, 4);
  j["return_code"] = be32(b.data() + 20);
  j["charset_flag"] = x(b[24], 2);
  j["charset"] = charset;
  j["option2"] = x(b[25], 2);
  j["option3"] = x(b[26], 2);
  text += "; parameter list at " + x(le32(b.data()), 8) + ", terminators " + hex_of(b.data() + 4, 4) + " " +
          hex_of(b.data() + 8, 4) + " " + hex_of(b.data() + 12, 4) + " " + hex_of(b.data() + 16, 4) +
          ", last return code " + std::to_string(be32(b.data() + 20)) + ", character set " + x(b[24], 2) + " (" +
          charset + "), options " + x(b[25], 2) + " " + x(b[26], 2);
  return j;
}

// "CT" + depth (10 digits) + " RC" + the last execution-manager result (10 digits).
json serialization(const Item &it, std::string &text) {
  const std::string t(it.bytes.begin(), it.bytes.end());
  json j;
  j["text"] = t;
  j["depth"] = nullptr;
  j["result"] = nullptr;
  // The length is 2 + 10 + 3 + 10 = 25. Text of another shape keeps its null depth and result and
  // is still shown.
  if (t.size() == 25 && t.compare(0, 2, "CT") == 0 && t.compare(12, 3, " RC") == 0) {
    const auto depth = number(std::string_view(t).substr(2, 10));
    const auto rc = number(std::string_view(t).substr(15, 10));
    if (depth) j["depth"] = *depth;
    // The result is printed as unsigned digits and turned back into a signed number: 4294967295
    // becomes -1.
    if (rc) j["result"] = static_cast<int32_t>(*rc);
  }
  std::string shown;
  // Only the readable text gets dots for unprintable bytes; the JSON keeps the string as it came.
  for (char c : t) shown += (c >= 0x20 && c < 0x7F) ? c : '.';
  text += "'" + shown + "'";
  if (!j["depth"].is_null() && !j["result"].is_null())
    text += " (depth " + std::to_string(j["depth"].get<uint32_t>()) + ", last result " +
            std::to_string(j["result"].get<int32_t>()) + ")";
  return j;
}

}  // namespace

// An id without a name gives an empty view, which the line reader turns into a null name and the
// word "event".
std::string_view trace_event_name(uint32_t id) {
  switch (id) {
    case SVC99_TRACE_EVENT_ENTRY: return "entry";
    case SVC99_TRACE_EVENT_EXIT: return "exit";
    case SVC99_TRACE_EVENT_BEFORE_ACQUIRE: return "enq-acquire";
    case SVC99_TRACE_EVENT_AFTER_ACQUIRE: return "enq-acquired";
    case SVC99_TRACE_EVENT_BEFORE_RELEASE: return "enq-release";
    case SVC99_TRACE_EVENT_AFTER_RELEASE: return "enq-released";
    default: return {};
  }
}

TraceLine read_trace_line(std::string_view line) {
  TraceLine out;
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
  // PID COMPONENT event N items K | type T length L HEX | ...
  std::vector<std::string_view> parts;
  // A line without a bar still yields one part, the head, so the number of items is one less than
  // the number of parts.
  for (std::size_t at = 0;;) {
    const std::size_t bar = line.find(" | ", at);
    parts.push_back(line.substr(at, bar == std::string_view::npos ? std::string_view::npos : bar - at));
    if (bar == std::string_view::npos) break;
    at = bar + 3;
  }
  const std::vector<std::string_view> head = words(parts[0]);
  // The numbers are tested here so that they can be dereferenced below without another check.
  if (head.size() != 6 || head[2] != "event" || head[4] != "items" || !number(head[0]) || !number(head[3]) ||
      !number(head[5])) {
    out.error = "not an event line: expected 'PID COMPONENT event N items K | ...'";
    return out;
  }
  const uint32_t id = *number(head[3]), count = *number(head[5]);
  if (count != parts.size() - 1) {
    out.error = "the line says " + std::to_string(count) + " items and has " + std::to_string(parts.size() - 1);
    return out;
  }
  std::vector<Item> items;
  for (std::size_t i = 1; i < parts.size(); ++i) {
    const std::vector<std::string_view> w = words(parts[i]);
    if ((w.size() != 4 && w.size() != 5) || w[0] != "type" || w[2] != "length" || !number(w[1]) || !number(w[3])) {
      out.error = "item " + std::to_string(i) + " is not 'type T length L HEX'";
      return out;
    }
    Item it;
    it.type = *number(w[1]);
    it.length = *number(w[3]);
    // Four words mean an item without bytes, as the blank after its length disappears in the
    // splitting.
    const auto b = bytes_of(w.size() == 5 ? w[4] : std::string_view{});
    if (!b) {
      out.error = "item " + std::to_string(i) + " has bytes that are not hexadecimal";
      return out;
    }
    it.bytes = *b;
    items.push_back(std::move(it));
  }

  const std::string_view name = trace_event_name(id);
  TraceEvent e;
  json &j = e.json;
  // The JSON type keeps insertion order, so the order of these assignments is the order of the
  // output. Setting the three decoded parts to null first gives them a fixed place and makes them
  // present for any event.
  j["schema_version"] = 1;
  j["pid"] = *number(head[0]);
  j["component"] = head[1];
  j["event"] = id;
  j["name"] = name.empty() ? json(nullptr) : json(name);
  j["request_block"] = nullptr;
  j["trace_block"] = nullptr;
  j["serialization"] = nullptr;
  j["items"] = json::array();
  for (const Item &it : items)
    j["items"].push_back({{"type", it.type}, {"length", it.length}, {"hex", hex_of(it.bytes.data(), it.bytes.size())}});
  e.text = std::string(head[0]) + " " + (name.empty() ? "event" : std::string(name)) + " (" + std::to_string(id) + ")";
  const bool entry_exit = id == SVC99_TRACE_EVENT_ENTRY || id == SVC99_TRACE_EVENT_EXIT;
  // This is a range test, so it relies on the four serialization ids having no other event's id
  // between them.
  const bool serialize = id >= SVC99_TRACE_EVENT_BEFORE_ACQUIRE && id <= SVC99_TRACE_EVENT_AFTER_RELEASE;
  // The order of the items matters: the request block comes first, the trace block second. Their
  // type numbers are not tested here.
  if (entry_exit && items.size() == 2) {
    e.text += ": ";
    j["request_block"] = request_block(items[0], e.text);
    j["trace_block"] = trace_block(items[1], e.text);
  } else if (serialize && items.size() == 1 && items[0].type == 1) {
    e.text += ": ";
    j["serialization"] = serialization(items[0], e.text);
  } else {
    for (const Item &it : items)
      e.text += " | type " + std::to_string(it.type) + " length " + std::to_string(it.length) + " " +
                hex_of(it.bytes.data(), it.bytes.size());
  }
  out.event = std::move(e);
  return out;
}

// Returns the first complaint, or nothing when the text is acceptable; an empty text is
// acceptable. Names match in any case and may stand without a value. As a blank separates
// properties, "ENTRY = 1" is refused at its lone "=".
std::optional<std::string> check_trace_properties(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t j = text.find_first_of(",; ", i);
    if (j == std::string_view::npos) j = text.size();
    std::string item(text.substr(i, j - i));
    i = j + 1;
    // Neighbouring separators leave empty pieces, so "ENTRY=1, ENQ=1" passes.
    if (item.empty()) continue;
    const std::size_t eq = item.find('=');
    std::string name = item.substr(0, eq);
    for (char &c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (name != "ALL" && name != "ENTRY" && name != "ENQ")
      return "'" + item.substr(0, eq) + "' is not a trace property: expected ALL, ENTRY or ENQ (e.g. ENTRY=1,ENQ=1)";
    if (eq != std::string::npos) {
      const std::string v = item.substr(eq + 1);
      // One leading minus is allowed and counts toward the ten characters; "ENQ=-" and "ENQ=" are
      // refused for want of a digit.
      const std::size_t sign = !v.empty() && v[0] == '-' ? 1 : 0;
      if (v.size() <= sign || v.size() > 10 || v.find_first_not_of("0123456789", sign) != std::string::npos)
        return "trace property " + item + " has no numeric value";
    }
  }
  return std::nullopt;
}

}  // namespace svc99::cli
