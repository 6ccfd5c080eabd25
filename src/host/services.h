// Calls of the host's services by name. Each service is resolved on its first call and the
// pointer kept until the resolver changes; a service that resolves to nothing is reported
// once on standard error and every call of it yields -1.
#pragma once

#include <cstdint>

#include "svc99/host.h"

namespace svc99::host {

// The general status cell: the status of the last call of the message service, the
// translation routine, the character conversion or the catalog service. It is the
// function result of both entries.
int32_t &general_status();

// VRNMSG with 1 to 3 inserts (absent ones null). Sets the general status cell.
void message(const char id[7], const uint8_t *insert1, const uint8_t *insert2 = nullptr,
             const uint8_t *insert3 = nullptr);

enum class Direction : uint8_t { to_ascii = 0, to_ebcdic = 1 };

// CHARMAP in place over length bytes, with the module's control area for the direction and
// its shared length cell. Sets the general status cell.
void charmap(Direction direction, uint8_t *data, uint32_t length);

int32_t allocsrv(int32_t function, void *record);
int32_t runsrv(int32_t function, void *record);

// DSLOCATE; sets the general status cell from its result.
int32_t dslocate(const char function[4], uint8_t area[8], uint8_t *catalog_record, char names[260], uint8_t status[4]);

int32_t tracer_get(int32_t flags, const char component[16], int32_t *handle);
int32_t comp_property_get(int32_t flags, const int32_t *handle, const char property[10], int32_t zero, int32_t *value);
int32_t tracer_level_get(int32_t flags, const int32_t *handle, int32_t *level);
int32_t tracer_notify(int32_t flags, const uint32_t block[3]);
int32_t trace(int32_t flags, const int32_t *handle, const uint32_t params[8]);

// Console text for the fatal trace set-up path; falls back to standard error.
void display(const char *text, int32_t length, bool end_line);
// Ends the run with status; falls back to exit(status).
[[noreturn]] void stop_run(int32_t status);

}  // namespace svc99::host
