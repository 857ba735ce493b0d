// The two archive forms the installers unpack, through libarchive (loaded by the first of them;
// where it cannot be, either fails with AsrError::ModelDownload and the loader's reason).
#pragma once

#include <filesystem>
#include <string_view>

#include "kestrival/asr/error.hpp"
#include "kestrival/base/result.hpp"

namespace kestrival::asr {

// Writes the member `name` of the zip archive held in `bytes` (stored, deflate or bzip2 entries)
// to `out`, created or truncated with mode 0600. Reader failures (not a zip, no such member, a
// member whose data runs past the size the archive records for it or past 256 MiB, of which
// nothing more is written) are AsrError::ModelDownload; file failures AsrError::Io.
[[nodiscard]] Result<void, AsrError> extract_zip_member(std::string_view bytes,
                                                        std::string_view name,
                                                        const std::filesystem::path& out);

// Unpacks the bzip2-compressed tar archive at `archive` into the existing folder `stage`, with
// the entries' modification times, overwriting what is there. Nothing is written outside
// `stage`: absolute names are taken relative to it, entries with a ".." component are skipped,
// and a symbolic or hard link that would lead outside it fails the unpacking (AsrError::Io with
// the refused link's name). Devices, FIFOs and sockets are skipped. Reading and writing
// failures are AsrError::Io.
[[nodiscard]] Result<void, AsrError> unpack_tar_bz2(const std::filesystem::path& archive,
                                                    const std::filesystem::path& stage);

}  // namespace kestrival::asr
