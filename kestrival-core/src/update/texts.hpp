// Every fixed text of the update client, in src/update/texts.cpp only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrival::core::update::texts {

std::string empty_base();
std::string bad_scheme(std::string_view base);
std::string client_not_built(std::string_view reason);

std::string service_unreachable(std::string_view reason);
std::string service_status(int status, std::string_view body);
std::string reply_unreadable(std::string_view reason);

std::string policy_unreachable(std::string_view reason);
std::string policy_unreadable(std::string_view reason);
std::string app_too_old(std::string_view min_supported);

// What the JSON reader's refusal of a reply shows; the reader's own text stays out of the
// user's.
std::string_view body_not_decoded();
std::string ota_report_failed(std::string_view reason);

std::string download_dir_failed(std::string_view reason);
std::string download_failed(std::string_view reason);
std::string download_status(int status);
std::string partial_not_created(std::string_view reason);
std::string write_failed(std::string_view reason);
std::string download_cut(std::string_view reason);
std::string digest_mismatch(std::string_view expected, std::string_view actual);
std::string size_mismatch(std::uint64_t expected, std::uint64_t actual);
std::string save_failed(std::string_view reason);
std::string destination_like_partial(std::string_view name);

}  // namespace kestrival::core::update::texts
