// Unallocation (verb 02): the release of a DD by DD name or by data set name, with the
// dispositions and SYSOUT options that override the allocation's own.
#include "validate/tables.h"

namespace svc99::validate {
namespace {

using diag::msg::VRN0103, diag::msg::VRN0115, diag::msg::VRN0116;

constexpr KeyRule rows[] = {
    {0x0001, "DUNDDNAM", count(1), length(1, 8), ddname_check, text(VR_FIELD(ddname))},
    {0x0002, "DUNDSNAM", count(1), quoted_name(1, 44), any_value, text(VR_FIELD(dsname))},
    {0x0003, "DUNMEMBR", count(1), length(1, 8), any_value, text(VR_FIELD(member))},
    // The overriding disposition takes the allocation's normal-disposition field.
    {0x0005, "DUNOVDSP", count(1), length(1), bytes_in<0x01, 0x02, 0x04, 0x08>(VRN0103), byte(VR_FIELD(normal_disp))},
    {0x0007, "DUNUNALC", count(0), no_length, any_value, nothing},
    {0x0008, "DUNREMOV", count(0), no_length, any_value, nothing},
    {0x000A, "DUNOVSNH", count(0), no_length, any_value, flag(VR_FIELD(nohold))},
    {0x0018, "DUNOVCLS", count(1), length(1), any_value, byte(VR_FIELD(sysout_class))},
    {0x0058, "DUNOVSUS", count(1), length(1, 8), any_value, text(VR_FIELD(sysout_dest_user))},
    {0x0059, "DUNOVSHQ", count(0), no_length, any_value, flag(VR_FIELD(hold))},
    {0x0063, "DUNOVUID", count(1), length(1, 8), any_value, text(VR_FIELD(sysout_user_id))},
    {0x8013, "DUNSPIN", count(1), length(1), bytes_in<0x80, 0x40>(VRN0115), byte(VR_FIELD(spin))},
    // Path names and their dispositions are known and checked, then refused.
    {0x8017, "DUNPATH", count(1), length(1, 255), any_value, nothing, unsupported},
    {0x801A, "DUNOVPDS", count(1), length(1), bytes_in<0x04, 0x08>(VRN0116), nothing, unsupported},
};
static_assert(sorted_by_key(rows));

}  // namespace

const KeyTable unallocation_table = table(rows);

}  // namespace svc99::validate
