#pragma once

#include "util/Platform.h"
#include "util/Result.h"

#include <filesystem>
#include <string_view>

namespace torvela {

// One agent account's lock: whatever publishes or changes the account's store holds it, so that two
// runs of one account (two windows, the window and the command line, two commands) never overlap.
// It is a lock of the operating system on <dbFolder>/<account>.lock, given back when the holder ends
// or dies; the file says who holds it. Released on destruction; movable.
class AccountLock {
public:
    AccountLock() = default;

    // Takes the lock. `holder` names the program and what it does ("torvela-cli publish"). When it
    // is held already (by this process too) the code is "locked" and the message names the holder:
    // "La cuenta 12 está en uso por torvela-cli publish (proceso 4321, desde 2026-12-15 19:40): espere a
    // que termine."
    static Result<AccountLock> acquire(const std::filesystem::path& dbFolder, long long account,
                                       std::string_view holder);
    static std::filesystem::path fileFor(const std::filesystem::path& dbFolder, long long account);

    bool held() const { return m_lock.held(); }

private:
    explicit AccountLock(platform::FileLock lock) : m_lock(std::move(lock)) {}
    platform::FileLock m_lock;
};

} // namespace torvela
