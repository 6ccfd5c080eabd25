/*
 * Holds the constant tables behind the request language and the lookups over them. A table per
 * verb gives every text-unit key its mnemonic, the way its parameters are written and the family
 * of codes its value reads in; further tables give the named codes of those families. The parser
 * in text/language.cpp asks find_key() or find_mnemonic() for a KeyInfo, then passes its decode
 * member to codes_of() to turn a name into a number. The data is constexpr and unchanging, so the
 * pointers and spans handed out stay valid for the whole program and belong to nobody.
 */
#include "keys.h"

#include <algorithm>
#include <cctype>

namespace svc99::cli {
namespace {

using K = Kind;
using D = Decode;

// The helpers below fix the kind and decode pair of a row, so a table line states only what
// varies. Width and room stay 0 where the kind has no use for them.
constexpr KeyInfo flag(uint8_t v, uint16_t k, std::string_view n) { return {v, k, n, K::flag, 0, 0, D::none}; }
constexpr KeyInfo text(uint8_t v, uint16_t k, std::string_view n) { return {v, k, n, K::text, 0, 0, D::text}; }
constexpr KeyInfo dsn(uint8_t v, uint16_t k, std::string_view n) { return {v, k, n, K::dsname, 0, 0, D::text}; }
constexpr KeyInfo path(uint8_t v, uint16_t k, std::string_view n) { return {v, k, n, K::path, 0, 0, D::text}; }
// The width w bounds what a decimal argument may hold: with 3 bytes the largest is 16777215, and
// the parser refuses more rather than cutting it.
constexpr KeyInfo num(uint8_t v, uint16_t k, std::string_view n, uint8_t w) {
  return {v, k, n, K::number, w, 0, D::number};
}
// Here d serves input as well: the parser looks an argument up among codes_of(d) before it tries
// it as a number, and stores the result in w bytes.
constexpr KeyInfo code(uint8_t v, uint16_t k, std::string_view n, uint8_t w, Decode d) {
  return {v, k, n, K::code, w, 0, d};
}
// The room is the count of zero bytes that a keyword such as rtdsn puts in the unit when the user
// names no size. Width stays 0, as an argument here is a size and not a value.
constexpr KeyInfo ret(uint8_t v, uint16_t k, std::string_view n, uint16_t room, Decode d) {
  return {v, k, n, K::room, 0, room, d};
}

// Rows stand in ascending key order, which keys_of() promises its callers; the lookups scan from
// the front and would work in another order. DALRECFM is spelled out in full because no helper
// makes a recfm row.
constexpr KeyInfo allocation[] = {
    text(1, 0x0001, "DALDDNAM"),
    dsn(1, 0x0002, "DALDSNAM"),
    text(1, 0x0003, "DALMEMBR"),
    code(1, 0x0004, "DALSTATS", 1, D::status),
    code(1, 0x0005, "DALNDISP", 1, D::disp),
    code(1, 0x0006, "DALCDISP", 1, D::disp),
    flag(1, 0x0007, "DALTRK"),
    flag(1, 0x0008, "DALCYL"),
    num(1, 0x0009, "DALBLKLN", 3),
    num(1, 0x000A, "DALPRIME", 3),
    num(1, 0x000B, "DALSECND", 3),
    num(1, 0x000C, "DALDIR", 3),
    flag(1, 0x000D, "DALRLSE"),
    code(1, 0x000E, "DALSPFRM", 1, D::space_format),
    flag(1, 0x000F, "DALROUND"),
    text(1, 0x0010, "DALVLSER"),
    flag(1, 0x0011, "DALPRIVT"),
    num(1, 0x0012, "DALVLSEQ", 2),
    num(1, 0x0013, "DALVLCNT", 1),
    dsn(1, 0x0014, "DALVLRDS"),
    text(1, 0x0015, "DALUNIT"),
    num(1, 0x0016, "DALUNCNT", 1),
    flag(1, 0x0017, "DALPARAL"),
    text(1, 0x0018, "DALSYSOU"),
    text(1, 0x0019, "DALSPGNM"),
    text(1, 0x001A, "DALSFMNO"),
    num(1, 0x001B, "DALOUTLM", 3),
    flag(1, 0x001C, "DALCLOSE"),
    num(1, 0x001D, "DALCOPYS", 1),
    code(1, 0x001E, "DALLABEL", 1, D::label),
    num(1, 0x001F, "DALDSSEQ", 2),
    num(1, 0x0020, "DALPASPR", 1),
    code(1, 0x0021, "DALINOUT", 1, D::inout),
    text(1, 0x0022, "DALEXPDT"),
    num(1, 0x0023, "DALRETPD", 2),
    flag(1, 0x0024, "DALDUMMY"),
    text(1, 0x0025, "DALFCBIM"),
    code(1, 0x0026, "DALFCBAV", 1, D::fcb),
    text(1, 0x0027, "DALQNAME"),
    flag(1, 0x0028, "DALTERM"),
    text(1, 0x0029, "DALUCS"),
    flag(1, 0x002A, "DALUFOLD"),
    flag(1, 0x002B, "DALUVRFY"),
    dsn(1, 0x002C, "DALDCBDS"),
    text(1, 0x002D, "DALDCBDD"),
    num(1, 0x002E, "DALBFALN", 1),
    num(1, 0x002F, "DALBFTEK", 1),
    num(1, 0x0030, "DALBLKSZ", 2),
    num(1, 0x0031, "DALBUFIN", 1),
    num(1, 0x0032, "DALBUFL", 2),
    num(1, 0x0033, "DALBUFMX", 1),
    num(1, 0x0034, "DALBUFNO", 1),
    num(1, 0x0035, "DALBUFOF", 1),
    num(1, 0x0036, "DALBUFOU", 1),
    num(1, 0x0037, "DALBUFRQ", 1),
    num(1, 0x0038, "DALBUFSZ", 2),
    num(1, 0x0039, "DALCODE", 1),
    num(1, 0x003A, "DALCPRI", 1),
    num(1, 0x003B, "DALDEN", 1),
    code(1, 0x003C, "DALDSORG", 2, D::dsorg),
    code(1, 0x003D, "DALEROPT", 1, D::eropt),
    num(1, 0x003E, "DALGNCP", 1),
    num(1, 0x003F, "DALINTVL", 1),
    num(1, 0x0040, "DALKYLEN", 1),
    num(1, 0x0041, "DALLIMCT", 3),
    num(1, 0x0042, "DALLRECL", 2),
    num(1, 0x0043, "DALMODE", 1),
    num(1, 0x0044, "DALNCP", 1),
    num(1, 0x0045, "DALOPTCD", 1),
    num(1, 0x0046, "DALPCIR", 1),
    num(1, 0x0047, "DALPCIS", 1),
    num(1, 0x0048, "DALPRTSP", 1),
    {1, 0x0049, "DALRECFM", K::recfm, 1, 0, D::recfm},
    num(1, 0x004A, "DALRSRVF", 1),
    num(1, 0x004B, "DALRSRVS", 1),
    num(1, 0x004C, "DALSOWA", 2),
    num(1, 0x004D, "DALSTACK", 1),
    num(1, 0x004E, "DALTHRSH", 1),
    num(1, 0x004F, "DALTRTCH", 1),
    text(1, 0x0050, "DALPASSW"),
    text(1, 0x0051, "DALIPLTX"),
    flag(1, 0x0052, "DALPERMA"),
    flag(1, 0x0053, "DALCNVRT"),
    flag(1, 0x0054, "DALDIAGN"),
    ret(1, 0x0055, "DALRTDDN", 8, D::text),
    ret(1, 0x0056, "DALRTDSN", 44, D::text),
    ret(1, 0x0057, "DALRTORG", 2, D::dsorg),
    text(1, 0x0058, "DALSUSER"),
    flag(1, 0x0059, "DALSHOLD"),
    num(1, 0x005A, "DALFUNC", 1),
    text(1, 0x005B, "DALFRID"),
    text(1, 0x005C, "DALSSREQ"),
    ret(1, 0x005D, "DALRTVOL", 6, D::text),
    text(1, 0x005E, "DALMSVGP"),
    text(1, 0x005F, "DALSSNM"),
    text(1, 0x0060, "DALSSPRM"),
    flag(1, 0x0061, "DALPROT"),
    num(1, 0x0062, "DALSSATT", 1),
    text(1, 0x0063, "DALUSRID"),
    num(1, 0x0064, "DALBURST", 1),
    text(1, 0x0065, "DALCHARS"),
    num(1, 0x0066, "DALCOPYG", 1),
    text(1, 0x0067, "DALFFORM"),
    num(1, 0x0068, "DALFCNT", 1),
    text(1, 0x0069, "DALMMOD"),
    num(1, 0x006A, "DALMTRC", 1),
    flag(1, 0x006B, "DALLRECK"),
    flag(1, 0x006C, "DALDEFER"),
    text(1, 0x006D, "DALEXPDL"),
    num(1, 0x006F, "DALINCHG", 1),
    text(1, 0x8001, "DALACODE"),
    text(1, 0x8002, "DALOUTPT"),
    text(1, 0x8003, "DALCNTL"),
    text(1, 0x8004, "DALSTCL"),
    text(1, 0x8005, "DALMGCL"),
    text(1, 0x8006, "DALDACL"),
    code(1, 0x800B, "DALRECO", 1, D::recorg),
    num(1, 0x800C, "DALKEYO", 4),
    text(1, 0x800D, "DALREFD"),
    text(1, 0x800E, "DALSECM"),
    dsn(1, 0x800F, "DALLIKE"),
    code(1, 0x8010, "DALAVGR", 1, D::avgrec),
    code(1, 0x8012, "DALDSNT", 1, D::dsntype),
    code(1, 0x8013, "DALSPIN", 1, D::spin),
    num(1, 0x8014, "DALSEGM", 4),
    path(1, 0x8017, "DALPATH"),
    code(1, 0x8018, "DALPOPT", 4, D::pathopts),
    code(1, 0x8019, "DALPMDE", 4, D::pathmode),
    code(1, 0x801A, "DALPNDS", 1, D::pathdisp),
    code(1, 0x801B, "DALPCDS", 1, D::pathdisp),
};

// Key numbers are shared between verbs with other meanings: 0x0007 is DALTRK for verb 1 but
// DUNUNALC here. A key therefore has to be looked up together with its verb.
constexpr KeyInfo unallocation[] = {
    text(2, 0x0001, "DUNDDNAM"), dsn(2, 0x0002, "DUNDSNAM"),
    text(2, 0x0003, "DUNMEMBR"), code(2, 0x0005, "DUNOVDSP", 1, D::disp),
    flag(2, 0x0007, "DUNUNALC"), flag(2, 0x0008, "DUNREMOV"),
    flag(2, 0x000A, "DUNOVSNH"), text(2, 0x0018, "DUNOVCLS"),
    text(2, 0x0058, "DUNOVSUS"), flag(2, 0x0059, "DUNOVSHQ"),
    text(2, 0x0063, "DUNOVUID"), code(2, 0x8013, "DUNSPIN", 1, D::spin),
    path(2, 0x8017, "DUNPATH"),  code(2, 0x801A, "DUNOVPDS", 1, D::pathdisp),
};

constexpr KeyInfo concatenation[] = {text(3, 0x0001, "DCCDDNAM"), flag(3, 0x0004, "DCCPERMC")};
constexpr KeyInfo deconcatenation[] = {text(4, 0x0001, "DDCDDNAM")};
// The first key takes a 4-byte number, so it can hold any value up to 4294967295, or the same
// bytes written as X'...'.
constexpr KeyInfo remove_inuse[] = {num(5, 0x0001, "DRITCBAD", 4), flag(5, 0x0002, "DRICURNT")};
constexpr KeyInfo ddname_allocation[] = {text(6, 0x0001, "DDNDDNAM"), ret(6, 0x0002, "DDNRTDUM", 1, D::dummy)};

// Most rows are return units, whose room has to hold the longest value expected back: 44 bytes for
// a data set name, 8 for a DD name. The keys from 0xC003 on match allocation keys with 0x4000
// added, as 0xC004 DINRSTCL does 0x8004 DALSTCL.
constexpr KeyInfo information[] = {
    text(7, 0x0001, "DINDDNAM"),
    dsn(7, 0x0002, "DINDSNAM"),
    ret(7, 0x0004, "DINRTDDN", 8, D::text),
    ret(7, 0x0005, "DINRTDSN", 44, D::text),
    ret(7, 0x0006, "DINRTMEM", 8, D::text),
    ret(7, 0x0007, "DINRTSTA", 1, D::status),
    ret(7, 0x0008, "DINRTNDP", 1, D::disp),
    ret(7, 0x0009, "DINRTCDP", 1, D::disp),
    ret(7, 0x000A, "DINRTORG", 2, D::dsorg),
    ret(7, 0x000B, "DINRTLIM", 2, D::number),
    ret(7, 0x000C, "DINRTATT", 1, D::attributes),
    ret(7, 0x000D, "DINRTLST", 1, D::hex),
    ret(7, 0x000E, "DINRTTYP", 1, D::type),
    num(7, 0x000F, "DINRELNO", 2),
    ret(7, 0x0010, "DINRTVOL", 6, D::text),
    path(7, 0x8017, "DINPATH"),
    ret(7, 0xC003, "DINRCNTL", 26, D::text),
    ret(7, 0xC004, "DINRSTCL", 8, D::text),
    ret(7, 0xC005, "DINRMGCL", 8, D::text),
    ret(7, 0xC006, "DINRDACL", 8, D::text),
    ret(7, 0xC00B, "DINRRECO", 1, D::recorg),
    ret(7, 0xC00C, "DINRKEYO", 4, D::number),
    ret(7, 0xC00D, "DINRREFD", 26, D::text),
    ret(7, 0xC00E, "DINRSECM", 44, D::text),
    ret(7, 0xC00F, "DINRLIKE", 44, D::text),
    ret(7, 0xC010, "DINRAVGR", 1, D::avgrec),
    ret(7, 0xC012, "DINRDSNT", 1, D::dsntype),
    ret(7, 0xC013, "DINRSPIN", 1, D::spin),
    ret(7, 0xC014, "DINRSEGM", 4, D::number),
    ret(7, 0xC017, "DINRPATH", 255, D::text),
    ret(7, 0xC018, "DINRPOPT", 4, D::hex),
    ret(7, 0xC019, "DINRPMDE", 4, D::hex),
    ret(7, 0xC01A, "DINRPNDS", 1, D::pathdisp),
    ret(7, 0xC01B, "DINRPCDS", 1, D::pathdisp),
};

// The verb number is the index, so the order of the entries matters. Slot 0 is an empty span,
// which makes verb 0 a verb without keys. The limit 8 in keys_of() and find_mnemonic() has to grow
// along with this list.
constexpr std::span<const KeyInfo> tables[] = {
    {}, allocation, unallocation, concatenation, deconcatenation, remove_inuse, ddname_allocation, information,
};

// The keywords old, mod, new and shr in text/language.cpp carry these same four numbers in their
// own table, so a change has to be made in both places.
constexpr CodeName status_codes[] = {{"OLD", 0x01}, {"MOD", 0x02}, {"NEW", 0x04}, {"SHR", 0x08}};
// Two spellings share 0x01 and two share 0x02. Both are accepted on input; as the first name is
// the one to show, UNCATLG and CATLG must stay ahead of the longer forms.
constexpr CodeName disp_codes[] = {{"UNCATLG", 0x01}, {"UNCATALOG", 0x01}, {"CATLG", 0x02}, {"CATALOG", 0x02},
                                   {"DELETE", 0x04},  {"KEEP", 0x08},      {"PASS", 0x10}};
// These are two-byte values, matching the width of DALDSORG. The names ending in U add 0x0100 to
// the plain one: PS is 0x4000 and PSU 0x4100, PO is 0x0200 and POU 0x0300.
constexpr CodeName dsorg_codes[] = {
    {"IS", 0x8000}, {"PS", 0x4000}, {"PSU", 0x4100},  {"DA", 0x2000},  {"DAU", 0x2100}, {"CX", 0x1000},
    {"CQ", 0x0800}, {"MQ", 0x0400}, {"PO", 0x0200},   {"POU", 0x0300}, {"U", 0x0100},   {"GS", 0x0080},
    {"TX", 0x0040}, {"TQ", 0x0020}, {"VSAM", 0x0008}, {"TR", 0x0004},
};
constexpr CodeName recorg_codes[] = {{"KS", 0x80}, {"ES", 0x40}, {"RR", 0x20}, {"LS", 0x10}};
constexpr CodeName avgrec_codes[] = {{"U", 0x80}, {"K", 0x40}, {"M", 0x20}};
constexpr CodeName dsntype_codes[] = {{"LIBRARY", 0x80}, {"PDS", 0x40},     {"PIPE", 0x20},  {"HFS", 0x10},
                                      {"EXTREQ", 0x08},  {"EXTPREF", 0x04}, {"BASIC", 0x02}, {"LARGE", 0x01}};
// NO and ENDJOB are two words for 0x40; with NO first, that is the word shown for the value.
constexpr CodeName spin_codes[] = {{"UNALLOC", 0x80}, {"NO", 0x40}, {"ENDJOB", 0x40}};
constexpr CodeName pathdisp_codes[] = {{"DELETE", 0x04}, {"KEEP", 0x08}};
constexpr CodeName space_format_codes[] = {{"ALX", 0x08}, {"MXIG", 0x04}, {"CONTIG", 0x02}};
// Some names stand for two bits at once: SUL is 0x0A, the 0x02 of SL with 0x08, and AUL is 0x48,
// the 0x40 of AL with 0x08. A value has to be matched whole, not bit by bit.
constexpr CodeName label_codes[] = {{"NL", 0x01},  {"SL", 0x02},  {"NSL", 0x04}, {"SUL", 0x0A},
                                    {"BLP", 0x10}, {"LTM", 0x21}, {"AL", 0x40},  {"AUL", 0x48}};
constexpr CodeName inout_codes[] = {{"IN", 0x80}, {"OUT", 0x40}};
constexpr CodeName fcb_codes[] = {{"ALIGN", 0x08}, {"VERIFY", 0x04}};
constexpr CodeName eropt_codes[] = {{"ACC", 0x80}, {"SKP", 0x40}, {"ABE", 0x20}, {"T", 0x10}};
// z/OS UNIX file options and access attributes: each name its bits, combined by OR.
constexpr CodeName pathopts_codes[] = {
    {"OSYNC", 0x0100},   {"OCREAT", 0x0080},    {"OEXCL", 0x0040}, {"ONOCTTY", 0x0020}, {"OTRUNC", 0x0010},
    {"OAPPEND", 0x0008}, {"ONONBLOCK", 0x0004}, {"ORDWR", 0x0003}, {"ORDONLY", 0x0002}, {"OWRONLY", 0x0001}};
// The group names come before their parts: SIRWXU is 0x01C0, which is 0x0100, 0x0080 and 0x0040
// together. A reader that walks the list in order therefore meets the wide name first.
constexpr CodeName pathmode_codes[] = {{"SISUID", 0x0800}, {"SISGID", 0x0400}, {"SIRWXU", 0x01C0}, {"SIRUSR", 0x0100},
                                       {"SIWUSR", 0x0080}, {"SIXUSR", 0x0040}, {"SIRWXG", 0x0038}, {"SIRGRP", 0x0020},
                                       {"SIWGRP", 0x0010}, {"SIXGRP", 0x0008}, {"SIRWXO", 0x0007}, {"SIROTH", 0x0004},
                                       {"SIWOTH", 0x0002}, {"SIXOTH", 0x0001}};
// Type bits of an allocation; the byte holds at most one of them.
constexpr CodeName type_codes[] = {{"DUMMY", 0x80}, {"TERMINAL", 0x40}, {"SYSIN", 0x20}, {"SYSOUT", 0x10}};
// Zero has a name of its own here, so that a returned 0x00 reads as an answer and not as a value
// without a name.
constexpr CodeName dummy_codes[] = {{"DUMMY", 0x80}, {"NOT-DUMMY", 0x00}};
// Attribute bits of an allocation as the module reports them.
constexpr CodeName attribute_codes[] = {
    {"HOST", 0x80}, {"DYNAMIC", 0x40}, {"PERMANENT", 0x20}, {"CONVERTIBLE", 0x10}, {"IN-USE", 0x08}};

// Compares without regard to case. The sizes are compared first, since std::equal with one end
// iterator would read past a shorter b. The casts to unsigned char are needed because toupper is
// undefined for negative char values.
bool same_word(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
         });
}

}  // namespace

// The verb can be any byte, as a request may give it as X'nn', so the bound is checked before the
// table is indexed. Verbs 8 to 255 get an empty span, the same answer as verb 0.
std::span<const KeyInfo> keys_of(uint8_t verb) { return verb < 8 ? tables[verb] : std::span<const KeyInfo>{}; }

// A null result is an ordinary answer: the parser still builds a unit for an unknown key and
// treats its parameters as text.
const KeyInfo *find_key(uint8_t verb, uint16_t key) {
  for (const KeyInfo &k : keys_of(verb))
    if (k.key == key) return &k;
  return nullptr;
}

// Searches verbs 1 to 7 in turn and takes the first match, so the row found may belong to another
// verb than the request's. A caller that cares has to compare the verb member itself.
const KeyInfo *find_mnemonic(std::string_view name) {
  for (uint8_t v = 1; v < 8; ++v)
    for (const KeyInfo &k : tables[v])
      if (same_word(k.name, name)) return &k;
  return nullptr;
}

// Each array turns into a span over static storage. The families have no end marker, so callers
// have to go by the size of the span.
std::span<const CodeName> codes_of(Decode d) {
  switch (d) {
    case D::status: return status_codes;
    case D::disp: return disp_codes;
    case D::dsorg: return dsorg_codes;
    case D::recorg: return recorg_codes;
    case D::avgrec: return avgrec_codes;
    case D::dsntype: return dsntype_codes;
    case D::spin: return spin_codes;
    case D::pathdisp: return pathdisp_codes;
    case D::space_format: return space_format_codes;
    case D::label: return label_codes;
    case D::inout: return inout_codes;
    case D::fcb: return fcb_codes;
    case D::eropt: return eropt_codes;
    case D::pathopts: return pathopts_codes;
    case D::pathmode: return pathmode_codes;
    case D::type: return type_codes;
    case D::dummy: return dummy_codes;
    case D::attributes: return attribute_codes;
    // Reached for none, text, number, recfm and hex, which have no list of names. The empty span
    // lets callers loop over the result without a test.
    default: return {};
  }
}

// An empty result tells the caller that the verb has no word; the parser then writes "this verb"
// in its messages.
std::string_view verb_word(uint8_t verb) {
  // The array is local, but the views returned are copies that point at string literals, so they
  // outlive the call.
  constexpr std::string_view words[] = {"", "alloc", "free", "concat", "decat", "riu", "ddalloc", "info"};
  return verb > 0 && verb < 8 ? words[verb] : std::string_view{};
}

// Unlike verb_word(), this gives readable text for a number outside 1 to 7 too, so the result can
// go straight into a message.
std::string_view verb_description(uint8_t verb) {
  constexpr std::string_view words[] = {"",
                                        "allocation by data set name",
                                        "unallocation",
                                        "concatenation",
                                        "deconcatenation",
                                        "removal of the in-use attribute",
                                        "allocation by DD name",
                                        "information retrieval"};
  return verb > 0 && verb < 8 ? words[verb] : std::string_view{"unknown verb"};
}

}  // namespace svc99::cli
