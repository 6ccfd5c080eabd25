// Integer day numbers of the Gregorian calendar, in which day 1 is 1 January 1601.
#pragma once

#include <chrono>
#include <cstdint>

namespace svc99::host {

// The day number of a valid calendar date.
int32_t day_number(std::chrono::year_month_day date);

// The calendar date of a day number.
std::chrono::year_month_day date_of(int32_t day_number);

}  // namespace svc99::host
