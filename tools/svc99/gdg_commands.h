// The generation data group commands of the svc99 command, after the mainframe's catalog
// utility:
//   define gdg(NAME) limit(n) [scratch|noscratch] [empty|noempty]
//   delete NAME gdg [force]
// and the lines of a listing that shows bases with their generations.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "svc99/refhost.h"

namespace svc99::cli {

// The definition that the words after `define` ask for; nullopt with *error when they
// cannot be read. Keywords in any case, with the utility's abbreviations (LIM, SCR, NSCR,
// EMP, NEMP); the name plain or in apostrophes.
std::optional<refhost::GdgDefinition> parse_define_gdg(const std::string &text, std::string *error);

// "limit 5, scratch, noempty"
std::string gdg_attributes(const refhost::GdgDefinition &d);
// A base and its generations, oldest first, each with its relative number as a job step
// starting now would name it.
std::string gdg_listing(const refhost::GdgInfo &g);
nlohmann::ordered_json gdg_json(const refhost::GdgInfo &g);

}  // namespace svc99::cli
