/*
 * Crops the chosen picture, uploads it and reports its name to the service, returning at the first
 * failure before the report. The avatar path is filled in before the upload, so a path alone does
 * not prove that the picture was stored; uploaded() also looks at the failure.
 */
#include "account/ProfilePhoto.h"

#include "account/Profile.h"
#include "photos/Avatar.h"

namespace torvela::account {

PhotoChange replaceProfilePhoto(const ServiceClient& client, const Result<FtpAccount>& ftp,
                                const std::filesystem::path& chosen, long long agentId, const JobControl& control) {
    PhotoChange change;
    control.step("Preparando la foto…");
    auto avatar = makeAvatar(chosen, chosen.parent_path(), agentId);
    if (!avatar) {
        change.failure = avatar.error();
        return change;
    }
    change.avatar = *avatar;
    if (!ftp) {
        change.failure = ftp.error();
        return change;
    }
    if (auto go = control.checkpoint(); !go) {
        change.failure = go.error();
        return change;
    }
    control.step("Subiendo la foto…");
    if (auto stored = ftpStore(*ftp, change.avatar); !stored) {
        change.failure = stored.error();
        return change;
    }
    // No checkpoint stands between upload and report, so a stop request cannot leave a stored
    // photo unreported. A failed report goes into `report`, not `failure`, and uploaded() stays
    // true.
    control.step("Actualizando la foto en el servicio…");
    change.report = reportPhoto(client, change.avatar.filename().string(), agentId);
    return change;
}

} // namespace torvela::account
