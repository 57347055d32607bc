#pragma once

#include "service/FtpUpload.h"
#include "service/ServiceClient.h"
#include "util/Job.h"
#include "util/Result.h"

#include <filesystem>
#include <optional>

namespace torvela::account {

// How a new profile photo went: made, stored on the picture store, reported to the service.
struct PhotoChange {
    std::filesystem::path avatar; // the cropped JPEG, once made
    // The crop or the upload failed (a Spanish reason): the photo shown stays as it was.
    std::optional<Error> failure;
    // After a successful upload: the photo report's outcome (success is status 200).
    std::optional<Result<void>> report;

    bool uploaded() const { return !failure && !avatar.empty(); }
};

// The new photo's way: makeAvatar of `chosen` into its own folder as avatar_{id_agente}.jpg, the
// FTP upload of that file (`ftp` is an error when the settings or the password are missing), then
// the photo report. Stops at the first step that fails; a stop request between steps ends with
// the stopped error as the failure.
PhotoChange replaceProfilePhoto(const ServiceClient& client, const Result<FtpAccount>& ftp,
                                const std::filesystem::path& chosen, long long agentId, const JobControl& control = {});

} // namespace torvela::account
