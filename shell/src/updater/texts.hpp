// The self-update's texts, in one place: the rejections the front-end shows and the reasons
// the update mechanism gives inside them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrival::shell::updater::texts {

// Rejections of the two commands.
std::string cloud_base_missing();
std::string endpoint_invalid(std::string_view reason);
std::string pubkey_missing();
std::string endpoint_refused(std::string_view reason);
std::string updater_unbuildable(std::string_view reason);
std::string check_failed(std::string_view reason);
std::string already_current();
std::string install_failed(std::string_view reason);

// Reasons of the mechanism.
std::string unsupported_scheme(std::string_view scheme);
std::string insecure_endpoint();
std::string unreadable_pubkey();
std::string manifest_unreadable(std::string_view reason);
std::string manifest_field(std::string_view field);
std::string bad_version(std::string_view version);
std::string bad_date(std::string_view date);
std::string insecure_download();
std::string signature_unreadable();
std::string signature_legacy();
std::string signature_other_key(std::string_view got, std::string_view expected);
std::string signature_invalid();
std::string trusted_comment_invalid();
std::string signature_without_version();
std::string signature_other_version(std::string_view signed_for, std::string_view offered);
std::string package_too_large(std::uint64_t limit);
std::string no_program_path(std::string_view reason);

}  // namespace kestrival::shell::updater::texts
