/*
 * Converts dates to day numbers and back; day 0 is 31 December 1600, so 1 January 1601 is day 1.
 */
#include "host/daynumber.h"

namespace svc99::host {
namespace {

using namespace std::chrono;

constexpr sys_days day_zero = sys_days{year{1601} / January / 1} - days{1};

}  // namespace

int32_t day_number(year_month_day date) { return static_cast<int32_t>((sys_days{date} - day_zero).count()); }

year_month_day date_of(int32_t n) { return year_month_day{day_zero + days{n}}; }

}  // namespace svc99::host
