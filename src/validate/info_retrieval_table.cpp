// Information retrieval (verb 07): the DD or data set asked about, and the return units
// that receive the answers. A return unit's length is the room it offers; its bytes are
// not looked at. DD names here get no reserved-name check.
#include "validate/tables.h"

namespace svc99::validate {
namespace {

using diag::msg::VRN0110;

constexpr KeyRule rows[] = {
    {0x0001, "DINDDNAM", count(1), length(1, 8), any_value, text(VR_FIELD(ddname))},
    {0x0002, "DINDSNAM", count(1), quoted_name(1, 44), any_value, text(VR_FIELD(dsname))},
    {0x0004, "DINRTDDN", count(1), at_least(1), any_value, return_list},
    {0x0005, "DINRTDSN", count(1), length(44, 255), any_value, return_list},
    {0x0006, "DINRTMEM", count(1), at_least(1), any_value, return_list},
    {0x0007, "DINRTSTA", count(1), length(1), any_value, return_list},
    {0x0008, "DINRTNDP", count(1), length(1), any_value, return_list},
    {0x0009, "DINRTCDP", count(1), length(1), any_value, return_list},
    {0x000A, "DINRTORG", count(1), length(2), any_value, return_list},
    {0x000B, "DINRTLIM", count(1), length(2), any_value, return_list},
    {0x000C, "DINRTATT", count(1), length(1), any_value, return_list},
    {0x000D, "DINRTLST", count(1), length(1), any_value, nothing, unsupported},
    {0x000E, "DINRTTYP", count(1), length(1), any_value, return_list},
    {0x000F, "DINRELNO", count(1), length(2), any_value, nothing, unsupported},
    {0x8017, "DINPATH", count(1), at_least(1), any_value, nothing, unsupported},
    {0xC003, "DINRCNTL", count(1), at_least(26), any_value, return_list},
    {0xC004, "DINRSTCL", count(1), at_least(8), any_value, return_list},
    {0xC005, "DINRMGCL", count(1), at_least(8), any_value, return_list},
    {0xC006, "DINRDACL", count(1), at_least(8), any_value, return_list},
    {0xC00B, "DINRRECO", count(1), at_least(1), any_value, return_list},
    {0xC00C, "DINRKEYO", count(1), at_least(4), any_value, return_list},
    {0xC00D, "DINRREFD", count(1), at_least(26), any_value, return_list},
    // The second parameter, when given, starts behind the first.
    {0xC00E, "DINRSECM", one_or_two(), lengths({44, 0xFFFF}, {1, 0xFFFF}), any_value, return_list},
    // The model data set is known but not supported; unlike allocation's warning, counted.
    {0xC00F, "DINRLIKE", count(1), at_least(44), any_value, nothing, reject(VRN0110)},
    {0xC010, "DINRAVGR", count(1), at_least(1), any_value, return_list},
    {0xC012, "DINRDSNT", count(1), at_least(1), any_value, return_list},
    {0xC013, "DINRSPIN", count(1), at_least(1), any_value, return_list},
    {0xC014, "DINRSEGM", count(1), at_least(4), any_value, return_list},
    {0xC017, "DINRPATH", count(1), at_least(1), any_value, nothing, unsupported},
    {0xC018, "DINRPOPT", count(1), at_least(4), any_value, nothing, unsupported},
    {0xC019, "DINRPMDE", count(1), at_least(4), any_value, nothing, unsupported},
    {0xC01A, "DINRPNDS", count(1), at_least(1), any_value, nothing, unsupported},
    {0xC01B, "DINRPCDS", count(1), at_least(1), any_value, nothing, unsupported},
};
static_assert(sorted_by_key(rows));

}  // namespace

const KeyTable info_retrieval_table = table(rows);

}  // namespace svc99::validate
